// The appearance page: theme, transparency and sender pictures, shared by every window.
import { useTranslation } from 'react-i18next';
import { THEMES, type AppearanceSetting } from '../appearance/setting';

interface Props {
  setting: AppearanceSetting;
  onChange: (next: AppearanceSetting) => void;
}

export function AppearancePanel({ setting, onChange }: Props) {
  const { t } = useTranslation();
  return (
    <section className="settings-page settings-panel" aria-labelledby="appearance-title">
      <h1 id="appearance-title">{t('appearance.title')}</h1>
      <p className="muted">{t('appearance.intro')}</p>
      <div className="settings-card">
        <fieldset className="theme-choice">
          <legend>{t('appearance.mode')}</legend>
          <div className="segmented">
            {THEMES.map((theme) => (
              <label key={theme} className={setting.theme === theme ? 'segment checked' : 'segment'}>
                <input
                  type="radio"
                  name="theme"
                  value={theme}
                  checked={setting.theme === theme}
                  onChange={() => onChange({ ...setting, theme })}
                />
                <span>{t(`appearance.${theme}`)}</span>
              </label>
            ))}
          </div>
        </fieldset>
        <label className="slider-field">
          <span className="slider-label">
            <span>{t('appearance.transparency')}</span>
            <span className="muted">{setting.transparency}%</span>
          </span>
          <input
            type="range"
            min={0}
            max={100}
            step={1}
            value={setting.transparency}
            onChange={(event) => onChange({ ...setting, transparency: Number(event.target.value) })}
          />
          <span className="field-hint">{t('appearance.transparencyHint')}</span>
        </label>
        <label className="switch-field">
          <span>{t('appearance.showAvatars')}</span>
          <input
            type="checkbox"
            role="switch"
            className="switch"
            checked={setting.showAvatars}
            onChange={(event) => onChange({ ...setting, showAvatars: event.target.checked })}
          />
        </label>
      </div>
    </section>
  );
}
