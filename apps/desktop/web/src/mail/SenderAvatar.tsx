import { useEffect, useState } from 'react';
import { senderColor, senderInitials } from './avatar';

interface Props {
  name: string;
  address: string;
  iconUrl?: string | null;
}

/** A sender's picture, or a coloured circle with initials when there is none or it fails. */
export function SenderAvatar({ name, address, iconUrl }: Props) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [iconUrl, address]);

  if (iconUrl && !failed) {
    return (
      <img
        className="sender-avatar sender-avatar-image"
        src={iconUrl}
        alt=""
        referrerPolicy="no-referrer"
        onError={() => setFailed(true)}
      />
    );
  }
  return (
    <span className="sender-avatar" style={{ background: senderColor(name, address) }} aria-hidden="true">
      {senderInitials(name, address)}
    </span>
  );
}
