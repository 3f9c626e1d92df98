// Sender icons: the brand behind a sender's domain, and the icon address for it.

/** The icon service, a build setting. */
export const FAVICON_HOST = `https://${__QUENRIFT_FAVICON_HOST__}`;

export const FREE_MAIL_DOMAINS: readonly string[] = [
  'aol.com', 'fastmail.com', 'gmail.com', 'googlemail.com', 'gmx.com', 'gmx.net', 'hey.com',
  'hotmail.com', 'live.com', 'msn.com', 'outlook.com', 'icloud.com', 'mac.com', 'me.com', 'mail.com',
  'proton.me', 'protonmail.com', 'pm.me', 'yahoo.com', 'yahoo.co.uk',
];

const SENDING_LABELS = new Set([
  'mail', 'email', 'emails', 'smtp', 'mx', 'e', 'news', 'notify', 'notifications', 'click', 'em', 'mailer',
]);

const ALIASES: Record<string, string> = {
  'facebookmail.com': 'facebook.com',
  'facebook.com': 'facebook.com',
  'fb.com': 'facebook.com',
  'instagram.com': 'instagram.com',
  'apple.com': 'apple.com',
};

const TWO_LABEL_SUFFIXES = new Set([
  'ac.uk', 'co.uk', 'gov.uk', 'org.uk', 'com.au', 'net.au', 'org.au',
  'co.in', 'co.jp', 'co.kr', 'co.nz', 'co.za',
  'com.br', 'com.cn', 'com.hk', 'com.mx', 'com.sg', 'com.tr', 'com.tw',
]);

const DOMAIN = /^[a-z0-9.-]*\.[a-z]{2,}$/;

export function brandDomain(address: string): string | null {
  const lowered = address.trim().toLowerCase();
  const at = lowered.indexOf('@');
  if (at < 0) return null;
  const rest = lowered.slice(at + 1);
  const next = rest.indexOf('@');
  const domain = (next < 0 ? rest : rest.slice(0, next)).trim();
  if (!DOMAIN.test(domain)) return null;
  const labels = domain.split('.');
  while (labels.length > 2 && SENDING_LABELS.has(labels[0])) labels.shift();
  for (let start = 0; start <= labels.length - 2; start++) {
    const alias = ALIASES[labels.slice(start).join('.')];
    if (alias) return alias;
  }
  const lastTwo = labels.slice(-2).join('.');
  if (TWO_LABEL_SUFFIXES.has(lastTwo) && labels.length >= 3) return labels.slice(-3).join('.');
  return lastTwo;
}

export function brandIconUrl(address: string): string | null {
  const domain = brandDomain(address);
  if (!domain) return null;
  return `${FAVICON_HOST}/s2/favicons?domain=${encodeURIComponent(domain)}&sz=128`;
}

export function contactIconUrl(address: string): string | null {
  const domain = brandDomain(address);
  if (!domain || FREE_MAIL_DOMAINS.includes(domain)) return null;
  return brandIconUrl(address);
}
