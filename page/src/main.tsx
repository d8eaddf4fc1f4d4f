import { StrictMode, Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { LoadingScreen } from './shell/LoadingScreen';
import { applyStoredAppearance } from './theme/appearance';
import './views/viewStyles';
import './styles/app.css';

// The root and all it shows come in a chunk of their own, fetched at once: the loading screen
// (in the stored appearance) paints while that code, the component kit with it, is parsed.
const appModule = import('./shell/App');
const App = lazy(() => appModule.then((module) => ({ default: module.App })));

applyStoredAppearance(document.documentElement);
const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <Suspense fallback={<LoadingScreen />}>
        <App />
      </Suspense>
    </StrictMode>,
  );
}
