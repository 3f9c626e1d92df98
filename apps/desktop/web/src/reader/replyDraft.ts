// Turning a message into a reply, reply-all or forward draft for a new composer.

export type DraftAction = 'reply' | 'replyAll' | 'forward';

export interface DraftFacts {
  accountId: string;
  accountEmail: string;
  senderName: string;
  senderEmail: string;
  subject: string;
  receivedAt: string;
  body: string;
  replyTo: readonly string[];
  to: readonly string[];
  cc: readonly string[];
}

export interface Draft {
  accountId: string;
  to: string;
  cc: string;
  subject: string;
  body: string;
}

/** "Re: x" / "Fwd: x", unless the subject already carries the word, a colon and white space. */
export function prefixSubject(prefix: string, subject: string): string {
  if (subject === '') return '';
  const head = subject.slice(0, prefix.length + 1).toLowerCase();
  const after = subject.charAt(prefix.length + 1);
  if (head === prefix.toLowerCase() + ':' && /\s/.test(after)) return subject;
  return `${prefix}: ${subject}`;
}

export function buildReplyDraft(action: DraftAction, facts: DraftFacts, wroteLine: string, forwardLine: string): Draft {
  const sender = facts.senderEmail.trim().toLowerCase();
  const own = facts.accountEmail.trim().toLowerCase();
  const subject = facts.subject.trim();

  if (action === 'forward') {
    const from = facts.senderName ? `From: ${facts.senderName} <${sender}>` : `From: ${sender}`;
    const header = [forwardLine, from];
    if (facts.receivedAt) header.push(`Date: ${facts.receivedAt}`);
    header.push(`Subject: ${subject}`);
    if (facts.to.length > 0) header.push(`To: ${facts.to.join(', ')}`);
    const body = '\n\n' + header.join('\n') + '\n\n' + facts.body.trim() + '\n';
    return { accountId: facts.accountId, to: '', cc: '', subject: prefixSubject('Fwd', subject), body };
  }

  const fromReplyTo = facts.replyTo.filter((address) => address !== '' && address !== own);
  const targets = fromReplyTo.length > 0 ? fromReplyTo : sender !== '' ? [sender] : [];
  let to = targets[0] ?? '';
  let cc = '';
  if (action === 'replyAll') {
    to = targets.join(', ');
    const copies: string[] = [];
    for (const address of [...facts.to, ...facts.cc]) {
      if (address === '' || address === own || targets.includes(address) || copies.includes(address)) continue;
      copies.push(address);
    }
    cc = copies.join(', ');
  }
  const quoted = facts.body.trim() === '' ? '' : facts.body.trim().split('\n').map((line) => '> ' + line).join('\n');
  const body = quoted === '' ? '\n' : '\n\n' + wroteLine + '\n' + quoted + '\n';
  return { accountId: facts.accountId, to, cc, subject: prefixSubject('Re', subject), body };
}
