import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { SearchIcon } from '../shared/ui/icons';

interface Props {
  query: string;
  onQueryChange: (query: string) => void;
}

export function SearchBox({ query, onQueryChange }: Props) {
  const { t } = useTranslation();
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && !event.altKey && event.key.toLowerCase() === 'f') {
        event.preventDefault();
        field.current?.focus();
        field.current?.select();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const placeholder = t('inbox.searchPlaceholder');
  return (
    <form className="search-box" role="search" onSubmit={(event) => event.preventDefault()}>
      <SearchIcon className="search-box-icon" />
      <input
        ref={field}
        type="search"
        value={query}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(event) => onQueryChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.preventDefault();
            onQueryChange('');
            event.currentTarget.blur();
          }
        }}
      />
    </form>
  );
}
