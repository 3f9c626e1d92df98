// The settings window lives in src/settings; this is its seam in the window routing.
export { SettingsWindow } from '../settings/SettingsWindow';
