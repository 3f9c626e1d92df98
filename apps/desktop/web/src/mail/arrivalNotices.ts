import type { MailArrived } from '../bridge/types';

type Translate = (key: string, options?: Record<string, unknown>) => string;

export interface ArrivalNotice {
  title: string;
  body: string;
}

const ANNOUNCED = 3;

/**
 * The notifications for one announcement of new mail: one per message for up to three, else one for
 * them all, titled with the count and listing the first three as "sender — subject", one a line.
 */
export function arrivalNotices(payload: MailArrived | null | undefined, t: Translate): ArrivalNotice[] {
  const count = payload?.count ?? 0;
  if (count < 1) return [];
  const lines = (payload?.messages ?? []).map((entry) => ({
    sender: entry.sender?.trim() || t('inbox.unknownSender'),
    subject: entry.subject?.trim() || t('inbox.noSubject'),
  }));
  if (count > ANNOUNCED) {
    const body = lines.slice(0, ANNOUNCED).map((line) => `${line.sender} \u2014 ${line.subject}`).join('\n');
    return [{ title: t('notification.several', { count }), body }];
  }
  return lines.map((line) => ({ title: line.sender, body: line.subject }));
}
