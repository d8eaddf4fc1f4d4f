import { ScreenLayout } from '../../components/layout';
import { SettingsScreen, type SettingsScreenProps } from './SettingsScreen';

export function SettingsView(props: SettingsScreenProps) {
  return (
    <ScreenLayout padded maxWidth="wide">
      <SettingsScreen {...props} />
    </ScreenLayout>
  );
}
