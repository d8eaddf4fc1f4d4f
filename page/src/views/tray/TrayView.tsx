import { ScreenLayout } from '../../components/layout';
import { DesktopSettingsScreen } from './DesktopSettingsScreen';

export function TrayView() {
  return (
    <ScreenLayout padded maxWidth="standard">
      <DesktopSettingsScreen />
    </ScreenLayout>
  );
}
