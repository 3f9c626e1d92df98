import { useState } from 'react';
import { senderColor, senderInitials } from './avatar';

interface Props {
  name: string;
  address: string;
  iconUrl?: string | null;
}

/** A sender's picture, or a coloured circle with initials when there is none or it fails. */
export function SenderAvatar({ name, address, iconUrl }: Props) {
  // The failure belongs to the address that failed: a new picture address is tried afresh. An icon that
  // fails at once (no network, a refused request) may report it before the first render's effects run,
  // so nothing may undo the failure after the fact.
  const [failedUrl, setFailedUrl] = useState<string | null>(null);

  if (iconUrl && iconUrl !== failedUrl) {
    return (
      <img
        className="sender-avatar sender-avatar-image"
        src={iconUrl}
        alt=""
        referrerPolicy="no-referrer"
        onError={() => setFailedUrl(iconUrl)}
      />
    );
  }
  return (
    <span className="sender-avatar" style={{ background: senderColor(name, address) }} aria-hidden="true">
      {senderInitials(name, address)}
    </span>
  );
}
