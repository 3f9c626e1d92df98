// The one rule that turns a failed command into a sentence for the user.
import { hasText, text } from '../i18n';

export function errorText(failure: unknown): string {
  const raw = typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : 'unavailable';
  const message = raw.trim();
  if (message.includes("reading 'invoke'") || message.includes('reading "invoke"')) return text('error.desktop');
  if (message.startsWith('sync:')) {
    const sentence = message.slice('sync:'.length).trim();
    return sentence === '' ? text('error.unavailable') : sentence;
  }
  const key = 'error.' + message;
  return hasText(key) ? text(key) : message;
}
