export { Button } from './Button';
export { CopyButton } from './CopyButton';
export { AlertBanner } from './AlertBanner';
export { EmptyState } from './EmptyState';
export { SettingsCard } from './SettingsCard';
export { SettingToggleRow } from './SettingToggleRow';
export { ScreenLayout, ScrollWrapper } from './layout';
export { AppVersion } from './AppVersion';
