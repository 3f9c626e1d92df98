import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import type { FolderKey, MessageView } from '../bridge/types';
import { menuItems, type MenuAction } from './menu';

interface Props {
  message: MessageView;
  folder: FolderKey;
  position: { left: number; top: number };
  onAction: (action: MenuAction, message: MessageView) => void;
  onClose: () => void;
}

/** The floating menu of one message; also opened by the reader's "more" button. */
export function MessageMenu({ message, folder, position, onAction, onClose }: Props) {
  const { t } = useTranslation();
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onPointer = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    const onScroll = () => onClose();
    window.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener('scroll', onScroll, true);
    return () => {
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('scroll', onScroll, true);
    };
  }, [onClose]);

  return (
    <div
      ref={menu}
      className="message-menu"
      role="menu"
      style={{ left: position.left, top: position.top }}
      onContextMenu={(event) => event.preventDefault()}
    >
      {menuItems(message, folder).map((item) => (
        <div key={item.action} className="message-menu-entry">
          {item.separatorBefore && <div className="message-menu-separator" role="separator" />}
          <button
            type="button"
            role="menuitem"
            className="message-menu-item"
            onClick={() => {
              onClose();
              onAction(item.action, message);
            }}
          >
            {t(item.label)}
          </button>
        </div>
      ))}
    </div>
  );
}
