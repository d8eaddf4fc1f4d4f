import { ScreenLayout } from '../../components/layout';
import { ShortcutSettingsScreen } from './ShortcutSettingsScreen';

/** The shortcut table as its own view (it is also the first panel of the settings). */
export function ShortcutsView({ onShortcutTriggered }: { onShortcutTriggered?: (...args: never[]) => unknown }) {
  return (
    <ScreenLayout padded maxWidth="wide">
      <ShortcutSettingsScreen onShortcutTriggered={onShortcutTriggered} />
    </ScreenLayout>
  );
}
