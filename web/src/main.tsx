// The shared sheets come first (after the frame's, inline in index.html), every screen's own
// sheet with its component, the utilities last.
import './styles/base.css';
import './styles/controls.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installTestHooks } from './api/testHooks';
import type { Boot } from './loader';
import { showConfirm } from './components/Confirm';
import { App, preloadFirstScreen } from './pages/App';
import './styles/utilities.css';

// The built page's loader (vite.config.ts, loader.ts) watches the start: it says in the frame what
// failed when this script or the main stylesheet does not come, or the application does not
// render.
const host = window as unknown as { __quarnE2E?: boolean; __quarnTest?: unknown; __quarnBoot?: Boot };
host.__quarnBoot?.ran();

// The end-to-end harness marks the window before the page loads; nothing else sets this.
if (host.__quarnE2E === true) installTestHooks(host, { confirm: showConfirm });

// The built page requests the main stylesheet after the frame's first paint, with this script
// (vite.config.ts); it applies here, once loaded, before the application first renders, so no
// screen shows without it: a page without its sheet is not drawn (the frame says what failed).
// Without such a link (the development server) the sheets came with the imports above.
function applyMainSheet(): Promise<boolean> {
  const link = document.querySelector<HTMLLinkElement>('link[data-main-sheet]');
  if (!link) return Promise.resolve(true);
  return new Promise((resolve) => {
    const apply = () => {
      if (link.dataset.mainSheet === 'failed') return resolve(false);
      link.media = 'all';
      resolve(true);
    };
    if (link.dataset.mainSheet !== 'loading') return apply();
    link.addEventListener('load', apply, { once: true });
    link.addEventListener('error', apply, { once: true });
  });
}

preloadFirstScreen();
void applyMainSheet().then((applied) => {
  if (!applied) {
    console.error('样式表加载失败，界面不显示');
    host.__quarnBoot?.stopped();
    return;
  }
  host.__quarnBoot?.rendered();
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
});
