// The per-account signature editor: a visual paper and an HTML source, images embedded as data
// URLs. The paper is the one place where this window shows stored markup live, so every markup that
// reaches it passes sanitizeSignatureHtml first.
import { useEffect, useRef, useState, type DragEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { saveSignature } from '../bridge/commands';
import type { AccountView } from '../bridge/types';
import { errorText } from '../shared/errorText';
import { imageProblem, isImageDataUrl, readDataUrl, SIGNATURE_IMAGE_LIMIT } from './imageFiles';
import { sanitizeSignatureHtml } from './signatureHtml';

interface Props {
  accountId: string;
  initialHtml: string;
  onSaved: (account: AccountView) => void;
}

type Mode = 'visual' | 'html';

export function SignatureEditor({ accountId, initialHtml, onSaved }: Props) {
  const { t } = useTranslation();
  const [mode, setMode] = useState<Mode>('visual');
  const [source, setSource] = useState(initialHtml);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const paper = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (paper.current) paper.current.innerHTML = sanitizeSignatureHtml(initialHtml);
    // Filled once per account: the editor is rebuilt when another account is selected.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const paperHtml = () => paper.current?.innerHTML ?? '';

  const switchTo = (next: Mode) => {
    if (next === mode) return;
    if (next === 'html') setSource(paperHtml());
    else if (paper.current) paper.current.innerHTML = sanitizeSignatureHtml(source);
    setMode(next);
  };

  const format = (command: 'bold' | 'italic' | 'underline') => {
    paper.current?.focus();
    document.execCommand(command);
  };

  const link = () => {
    const url = window.prompt(t('compose.linkPrompt'), 'https://');
    if (!url) return;
    paper.current?.focus();
    document.execCommand('createLink', false, url);
  };

  const insertImage = async (file: File | undefined) => {
    if (!file) return;
    if (imageProblem(file, SIGNATURE_IMAGE_LIMIT)) {
      setNotice('');
      setError(t('settings.signatureImage'));
      return;
    }
    const url = await readDataUrl(file).catch(() => '');
    if (!isImageDataUrl(url)) {
      setNotice('');
      setError(t('settings.signatureImage'));
      return;
    }
    setError('');
    paper.current?.focus();
    document.execCommand('insertImage', false, url);
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    const file = event.dataTransfer.files[0];
    if (!file) return;
    event.preventDefault();
    void insertImage(file);
  };

  const save = async () => {
    setSaving(true);
    setError('');
    setNotice('');
    try {
      const account = await saveSignature(accountId, mode === 'html' ? source : paperHtml());
      const stored = account.signatureHtml ?? '';
      setSource(stored);
      if (paper.current) paper.current.innerHTML = sanitizeSignatureHtml(stored);
      onSaved(account);
      setNotice(t('settings.signatureSaved'));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="signature-editor">
      <p className="muted">{t('settings.signatureIntro')}</p>
      {notice && (
        <p className="notice" role="status">
          {notice}
        </p>
      )}
      {error && (
        <p className="alert" role="alert">
          {error}
        </p>
      )}
      <div className="signature-bar">
        {mode === 'visual' ? (
          <div className="format-bar" role="toolbar" aria-label={t('compose.format')}>
            <button type="button" className="tool" title={t('compose.bold')} aria-label={t('compose.bold')} onMouseDown={(e) => e.preventDefault()} onClick={() => format('bold')}>
              <b>B</b>
            </button>
            <button type="button" className="tool" title={t('compose.italic')} aria-label={t('compose.italic')} onMouseDown={(e) => e.preventDefault()} onClick={() => format('italic')}>
              <i>I</i>
            </button>
            <button type="button" className="tool" title={t('compose.underline')} aria-label={t('compose.underline')} onMouseDown={(e) => e.preventDefault()} onClick={() => format('underline')}>
              <u>U</u>
            </button>
            <button type="button" className="tool" title={t('compose.link')} aria-label={t('compose.link')} onMouseDown={(e) => e.preventDefault()} onClick={link}>
              <LinkGlyph />
            </button>
            <button type="button" className="tool" title={t('settings.signatureImageButton')} aria-label={t('settings.signatureImageButton')} onMouseDown={(e) => e.preventDefault()} onClick={() => picker.current?.click()}>
              <ImageGlyph />
            </button>
            <input
              ref={picker}
              type="file"
              hidden
              accept="image/png,image/jpeg,image/gif,image/webp"
              data-testid="signature-image-input"
              onChange={(event) => {
                void insertImage(event.target.files?.[0]);
                event.target.value = '';
              }}
            />
          </div>
        ) : (
          <span />
        )}
        <div className="segmented small" role="radiogroup" aria-label={t('settings.signature')}>
          {(['visual', 'html'] as const).map((choice) => (
            <button
              key={choice}
              type="button"
              role="radio"
              aria-checked={mode === choice}
              className={mode === choice ? 'segment checked' : 'segment'}
              onClick={() => switchTo(choice)}
            >
              {choice === 'visual' ? t('settings.signatureVisual') : t('settings.signatureHtml')}
            </button>
          ))}
        </div>
      </div>
      <div
        ref={paper}
        className="signature-paper"
        contentEditable
        suppressContentEditableWarning
        role="textbox"
        aria-multiline="true"
        aria-label={t('settings.signature')}
        data-placeholder={t('settings.signaturePlaceholder')}
        hidden={mode !== 'visual'}
        onDragOver={(event) => event.preventDefault()}
        onDrop={onDrop}
      />
      {mode === 'html' && (
        <textarea
          className="signature-source"
          aria-label={t('settings.signatureSource')}
          placeholder={t('settings.signatureHtmlHint')}
          value={source}
          spellCheck={false}
          onChange={(event) => setSource(event.target.value)}
        />
      )}
      <p className="field-hint">{mode === 'html' ? t('settings.signatureHtmlHint') : t('settings.signatureDrop')}</p>
      <div className="settings-actions">
        <button type="button" className="button primary" disabled={saving} onClick={() => void save()}>
          {saving ? t('settings.signatureSaving') : t('settings.signatureSave')}
        </button>
      </div>
    </div>
  );
}

function LinkGlyph() {
  return (
    <svg viewBox="0 0 20 20" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" aria-hidden="true">
      <path d="M8.5 11.5a3 3 0 0 0 4.2 0l2.8-2.8a3 3 0 0 0-4.2-4.2L10 5.8" />
      <path d="M11.5 8.5a3 3 0 0 0-4.2 0l-2.8 2.8a3 3 0 0 0 4.2 4.2L10 14.2" />
    </svg>
  );
}

function ImageGlyph() {
  return (
    <svg viewBox="0 0 20 20" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinejoin="round" aria-hidden="true">
      <rect x="3" y="4" width="14" height="12" rx="2" />
      <circle cx="7.5" cy="8.5" r="1.5" />
      <path d="m4 15 4.5-4.5 3 3 2-2L17 15" />
    </svg>
  );
}
