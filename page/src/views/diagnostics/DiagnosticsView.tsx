import { ScreenLayout } from '../../components/layout';
import { DiagnosticsScreen, type DiagnosticsScreenProps } from './DiagnosticsScreen';

export function DiagnosticsView(props: DiagnosticsScreenProps) {
  return (
    <ScreenLayout padded maxWidth="wide">
      <DiagnosticsScreen {...props} />
    </ScreenLayout>
  );
}
