// The mail window's surrounding parts: the account rail, the folder list, the column splitters and
// the send notices.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { FOLDER_KEYS, type AccountView, type FolderCounts, type FolderKey } from '../bridge/types';
import { isHexColor } from '../shared/colors';
import { CloseIcon } from '../shared/ui/icons';

export function accountInitials(account: Pick<AccountView, 'displayName' | 'email'>): string {
  const name = account.displayName.trim() || account.email;
  const parts = name.split(/[\s.@]+/).filter((part) => part !== '');
  const initials = parts
    .slice(0, 2)
    .map((part) => String.fromCodePoint(part.codePointAt(0)!).toUpperCase())
    .join('');
  return initials === '' ? '?' : initials;
}

export function AccountIcon({ account }: { account: AccountView }) {
  const [failed, setFailed] = useState(false);
  const color = isHexColor(account.avatarColor) ? account.avatarColor : '#2563eb';
  if (account.avatarIcon && !failed) {
    return <img className="account-icon" src={account.avatarIcon} alt="" onError={() => setFailed(true)} />;
  }
  return (
    <span className="account-icon" style={{ background: color }} aria-hidden="true">
      {accountInitials(account)}
    </span>
  );
}

export function LogoMark() {
  return (
    <svg className="logo-mark" viewBox="0 0 36 36" aria-hidden="true" focusable="false">
      <rect x="1" y="1" width="34" height="34" rx="10" className="logo-mark-tile" />
      <path d="M8 12.5 18 19.5 28 12.5" className="logo-mark-line" />
      <rect x="8" y="11" width="20" height="15" rx="3" className="logo-mark-line" />
    </svg>
  );
}

interface RailProps {
  accounts: readonly AccountView[];
  selected: string | null;
  allAccounts: boolean;
  onAll: () => void;
  onSelect: (id: string) => void;
}

export function AccountRail({ accounts, selected, allAccounts, onAll, onSelect }: RailProps) {
  const { t } = useTranslation();
  const shown = !allAccounts ? accounts.find((account) => account.id === selected) : undefined;
  return (
    <nav className="account-rail" aria-label={t('nav.accounts')}>
      {accounts.length > 0 && (
        <div className="rail-mark">
          <span className="rail-mark-icon">{shown ? <AccountIcon account={shown} /> : <LogoMark />}</span>
          {/* Cut to the rail's width: the whole text is its tooltip. */}
          <span className="rail-mark-text" title={shown ? shown.email : t('folders.allInboxes')}>
            {shown ? shown.email : t('folders.allInboxes')}
          </span>
        </div>
      )}
      {accounts.length > 0 && (
        <RailButton label={t('nav.allAccounts')} current={allAccounts} onClick={onAll}>
          <LogoMark />
        </RailButton>
      )}
      {accounts.map((account) => {
        const unread = Math.max(0, account.unreadCount);
        return (
          <RailButton
            key={account.id}
            label={account.email}
            detail={unread > 0 ? t('nav.unreadCount', { count: unread }) : undefined}
            current={!allAccounts && selected === account.id}
            color={isHexColor(account.avatarColor) ? account.avatarColor : undefined}
            onClick={() => onSelect(account.id)}
          >
            <AccountIcon account={account} />
            {unread > 0 && <span className="rail-badge">{unread > 99 ? '99+' : unread}</span>}
          </RailButton>
        );
      })}
    </nav>
  );
}

function RailButton(props: { label: string; detail?: string; current: boolean; color?: string; onClick: () => void; children: React.ReactNode }) {
  const [tip, setTip] = useState<{ left: number; top: number } | null>(null);
  const showTip = (target: HTMLElement) => {
    const box = target.getBoundingClientRect();
    setTip({ left: box.right + 14, top: box.top + box.height / 2 });
  };
  return (
    <>
      <button
        type="button"
        className="rail-button"
        aria-current={props.current ? 'true' : undefined}
        aria-label={props.detail ? `${props.label}, ${props.detail}` : props.label}
        style={props.color ? ({ '--account-color': props.color } as React.CSSProperties) : undefined}
        onClick={props.onClick}
        onMouseEnter={(event) => showTip(event.currentTarget)}
        onFocus={(event) => showTip(event.currentTarget)}
        onMouseLeave={() => setTip(null)}
        onBlur={() => setTip(null)}
      >
        {props.children}
      </button>
      {tip && (
        <span className="rail-tip" role="tooltip" style={{ left: tip.left, top: tip.top }}>
          {props.label}
          {props.detail && <span className="rail-tip-detail">{props.detail}</span>}
        </span>
      )}
    </>
  );
}

interface FolderListProps {
  folder: FolderKey;
  counts: FolderCounts | null;
  allAccounts: boolean;
  enabled: boolean;
  onSelect: (folder: FolderKey) => void;
  splitter: React.ReactNode;
}

export function FolderList({ folder, counts, allAccounts, enabled, onSelect, splitter }: FolderListProps) {
  const { t } = useTranslation();
  return (
    <nav className="folder-list" aria-label={t('nav.inboxes')}>
      {FOLDER_KEYS.map((key) => {
        const count = counts?.[key] ?? 0;
        return (
          <button
            type="button"
            key={key}
            className="folder-button"
            aria-current={key === folder ? 'true' : undefined}
            disabled={!enabled}
            onClick={() => onSelect(key)}
          >
            <span>{key === 'inbox' && allAccounts ? t('folders.allInboxes') : t(`folders.${key}`)}</span>
            {count > 0 && <span className="folder-count">{count}</span>}
          </button>
        );
      })}
      {splitter}
    </nav>
  );
}

interface ResizerProps {
  label: string;
  value: number;
  min: number;
  max: number;
  reset: number;
  onChange: (value: number) => void;
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, Math.round(value)));

export function ColumnResizer({ label, value, min, max, reset, onChange }: ResizerProps) {
  const drag = useRef<{ x: number; start: number } | null>(null);
  const end = () => {
    drag.current = null;
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
  };
  const onKey = (event: KeyboardEvent) => {
    const step = event.shiftKey ? 24 : 8;
    const next =
      event.key === 'ArrowLeft' ? value - step
      : event.key === 'ArrowRight' ? value + step
      : event.key === 'Home' ? min
      : event.key === 'End' ? max
      : null;
    if (next === null) return;
    event.preventDefault();
    onChange(clamp(next, min, max));
  };
  return (
    <div
      className="column-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={value}
      tabIndex={0}
      onKeyDown={onKey}
      onDoubleClick={() => onChange(clamp(reset, min, max))}
      onPointerDown={(event: PointerEvent<HTMLDivElement>) => {
        if (event.button !== 0) return;
        event.currentTarget.setPointerCapture(event.pointerId);
        drag.current = { x: event.clientX, start: value };
        document.body.style.cursor = 'col-resize';
        document.body.style.userSelect = 'none';
      }}
      onPointerMove={(event) => {
        if (drag.current) onChange(clamp(drag.current.start + event.clientX - drag.current.x, min, max));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
    />
  );
}

export interface SendNotice {
  id: string;
  subject: string;
  status: 'sending' | 'error';
  detail: string;
}

export function SendToasts({ notices, onDismiss }: { notices: readonly SendNotice[]; onDismiss: (id: string) => void }) {
  const { t } = useTranslation();
  if (notices.length === 0) return null;
  return (
    <div className="send-toasts">
      {notices.map((notice) => {
        const subject = notice.subject.trim() || t('inbox.noSubject');
        const text =
          notice.status === 'sending' ? t('compose.sendingSubject', { subject }) : notice.detail || t('compose.sendFailed', { subject });
        return (
          <div
            key={notice.id}
            className={`send-toast ${notice.status}`}
            role={notice.status === 'error' ? 'alert' : 'status'}
            title={notice.status === 'error' && notice.detail ? notice.detail : undefined}
          >
            <span className="send-toast-text">{text}</span>
            <button type="button" className="send-toast-dismiss" aria-label={t('compose.dismissSend')} onClick={() => onDismiss(notice.id)}>
              <CloseIcon />
            </button>
          </div>
        );
      })}
    </div>
  );
}
