// The shared sheets come first (after the frame's, inline in index.html), every screen's own
// sheet with its component, the utilities last.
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

// The built page requests the main stylesheet after the frame's first paint, with this script
// (vite.config.ts); it applies here, once loaded, before the application first renders, so no
// screen shows without it. Without such a link (the development server) the sheets came with
// the imports above.
function applyMainSheet(): Promise<void> {
  const link = document.querySelector<HTMLLinkElement>('link[data-main-sheet]');
  if (!link) return Promise.resolve();
  return new Promise((resolve) => {
    const apply = () => {
      // A sheet that failed to load still lets the application run; the frame's rules hold.
      if (link.dataset.mainSheet === 'failed') console.error('样式表加载失败：', link.href);
      link.media = 'all';
      resolve();
    };
    if (link.dataset.mainSheet !== 'loading') return apply();
    link.addEventListener('load', apply, { once: true });
    link.addEventListener('error', apply, { once: true });
  });
}

preloadFirstScreen();
void applyMainSheet().then(() =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
