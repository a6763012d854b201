/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { startLoading } from './src/loader.ts';
import { defaultAccentSheet } from './src/state/theme.ts';

// The program's version has one home, the project line of the top-level CMakeLists.txt; the
// backend gets it through a generated header and the page through this definition.
function projectVersion(): string {
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /^project\(quarn VERSION (\d+\.\d+\.\d+)\b/m.exec(cmake);
  if (!found) throw new Error('CMakeLists.txt names no project version');
  return found[1];
}

// The frame that index.html shows before the application's script has run paints with its own
// rules, inline in the page (src/styles/frame.css, which no module imports: the application's
// top bar uses the same rules from there, and the default accent's variables, made by the theme's
// own arithmetic). In the build the main stylesheet then no longer holds up the first paint: it
// is requested with the script after the frame has been painted (`paintBeforeScript`), as a
// print sheet that src/main.tsx applies before the application first renders. Its handlers
// record that it has loaded or failed, for a module that runs after the event.
function frameFirst(): Plugin {
  const sheet = fileURLToPath(new URL('src/styles/frame.css', import.meta.url));
  const marker = '<!-- frame.css -->';
  return {
    name: 'quarn-frame-first',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!html.includes(marker)) throw new Error(`index.html has no ${marker} line`);
        // The default accent's variables come from the page's one definition of it.
        let css = `${readFileSync(sheet, 'utf8')}\n${defaultAccentSheet()}`;
        if (!ctx.server) css = css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\n\s*\n/g, '\n').trim();
        html = html.replace(marker, () => `<style>\n${css}\n</style>`);
        if (ctx.server) return html;
        const sheets = [...html.matchAll(/<link rel="stylesheet" crossorigin href="([^"]+)">\s*/g)];
        if (sheets.length !== 1) throw new Error(`the built index.html links ${sheets.length} stylesheets, not one`);
        html = html.replace(sheets[0][0], '');
        return paintBeforeScript(html, sheets[0][1]);
      },
    },
    // The page is reloaded when the inline sheet changes (no module holds it).
    handleHotUpdate({ file, server }) {
      if (file !== sheet) return;
      server.ws.send({ type: 'full-reload' });
      return [];
    },
  };
}

// The application's script is evaluated on the page's one thread, and a frame waits for it: when
// the script arrived before the frame had been painted, the frame showed only once the whole
// bundle had been evaluated. In the build the script and the main sheet are requested only after
// the frame has been painted, by the loader of src/loader.ts written inline at the end of the
// body: fetched with the page, even as a preload, they were read and parsed while the frame's
// text was laid out, and its first paint came later. The loader says in the frame what failed
// when either does not come; one not answered is named after this long without progress.
const LOAD_LIMIT_MS = 20_000;

function paintBeforeScript(html: string, sheet: string): string {
  const tags = [...html.matchAll(/<script type="module" crossorigin src="([^"]+)"><\/script>\s*/g)];
  if (tags.length !== 1) throw new Error(`the built index.html has ${tags.length} module scripts, not one`);
  const [tag, src] = tags[0];
  const loader = `<script>(${startLoading.toString()})(window, ${JSON.stringify(sheet)}, ${JSON.stringify(src)}, ${LOAD_LIMIT_MS});</script>\n`;
  return html.replace(tag, '').replace('</body>', `${loader}</body>`);
}

// The build output (dist/) is embedded into the executable, which serves it under one fixed
// origin in the window and on 127.0.0.1 in browser mode; absolute asset paths work in both.
export default defineConfig({
  plugins: [react(), frameFirst()],
  define: { __QUARN_VERSION__: JSON.stringify(projectVersion()) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  server: { port: 1420, strictPort: true },
  test: {
    // jsdom's document, made by the first setup file rather than at a worker's start (see
    // src/testing/environment.ts); then each test starts fresh, screens loaded on demand are
    // loaded, and `waitFor` waits long enough for a busy machine (src/testing/setup.ts).
    environment: './src/testing/environment.ts',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/dom.ts', 'src/testing/setup.ts'],
    // No clock decides an outcome, however busy the machine: a test and its hooks run as long
    // as they need (a condition that never holds fails at `waitFor`'s limit in the setup file).
    // Vitest gives a worker a fixed minute to start and to stop: the workers are threads (no
    // process to start), at most two, and their start reads and makes nothing of the tests' own,
    // so a machine with every core busy still starts each in a small part of that minute. Every
    // file runs in a worker of its own (`isolate`), with its own modules and document: no state of
    // one file reaches another; within a file the setup file clears what a test leaves behind,
    // and spies and stubbed globals are restored after each test.
    testTimeout: 0,
    hookTimeout: 0,
    teardownTimeout: 600_000,
    pool: 'threads',
    maxWorkers: 2,
    isolate: true,
    restoreMocks: true,
    unstubGlobals: true,
  },
});
