// The shared sheets come first, every screen's own sheet with its component, the utilities last.
import './styles/base.css';
import './styles/controls.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installTestHooks } from './api/testHooks';
import { showConfirm } from './components/Confirm';
import { App, preloadFirstScreen } from './pages/App';
import './styles/utilities.css';

// The end-to-end harness marks the window before the page loads; nothing else sets this.
const host = window as unknown as { __quarnE2E?: boolean; __quarnTest?: unknown };
if (host.__quarnE2E === true) installTestHooks(host, { confirm: showConfirm });

preloadFirstScreen();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
