// The names of the events that travel between the windows and the native side.
export const EVENTS = {
  appearance: 'quenrift://appearance',
  outgoing: 'quenrift://outgoing',
  accountsChanged: 'quenrift://accounts-changed',
  mailArrived: 'quenrift://mail-arrived',
  checkUpdate: 'quenrift://check-update',
  editAccount: 'quenrift://edit-account',
  setupAccount: 'quenrift://setup-account',
} as const;

/** The tag of a message that a composer posts to its opener when the event cannot be sent. */
export const OUTGOING_POST_SOURCE = 'quenrift-outgoing';
