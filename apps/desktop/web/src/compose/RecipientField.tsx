// One address row of the composer: pills, the text being typed, and contact suggestions.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ContactView } from '../bridge/types';
import { SenderAvatar } from '../mail/SenderAvatar';
import { contactIconUrl } from '../reader/brand';
import { CloseIcon } from '../shared/ui/icons';
import { addPill, isValidAddress, parseRecipients, recipientValue, removePill, suggestContacts } from './recipients';

interface Props {
  label: string;
  value: string;
  contacts: readonly ContactView[];
  taken: readonly string[];
  autoFocus?: boolean;
  onChange: (value: string) => void;
}

export function RecipientField({ label, value, contacts, taken, autoFocus, onChange }: Props) {
  const { t } = useTranslation();
  const listId = useId();
  const inputId = useId();
  const [pills, setPills] = useState<string[]>(() => parseRecipients(value, true).emails);
  const [typed, setTyped] = useState('');
  const [focused, setFocused] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [closed, setClosed] = useState(false);
  const written = useRef(value);

  // A value set from outside (the start record) is read again and written back in normal form.
  useEffect(() => {
    if (value === written.current) return;
    const parsed = parseRecipients(value, true);
    setPills(parsed.emails);
    setTyped(parsed.query);
    written.current = recipientValue(parsed.emails, parsed.query);
    if (written.current !== value) onChange(written.current);
  }, [value, onChange]);

  useEffect(() => {
    const normal = recipientValue(pills, typed);
    if (normal !== written.current) {
      written.current = normal;
      onChange(normal);
    }
  }, [pills, typed, onChange]);

  const suggestions = useMemo(
    () => suggestContacts(contacts, typed, [...taken, ...pills.map((pill) => pill.toLowerCase())]),
    [contacts, typed, taken, pills],
  );
  const listOpen = focused && !closed && typed.trim() !== '' && suggestions.length > 0;

  const commitTyped = () => {
    if (!isValidAddress(typed)) return false;
    setPills((shown) => addPill(shown, typed));
    setTyped('');
    return true;
  };
  const pick = (contact: ContactView) => {
    setPills((shown) => addPill(shown, contact.email));
    setTyped('');
    setHighlight(0);
  };

  return (
    <div className="recipient-row">
      <label className="compose-label" htmlFor={inputId}>
        {label}
      </label>
      <div className="recipient-box">
        {pills.map((pill) => (
          <span key={pill.toLowerCase()} className="pill">
            {pill}
            <button
              type="button"
              className="pill-remove"
              aria-label={t('compose.removeRecipient', { email: pill })}
              onClick={() => setPills((shown) => removePill(shown, pill))}
            >
              <CloseIcon width={12} height={12} />
            </button>
          </span>
        ))}
        <input
          id={inputId}
          className="recipient-input"
          value={typed}
          autoFocus={autoFocus}
          autoComplete="off"
          spellCheck={false}
          role="combobox"
          aria-expanded={listOpen}
          aria-controls={listId}
          aria-autocomplete="list"
          placeholder={pills.length === 0 ? t('compose.placeholderTo') : undefined}
          onFocus={() => setFocused(true)}
          onBlur={() => {
            setFocused(false);
            commitTyped();
          }}
          onChange={(event) => {
            const text = event.target.value;
            setClosed(false);
            setHighlight(0);
            if (/[,;]/.test(text)) {
              const parsed = parseRecipients(text, true);
              setPills((shown) => parsed.emails.reduce(addPill, shown));
              setTyped(parsed.query);
            } else setTyped(text);
          }}
          onKeyDown={(event) => {
            if (event.key === ',' || event.key === ';') {
              // An invalid word stays as typed text; the separator itself is never inserted.
              event.preventDefault();
              commitTyped();
            } else if (event.key === 'Backspace' && typed === '' && pills.length > 0) {
              event.preventDefault();
              setPills((shown) => shown.slice(0, -1));
            } else if (event.key === 'Enter' && !(event.metaKey || event.ctrlKey)) {
              event.preventDefault();
              if (listOpen) pick(suggestions[highlight % suggestions.length]);
              else commitTyped();
            } else if (event.key === 'ArrowDown' && listOpen) {
              event.preventDefault();
              setHighlight((index) => (index + 1) % suggestions.length);
            } else if (event.key === 'ArrowUp' && listOpen) {
              event.preventDefault();
              setHighlight((index) => (index - 1 + suggestions.length) % suggestions.length);
            } else if (event.key === 'Escape' && listOpen) {
              event.preventDefault();
              setClosed(true);
            }
          }}
        />
        {listOpen && (
          <ul className="suggestions" id={listId} role="listbox" aria-label={t('compose.suggestions')}>
            {suggestions.map((contact, index) => (
              <li
                key={contact.email}
                role="option"
                aria-selected={index === highlight % suggestions.length}
                className="suggestion"
                onMouseDown={(event) => {
                  event.preventDefault();
                  pick(contact);
                }}
              >
                <SenderAvatar name={contact.displayName} address={contact.email} iconUrl={contactIconUrl(contact.email)} />
                <span className="suggestion-text">
                  <strong>{contact.displayName || contact.email}</strong>
                  {contact.displayName && <span className="muted">{contact.email}</span>}
                </span>
                <span className="suggestion-count muted">{contact.seenCount}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
