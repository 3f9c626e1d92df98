// Without the desktop shell (the page in an ordinary browser) windows open as browser windows.

export function openBrowserSettings(accountId: string | null): void {
  const account = accountId ? '&account=' + encodeURIComponent(accountId) : '';
  window.open('/?window=settings' + account, 'quenrift-settings', 'width=960,height=840');
}

/** A new message from the mail window: only the account travels. */
export function openBrowserCompose(accountId: string | null): void {
  const account = accountId ? '&account=' + encodeURIComponent(accountId) : '';
  window.open('/?window=compose' + account, composeName(), 'width=720,height=640');
}

/** A draft (reply, forward, address menu): its fields travel as query parameters, its body cannot. */
export function openBrowserDraft(fields: { account: string; to: string; cc?: string; subject?: string }): void {
  const params = new URLSearchParams({ window: 'compose', account: fields.account, to: fields.to });
  if (fields.cc !== undefined) params.set('cc', fields.cc);
  if (fields.subject !== undefined) params.set('subject', fields.subject);
  window.open('/?' + params.toString(), composeName(), 'width=720,height=640');
}

function composeName(): string {
  return 'quenrift-compose-' + Date.now();
}
