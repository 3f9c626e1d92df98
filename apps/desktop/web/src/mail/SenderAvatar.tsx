import { useState } from 'react';
import { senderColor, senderInitials } from './avatar';

interface Props {
  name: string;
  address: string;
  iconUrl?: string | null;
}

/** A sender's picture, or a coloured circle with initials when there is none, it fails, or it is still loading. */
export function SenderAvatar({ name, address, iconUrl }: Props) {
  // The failure belongs to the address that failed: a new picture address is tried afresh. An icon that
  // fails at once (no network, a refused request) may report it before the first render's effects run,
  // so nothing may undo the failure after the fact.
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  // The picture shows once it has loaded: until then the initials stand, never an empty or broken picture.
  const [loadedUrl, setLoadedUrl] = useState<string | null>(null);
  const trying = iconUrl && iconUrl !== failedUrl ? iconUrl : null;
  const loaded = trying !== null && trying === loadedUrl;
  return (
    <span
      className="sender-avatar"
      style={loaded ? undefined : { background: senderColor(name, address) }}
      aria-hidden="true"
    >
      {loaded ? null : senderInitials(name, address)}
      {trying && (
        <img
          className="sender-avatar-image"
          src={trying}
          alt=""
          hidden={!loaded}
          referrerPolicy="no-referrer"
          onLoad={() => setLoadedUrl(trying)}
          onError={() => setFailedUrl(trying)}
        />
      )}
    </span>
  );
}
