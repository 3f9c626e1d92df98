import type { FolderKey, MessageAction, MessageView } from '../bridge/types';

export type MenuAction = MessageAction | 'reply' | 'replyAll' | 'forward';

export interface MenuItem {
  action: MenuAction;
  label: string;
  separatorBefore?: boolean;
}

/** The folder each view shows, for the move that would leave a message where it is. */
const MOVES_HERE: Partial<Record<FolderKey, MenuAction>> = { trash: 'trash', archive: 'archive', junk: 'spam' };

/**
 * The message menu's items, in order; the first three depend on the message and the folder. A move to the
 * folder being shown is not offered: the server would leave the message where it is.
 */
export function menuItems(message: Pick<MessageView, 'unread' | 'flagged'>, folder: FolderKey): MenuItem[] {
  const items: MenuItem[] = [
    message.unread ? { action: 'read', label: 'menu.markRead' } : { action: 'unread', label: 'menu.markUnread' },
    message.flagged ? { action: 'unstar', label: 'menu.unstar' } : { action: 'star', label: 'menu.markStarred' },
    folder === 'junk' ? { action: 'notSpam', label: 'menu.notSpam' } : { action: 'spam', label: 'menu.markSpam' },
    { action: 'archive', label: 'menu.archive' },
    { action: 'trash', label: 'menu.trash' },
    { action: 'reply', label: 'reader.reply', separatorBefore: true },
    { action: 'replyAll', label: 'reader.replyAll' },
    { action: 'forward', label: 'reader.forward' },
  ];
  return items.filter((item) => item.action !== MOVES_HERE[folder]);
}

const MENU_SIZE = { width: 220, height: 292 };
const MARGIN = 8;

/** Where the menu opens for a pointer at (x, y), kept inside the window. */
export function menuPosition(x: number, y: number, viewport: { width: number; height: number }) {
  return {
    left: Math.max(MARGIN, Math.min(x, viewport.width - MENU_SIZE.width - MARGIN)),
    top: Math.max(MARGIN, Math.min(y, viewport.height - MENU_SIZE.height - MARGIN)),
  };
}
