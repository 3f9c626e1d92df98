// Provider marks and account icons, drawn here: no vendor artwork is shipped.
import { useState } from 'react';

export type ProviderKind = 'google' | 'microsoft' | 'icloud' | 'yahoo' | 'aol' | 'imap';

const LETTERS: Record<Exclude<ProviderKind, 'google' | 'microsoft'>, string> = { icloud: 'i', yahoo: 'Y', aol: 'A', imap: '@' };

export function ProviderMark({ kind, large = false }: { kind: ProviderKind; large?: boolean }) {
  const size = large ? 40 : 22;
  if (kind === 'microsoft') {
    return (
      <svg className="provider-mark" viewBox="0 0 20 20" width={size} height={size} aria-hidden="true">
        <rect x="2" y="2" width="7.5" height="7.5" fill="#f25022" />
        <rect x="10.5" y="2" width="7.5" height="7.5" fill="#7fba00" />
        <rect x="2" y="10.5" width="7.5" height="7.5" fill="#00a4ef" />
        <rect x="10.5" y="10.5" width="7.5" height="7.5" fill="#ffb900" />
      </svg>
    );
  }
  const letter = kind === 'google' ? 'G' : LETTERS[kind];
  return (
    <span className={`provider-mark provider-letter provider-${kind}`} style={{ width: size, height: size, fontSize: size * 0.55 }} aria-hidden="true">
      {letter}
    </span>
  );
}

interface IconProps {
  color: string;
  icon: string | undefined;
  name: string;
  large?: boolean;
}

export function AccountIcon({ color, icon, name, large = false }: IconProps) {
  // An icon that cannot be loaded (no network, a site without one) gives way to the initial.
  const [failedIcon, setFailedIcon] = useState<string | null>(null);
  const className = large ? 'account-icon large' : 'account-icon';
  if (icon && icon !== failedIcon) {
    return <img className={className} src={icon} alt="" style={{ borderColor: color }} onError={() => setFailedIcon(icon)} />;
  }
  const initial = (name.trim()[0] ?? '@').toUpperCase();
  return (
    <span className={className} style={{ background: color }} aria-hidden="true">
      {initial}
    </span>
  );
}
