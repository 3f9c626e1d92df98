// The accounts page: the account list with its add menu, and the editor of the selected account
// (the account form, or its signature). Typed passwords live only in the form's state.
import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { AccountView, SaveAccountInput } from '../bridge/types';
import { AVATAR_COLORS, normalizeHexColor } from '../shared/colors';
import { errorText } from '../shared/errorText';
import { platformKey } from '../i18n';
import { readCustomColors, STORAGE_KEYS, writeJson } from '../shared/storage';
import {
  authKindOf,
  checkForm,
  defaultImapHost,
  EXAMPLE_IMAP_HOST,
  EXAMPLE_SMTP_HOST,
  effectiveSmtp,
  existingForm,
  faviconUrlFor,
  firstUnusedColor,
  presetForm,
  SECURITIES,
  setupForm,
  smtpSecurityToSave,
  withImapSecurity,
  withSmtpSecurity,
  type AccountForm,
  type Preset,
  type SetupRecord,
} from './accountForm';
import { AccountIcon, ProviderMark, type ProviderKind } from './ProviderMark';
import { ICON_LIMIT, imageProblem, isImageDataUrl, readDataUrl } from './imageFiles';
import { SignatureEditor } from './SignatureEditor';
import { SignInDialog } from './SignInDialog';

export interface AccountOperations {
  save(request: SaveAccountInput): Promise<AccountView>;
  connect(provider: 'google' | 'microsoft', accountId: string | null, avatarColor: string): Promise<AccountView>;
  cancelConnect(): Promise<void>;
  appearance(accountId: string, change: { avatarColor?: string; avatarIcon?: string }): Promise<AccountView>;
  icloudSync(accountId: string, enabled: boolean): Promise<AccountView>;
  remove(accountId: string): Promise<AccountView[]>;
  signatureSaved(account: AccountView): void;
}

interface Props {
  accounts: AccountView[];
  saving: boolean;
  error: string;
  notice: string;
  focusId: string | null;
  focusCounter: number;
  setup: SetupRecord | null;
  setupCounter: number;
  operations: AccountOperations;
}

type Selection = string | 'new';
type Tab = 'account' | 'signature';

const ADD_MENU: { key: string; label: string; provider?: 'google' | 'microsoft'; mark: ProviderKind; preset?: Preset }[] = [
  { key: 'google', label: 'settings.google', provider: 'google', mark: 'google' },
  { key: 'microsoft365', label: 'settings.microsoft365', provider: 'microsoft', mark: 'microsoft' },
  { key: 'outlook', label: 'settings.outlook', provider: 'microsoft', mark: 'microsoft' },
  { key: 'icloud', label: 'settings.icloud', mark: 'icloud', preset: 'icloud' },
  { key: 'yahoo', label: 'settings.yahoo', mark: 'yahoo', preset: 'yahoo' },
  { key: 'aol', label: 'settings.aol', mark: 'aol', preset: 'aol' },
  { key: 'imap', label: 'settings.imap', mark: 'imap', preset: 'imap' },
];

const isMac = () => typeof navigator !== 'undefined' && (navigator.platform ?? '').includes('Mac');

function initialSelection(accounts: AccountView[], focusId: string | null, setup: SetupRecord | null): Selection {
  if (setup) return 'new';
  if (focusId && accounts.some((account) => account.id === focusId)) return focusId;
  return accounts[0]?.id ?? 'new';
}

export function AccountsManager(props: Props) {
  const { accounts, saving, error, notice, focusId, focusCounter, setup, setupCounter, operations } = props;
  const { t } = useTranslation();
  const [selected, setSelected] = useState<Selection>(() => initialSelection(accounts, focusId, setup));
  const [preset, setPreset] = useState<Preset | null>(null);
  const [setupInForce, setSetupInForce] = useState<SetupRecord | null>(setup);
  const [tab, setTab] = useState<Tab>('account');
  const [confirming, setConfirming] = useState(false);
  const [formError, setFormError] = useState('');
  const [addMenu, setAddMenu] = useState(false);
  const [customColors, setCustomColors] = useState<string[]>(readCustomColors);
  const [signIn, setSignIn] = useState<{ provider: 'google' | 'microsoft'; accountId: string | null } | null>(null);
  const [signInWaiting, setSignInWaiting] = useState(false);
  const [signInError, setSignInError] = useState('');
  const usedSetupCounter = useRef(setupCounter);
  const usedFocusCounter = useRef(focusCounter);
  // A focus request or a setup link puts the caret in the password field once the form shows.
  // A setup link starts from its explanation at the top and scrolls no further than the field needs; a
  // focus request centres the field.
  const passwordWanted = useRef<'setup' | 'focus' | null>(setup ? 'setup' : focusId ? 'focus' : null);
  const [passwordFocus, setPasswordFocus] = useState(0);
  const password = useRef<HTMLInputElement>(null);
  const editor = useRef<HTMLElement>(null);
  const iconPicker = useRef<HTMLInputElement>(null);
  const colorPicker = useRef<HTMLInputElement>(null);

  // A new notice sits at the top of the editor; bring it into view after a save at the bottom. A field
  // that keeps the focus down there would scroll itself back into view, so it lets the focus go first.
  useEffect(() => {
    const shown = editor.current;
    if (!notice || !shown) return;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && shown.contains(focused)) focused.blur();
    shown.scrollTop = 0;
  }, [notice]);

  const account = selected === 'new' ? undefined : accounts.find((entry) => entry.id === selected);
  const makeForm = (): AccountForm =>
    setupInForce ? setupForm(setupInForce, accounts) : account ? existingForm(account) : presetForm(preset ?? 'imap', accounts);
  const [form, setForm] = useState<AccountForm>(makeForm);

  // The form follows the selection, the preset and the setup record; unsaved typing is dropped.
  // It is rebuilt during the render that changes them, so no stale form is ever shown.
  const basis = { selected, preset, setupInForce, known: account !== undefined };
  const [formBasis, setFormBasis] = useState(basis);
  if ((Object.keys(basis) as (keyof typeof basis)[]).some((key) => basis[key] !== formBasis[key])) {
    setFormBasis(basis);
    setForm(makeForm());
  }

  useEffect(() => {
    if (focusCounter === usedFocusCounter.current) return;
    usedFocusCounter.current = focusCounter;
    if (!focusId || !accounts.some((entry) => entry.id === focusId)) return;
    setSetupInForce(null);
    setSelected(focusId);
    setTab('account');
    setConfirming(false);
    passwordWanted.current = 'focus';
    setPasswordFocus((n) => n + 1);
  }, [focusCounter, focusId, accounts]);

  useEffect(() => {
    if (setupCounter === usedSetupCounter.current || !setup) return;
    usedSetupCounter.current = setupCounter;
    setSelected('new');
    setPreset(null);
    setConfirming(false);
    setFormError('');
    setAddMenu(false);
    setTab('account');
    setSetupInForce(setup);
    setForm(setupForm(setup, accounts));
    passwordWanted.current = 'setup';
    setPasswordFocus((n) => n + 1);
  }, [setupCounter, setup, accounts]);

  useEffect(() => {
    const field = password.current;
    const wanted = passwordWanted.current;
    if (!wanted || !field) return;
    passwordWanted.current = null;
    if (wanted === 'setup' && editor.current) editor.current.scrollTop = 0;
    field.focus();
    field.scrollIntoView?.({ block: wanted === 'focus' ? 'center' : 'nearest' });
    // The window may still change size after the caret went there (a window that has just opened), and
    // what is above the field may still grow: the field stays in view while it keeps the caret.
    const shown = editor.current;
    if (!shown || typeof ResizeObserver === 'undefined') return;
    const keep = new ResizeObserver(() => {
      if (document.activeElement === field) field.scrollIntoView?.({ block: 'nearest' });
    });
    keep.observe(shown);
    for (const part of shown.children) keep.observe(part);
    // The caret going to another field ends it; the window losing the focus, where the field keeps the
    // caret, does not (windows that have just opened pass the focus between them while they settle).
    const release = () => {
      if (document.activeElement !== field) keep.disconnect();
    };
    field.addEventListener('blur', release);
    return () => {
      field.removeEventListener('blur', release);
      keep.disconnect();
    };
  }, [passwordFocus, form.id, tab]);

  const choose = (next: Selection, nextPreset: Preset | null = null) => {
    setSetupInForce(null);
    setSelected(next);
    setPreset(nextPreset);
    setConfirming(false);
    setFormError('');
    setAddMenu(false);
  };

  const update = (change: Partial<AccountForm>) => setForm((current) => ({ ...current, ...change }));

  // Colour and icon: at once in the form, and for a stored account also on the native side.
  const changeAppearance = (change: { avatarColor?: string; avatarIcon?: string }) => {
    update(change);
    const id = form.id;
    if (!id) return;
    operations.appearance(id, change).then(
      (stored) =>
        setForm((current) =>
          current.id === stored.id ? { ...current, avatarColor: stored.avatarColor, avatarIcon: stored.avatarIcon ?? '' } : current,
        ),
      () => undefined,
    );
  };

  const pickColor = (value: string) => {
    const color = normalizeHexColor(value);
    if (!color) return;
    if (!AVATAR_COLORS.includes(color) && !customColors.includes(color)) {
      const next = [...customColors, color];
      setCustomColors(next);
      writeJson(STORAGE_KEYS.customColors, next);
    }
    changeAppearance({ avatarColor: color });
  };

  const detectIcon = () => {
    const url = faviconUrlFor(form.email);
    if (!url) return setFormError(t('settings.iconNeedEmail'));
    setFormError('');
    changeAppearance({ avatarIcon: url });
  };

  const selectIcon = async (file: File | undefined) => {
    if (!file) return;
    const problem = imageProblem(file, ICON_LIMIT);
    if (problem) return setFormError(t(problem === 'size' ? 'settings.iconTooLarge' : 'settings.iconType'));
    const url = await readDataUrl(file).catch(() => '');
    if (!isImageDataUrl(url)) return setFormError(t('settings.iconType'));
    setFormError('');
    changeAppearance({ avatarIcon: url });
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const checked = checkForm(form);
    if (!checked.ok) return setFormError(t(checked.errorKey));
    setFormError('');
    try {
      const saved = await operations.save(checked.request);
      setSetupInForce(null);
      setPreset(null);
      setSelected(saved.id);
      setForm(existingForm(saved));
    } catch {
      // the window shows the failure; the form keeps what was typed
    }
  };

  const remove = async () => {
    if (!form.id) return;
    try {
      const left = await operations.remove(form.id);
      choose(left[0]?.id ?? 'new');
    } catch {
      setConfirming(false);
    }
  };

  const startSignIn = (provider: 'google' | 'microsoft', accountId: string | null) => {
    setSetupInForce(null);
    setAddMenu(false);
    setSignInError('');
    setSignIn({ provider, accountId });
  };

  const continueSignIn = async () => {
    if (!signIn) return;
    setSignInWaiting(true);
    const color = signIn.accountId ? form.avatarColor : firstUnusedColor(accounts);
    try {
      const connected = await operations.connect(signIn.provider, signIn.accountId, color);
      if (!signIn.accountId && !connected.avatarIcon) {
        const icon = faviconUrlFor(connected.email);
        if (icon) operations.appearance(connected.id, { avatarIcon: icon }).catch(() => undefined);
      }
      setSignIn(null);
      choose(connected.id);
    } catch (failure) {
      const message = errorText(failure);
      if (message === t('error.cancelled')) setSignIn(null);
      else setSignInError(message);
    } finally {
      setSignInWaiting(false);
    }
  };

  const cancelSignIn = () => {
    void operations.cancelConnect();
    setSignInWaiting(false);
    setSignIn(null);
    setSignInError('');
  };

  const changeSharing = (enabled: boolean) => {
    update({ icloudSync: enabled });
    if (!form.id) return;
    operations.icloudSync(form.id, enabled).then(
      (stored) => setForm((current) => (current.id === stored.id ? { ...current, icloudSync: stored.icloudSync } : current)),
      () => undefined,
    );
  };

  const swatches = useMemo(() => {
    const colors = [...AVATAR_COLORS, ...customColors.filter((color) => !AVATAR_COLORS.includes(color))];
    if (form.avatarColor && !colors.includes(form.avatarColor)) colors.push(form.avatarColor);
    return colors;
  }, [customColors, form.avatarColor]);

  const oauth = form.authKind !== 'password';
  const isNew = !form.id;
  const storedPassword = account?.hasPassword === true;
  const imapDefault = defaultImapHost(form.email);
  const smtp = effectiveSmtp(form);
  const hint = preset === 'icloud' || preset === 'yahoo' || preset === 'aol' ? `settings.${preset}Hint` : 'settings.hint';
  const alert = formError || error;
  const securityOptions = SECURITIES.map((security) => (
    <option key={security} value={security}>
      {t(`security.${security}`)}
    </option>
  ));

  return (
    <div className="settings-page accounts-page">
      <aside className="account-column">
        <ul className="account-list" aria-label={t('nav.accounts')}>
          {accounts.map((entry) => {
            const kind = authKindOf(entry);
            const warning =
              kind === 'password' ? (entry.hasPassword ? '' : t('settings.noPassword')) : entry.hasPassword ? '' : t('settings.signInAgain');
            return (
              <li key={entry.id}>
                <button
                  type="button"
                  className={selected === entry.id ? 'account-row selected' : 'account-row'}
                  aria-current={selected === entry.id ? 'true' : undefined}
                  onClick={() => choose(entry.id)}
                >
                  <AccountIcon color={entry.avatarColor} icon={entry.avatarIcon} name={entry.displayName || entry.email} />
                  <span className="account-row-text">
                    <span className="account-row-name">{entry.displayName || entry.email}</span>
                    <span className="account-row-email">{entry.email}</span>
                    {warning && <span className="account-row-warning">{warning}</span>}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
        <div className="add-account">
          <button type="button" className="button add-button" aria-expanded={addMenu} onClick={() => setAddMenu((open) => !open)}>
            + {t('settings.add')}
          </button>
          {addMenu && (
            <div className="add-menu" role="menu" aria-label={t('settings.providers')}>
              <p className="add-menu-title">{t('settings.providers')}</p>
              {ADD_MENU.map((entry) => (
                <button
                  key={entry.key}
                  type="button"
                  role="menuitem"
                  className="add-menu-item"
                  onClick={() => {
                    if (entry.provider) return startSignIn(entry.provider, null);
                    choose('new', entry.preset ?? 'imap');
                    setTab('account');
                  }}
                >
                  <ProviderMark kind={entry.mark} />
                  <span>{t(entry.label)}</span>
                </button>
              ))}
            </div>
          )}
        </div>
      </aside>

      <section className="account-editor" ref={editor}>
        {notice && (
          <p className="notice" role="status">
            {notice}
          </p>
        )}
        <div className="tabs" role="tablist">
          {(['account', 'signature'] as const).map((entry) => (
            <button
              key={entry}
              type="button"
              role="tab"
              aria-selected={tab === entry}
              className={tab === entry ? 'tab selected' : 'tab'}
              onClick={() => setTab(entry)}
            >
              {t(`settings.${entry}`)}
            </button>
          ))}
        </div>

        {tab === 'signature' &&
          (account ? (
            <SignatureEditor
              key={account.id}
              accountId={account.id}
              initialHtml={account.signatureHtml ?? ''}
              onSaved={operations.signatureSaved}
            />
          ) : (
            <p className="muted">{t('settings.signatureNeedAccount')}</p>
          ))}

        {tab === 'account' && (
          <form className="account-form" onSubmit={submit} noValidate={false}>
            {setupInForce && (
              <p className="notice setup-ready">
                {t('settings.setupReady', {
                  email: setupInForce.email,
                  imap: `${setupInForce.imapHost}:${setupInForce.imapPort}`,
                  smtp: `${setupInForce.smtpHost}:${setupInForce.smtpPort}`,
                })}
              </p>
            )}
            {alert && (
              <p className="alert" role="alert">
                {alert}
              </p>
            )}

            <div className="account-heading">
              <AccountIcon color={form.avatarColor} icon={form.avatarIcon} name={form.displayName || form.email} large />
              <div className="account-heading-text">
                <h1>{form.displayName || form.email || t('settings.new')}</h1>
                {form.email && <p className="muted">{form.email}</p>}
                <div className="icon-buttons">
                  <button type="button" className="button small" onClick={detectIcon}>
                    {t('settings.detectIcon')}
                  </button>
                  <button type="button" className="button small" onClick={() => iconPicker.current?.click()}>
                    {t('settings.selectIcon')}
                  </button>
                  {form.avatarIcon && (
                    <button type="button" className="button small" onClick={() => changeAppearance({ avatarIcon: '' })}>
                      {t('settings.removeIcon')}
                    </button>
                  )}
                  <input
                    ref={iconPicker}
                    type="file"
                    hidden
                    accept="image/png,image/jpeg,image/gif,image/webp"
                    data-testid="icon-input"
                    onChange={(event) => {
                      void selectIcon(event.target.files?.[0]);
                      event.target.value = '';
                    }}
                  />
                </div>
              </div>
            </div>

            <fieldset className="color-field">
              <legend>{t('fields.color')}</legend>
              <div className="swatches">
                {swatches.map((color) => (
                  <button
                    key={color}
                    type="button"
                    className={color === form.avatarColor ? 'swatch checked' : 'swatch'}
                    style={{ background: color }}
                    aria-label={color}
                    aria-pressed={color === form.avatarColor}
                    onClick={() => pickColor(color)}
                  />
                ))}
                <button type="button" className="swatch add-color" aria-label={t('settings.addColor')} title={t('settings.addColor')} onClick={() => colorPicker.current?.click()}>
                  +
                </button>
                <input
                  ref={colorPicker}
                  type="color"
                  className="color-input"
                  defaultValue="#5b5bd6"
                  tabIndex={-1}
                  aria-hidden="true"
                  onChange={(event) => pickColor(event.target.value)}
                />
              </div>
            </fieldset>

            <label className="field">
              <span>{t('fields.displayName')}</span>
              <input value={form.displayName} onChange={(e) => update({ displayName: e.target.value })} autoComplete="off" />
            </label>
            <label className="field">
              <span>{t('fields.email')}</span>
              <input
                type="email"
                required
                readOnly={oauth}
                value={form.email}
                onChange={(e) => update({ email: e.target.value })}
                autoComplete="off"
              />
            </label>

            <h2>{t('settings.incoming')}</h2>
            {oauth ? (
              <div className="oauth-status">
                <p>{form.authKind === 'google' ? t('settings.signedInGoogle') : t('settings.signedInMicrosoft')}</p>
                <button type="button" className="button" onClick={() => startSignIn(form.authKind as 'google' | 'microsoft', form.id ?? null)}>
                  {t('settings.signInAgain')}
                </button>
              </div>
            ) : (
              <>
                <label className="field">
                  <span>{t('fields.host')}</span>
                  <input
                    value={form.imapHost}
                    required={imapDefault === ''}
                    placeholder={imapDefault || EXAMPLE_IMAP_HOST}
                    onChange={(e) => update({ imapHost: e.target.value })}
                    autoComplete="off"
                  />
                </label>
                <div className="server-row">
                  <label className="field">
                    <span>{t('fields.port')}</span>
                    <input
                      inputMode="numeric"
                      required
                      pattern="[0-9]*"
                      value={form.imapPort}
                      onChange={(e) => update({ imapPort: e.target.value, portTouched: true })}
                    />
                  </label>
                  <label className="field">
                    <span>{t('fields.security')}</span>
                    <select value={form.imapSecurity} onChange={(e) => setForm((current) => withImapSecurity(current, e.target.value))}>
                      {securityOptions}
                    </select>
                  </label>
                  <label className="field">
                    <span>{t('fields.username')}</span>
                    <input
                      value={form.username}
                      placeholder={form.email}
                      onChange={(e) => update({ username: e.target.value })}
                      autoComplete="off"
                    />
                  </label>
                </div>
                <label className="field">
                  <span>{t('fields.password')}</span>
                  <input
                    ref={password}
                    type="password"
                    autoComplete="new-password"
                    required={isNew || !storedPassword}
                    placeholder={!isNew && storedPassword ? t('fields.passwordKeep') : undefined}
                    value={form.password}
                    onChange={(e) => update({ password: e.target.value })}
                  />
                </label>
                {!isNew && !storedPassword && <p className="warning">{t('settings.passwordMissing')}</p>}
                {form.imapSecurity === 'plain' && <p className="warning">{t('settings.plainWarning')}</p>}
                <p className="field-hint">{t(hint)}</p>
              </>
            )}

            <h2>{t('settings.sending')}</h2>
            {oauth ? (
              <p className="field-hint">
                {smtp.host && smtp.port
                  ? t('settings.smtpOAuth', {
                      host: smtp.host,
                      port: smtp.port,
                      security: t(`security.${smtpSecurityToSave(form)}`),
                    })
                  : t('settings.smtpMissing')}
              </p>
            ) : (
              <>
                <label className="field">
                  <span>{t('fields.smtpHost')}</span>
                  <input
                    value={form.smtpHost}
                    placeholder={smtp.derived?.host || EXAMPLE_SMTP_HOST}
                    onChange={(e) => update({ smtpHost: e.target.value })}
                    autoComplete="off"
                  />
                </label>
                <div className="server-row">
                  <label className="field">
                    <span>{t('fields.smtpPort')}</span>
                    <input
                      inputMode="numeric"
                      pattern="[0-9]*"
                      value={form.smtpPort}
                      placeholder={String(smtp.derived?.port ?? 465)}
                      onChange={(e) => update({ smtpPort: e.target.value, smtpPortTouched: true })}
                    />
                  </label>
                  <label className="field">
                    <span>{t('fields.security')}</span>
                    <select value={smtpSecurityToSave(form)} onChange={(e) => setForm((current) => withSmtpSecurity(current, e.target.value))}>
                      {securityOptions}
                    </select>
                  </label>
                  <label className="field">
                    <span>{t('fields.smtpUsername')}</span>
                    <input
                      value={form.smtpUsername}
                      placeholder={form.username || form.email}
                      onChange={(e) => update({ smtpUsername: e.target.value })}
                      autoComplete="off"
                    />
                  </label>
                </div>
                <label className="field">
                  <span>{t('fields.smtpPassword')}</span>
                  <input
                    type="password"
                    autoComplete="new-password"
                    placeholder={account?.hasSmtpPassword ? t('fields.passwordKeep') : t('fields.smtpPasswordOptional')}
                    value={form.smtpPassword}
                    onChange={(e) => update({ smtpPassword: e.target.value })}
                  />
                </label>
                <p className="field-hint">
                  {t('settings.smtpCustomHint', {
                    host: smtp.host || EXAMPLE_SMTP_HOST,
                    port: smtp.port ?? 465,
                  })}
                </p>
                {smtpSecurityToSave(form) === 'plain' && <p className="warning">{t('settings.plainWarning')}</p>}
              </>
            )}

            {confirming && form.id && (
              <div className="confirm" role="alertdialog" aria-label={t('settings.remove')}>
                <p>{t(platformKey('settings.confirm'), { email: form.email })}</p>
                <div className="settings-actions">
                  <button type="button" className="button" onClick={() => setConfirming(false)}>
                    {t('settings.cancel')}
                  </button>
                  <button type="button" className="button danger" onClick={() => void remove()}>
                    {t('settings.remove')}
                  </button>
                </div>
              </div>
            )}

            {isMac() && (
              <label className="switch-field">
                <span>
                  {t('settings.storeInIcloud')}
                  <span className="field-hint">{t('settings.storeInIcloudHint')}</span>
                </span>
                <input type="checkbox" role="switch" className="switch" checked={form.icloudSync} onChange={(e) => changeSharing(e.target.checked)} />
              </label>
            )}

            <div className="settings-actions">
              <button type="submit" className="button primary" disabled={saving}>
                {saving ? t('settings.saving') : t('settings.save')}
              </button>
              {form.id && !confirming && (
                <button type="button" className="button danger-outline" onClick={() => setConfirming(true)}>
                  {t('settings.remove')}
                </button>
              )}
            </div>
          </form>
        )}
      </section>

      {signIn && (
        <SignInDialog
          provider={signIn.provider}
          waiting={signInWaiting}
          error={signInError}
          onContinue={() => void continueSignIn()}
          onCancel={cancelSignIn}
        />
      )}
    </div>
  );
}
