import { describe, expect, it } from 'vitest';
import { menuItems, menuPosition } from './menu';

describe('menuItems', () => {
  const rows = [
    { name: 'unread, unflagged, inbox', unread: true, flagged: false, folder: 'inbox' as const, first: ['read', 'star', 'spam'] },
    { name: 'read, flagged, inbox', unread: false, flagged: true, folder: 'inbox' as const, first: ['unread', 'unstar', 'spam'] },
    { name: 'in spam', unread: false, flagged: false, folder: 'junk' as const, first: ['unread', 'star', 'notSpam'] },
  ];
  it.each(rows)('$name', ({ unread, flagged, folder, first }) => {
    const items = menuItems({ unread, flagged }, folder);
    expect(items.map((item) => item.action)).toEqual([...first, 'archive', 'trash', 'reply', 'replyAll', 'forward']);
    expect(items.filter((item) => item.separatorBefore).map((item) => item.action)).toEqual(['reply']);
  });

  // The server leaves a message where it is when asked to move it to its own folder; the list must not
  // drop a row for a change that did not happen.
  const views = [
    { folder: 'trash' as const, moves: ['spam', 'archive'] },
    { folder: 'archive' as const, moves: ['spam', 'trash'] },
    { folder: 'junk' as const, moves: ['notSpam', 'archive', 'trash'] },
    { folder: 'sent' as const, moves: ['spam', 'archive', 'trash'] },
    { folder: 'inbox' as const, moves: ['spam', 'archive', 'trash'] },
  ];
  it.each(views)('in $folder, moves only elsewhere', ({ folder, moves }) => {
    const items = menuItems({ unread: false, flagged: false }, folder).map((item) => item.action);
    expect(items).toEqual(['unread', 'star', ...moves, 'reply', 'replyAll', 'forward']);
  });
});

describe('menuPosition', () => {
  const rows = [
    { name: 'bottom right corner of 800 x 600', x: 800, y: 600, left: 572, top: 300 },
    { name: 'top left corner', x: 0, y: 0, left: 8, top: 8 },
    { name: 'room enough', x: 100, y: 120, left: 100, top: 120 },
  ];
  it.each(rows)('$name', ({ x, y, left, top }) => {
    expect(menuPosition(x, y, { width: 800, height: 600 })).toEqual({ left, top });
  });
  it('keeps the margin in a window smaller than the menu', () => {
    expect(menuPosition(50, 50, { width: 200, height: 200 })).toEqual({ left: 8, top: 8 });
  });
});
