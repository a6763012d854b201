// The loader of the built page, run inline at the end of index.html (vite.config.ts writes this
// function's text there, so it must stand alone: no imports, nothing of this module outside it).
//
// It requests the main stylesheet and the application's script once the frame has been painted,
// and says in the frame what failed when one of them does not come: refused or missing at once,
// and after `limitMs` without progress when one is never answered (a late one still takes over:
// the application replaces the frame and the sentence when it renders). The application's script
// reports to it through `window.__quarnBoot` (main.tsx).

/** What the application's script tells the loader, and what the loader knows. */
export interface BootState {
  sheet: 'loading' | 'loaded' | 'failed';
  script: 'loading' | 'ran' | 'failed';
  app: 'waiting' | 'rendered' | 'stopped';
}

export interface Boot {
  state: BootState;
  /** The application's script has begun to run. */
  ran(): void;
  /** The application renders now: it replaces the frame and anything said in it. */
  rendered(): void;
  /** The application will not render (its stylesheet failed: the frame says so). */
  stopped(): void;
}

export function startLoading(w: Window, sheetHref: string, scriptHref: string, limitMs: number): void {
  const d = w.document;
  // The window reloads nothing by itself; a browser's page is reloaded with F5.
  const windowed = typeof (w as { webkit?: { messageHandlers?: { quarn?: unknown } } }).webkit?.messageHandlers?.quarn === 'object';
  const advice = windowed ? '请关闭窗口后重新启动 Quarn' : '请刷新页面（F5），仍不行请重新启动 Quarn';
  const state: BootState = { sheet: 'loading', script: 'loading', app: 'waiting' };
  // What failed: a file that did not come, or the application that came and did not start.
  const failed: ('script' | 'sheet' | 'start')[] = [];
  let note: HTMLElement | null = null;
  let timer = 0;
  let started = false;

  const names = (which: ('script' | 'sheet')[]) => which.map((n) => (n === 'script' ? '界面脚本' : '界面样式表')).join('和');
  const sentence = () => {
    const files = failed.filter((n): n is 'script' | 'sheet' => n !== 'start');
    return files.length > 0 ? `${names(files)}没能加载：${advice}` : `界面没能启动：${advice}`;
  };
  const say = (text: string) => {
    if (state.app === 'rendered') return;
    if (!note) {
      note = d.createElement('p');
      note.className = 'boot-failure';
      note.setAttribute('role', 'alert');
      (d.getElementById('root') ?? d.body).appendChild(note);
    }
    note.textContent = text;
  };
  const fail = (what: 'script' | 'sheet' | 'start') => {
    if (!failed.includes(what)) failed.push(what);
    w.clearTimeout(timer);
    say(sentence());
  };
  // Each step restarts the wait; one that does not come within it is named.
  const progress = () => {
    w.clearTimeout(timer);
    if (state.app !== 'waiting' || failed.length > 0) return;
    timer = w.setTimeout(() => {
      if (state.app !== 'waiting' || failed.length > 0) return;
      const late = (['script', 'sheet'] as const).filter((n) => state[n] === 'loading');
      // Both came and nothing rendered: the application stopped on its way.
      say(late.length > 0 ? `${names(late)}迟迟没有加载完成：${advice}` : `界面没能启动：${advice}`);
    }, limitMs);
  };

  const boot: Boot = {
    state,
    ran() {
      state.script = 'ran';
      progress();
    },
    rendered() {
      state.app = 'rendered';
      w.clearTimeout(timer);
    },
    stopped() {
      state.app = 'stopped';
      w.clearTimeout(timer);
    },
  };
  (w as unknown as { __quarnBoot: Boot }).__quarnBoot = boot;

  const start = () => {
    if (started) return;
    started = true;
    // A print sheet until the application applies it (main.tsx), so it holds up no paint; its
    // outcome is kept on the link for a script that runs after the event.
    const link = d.createElement('link');
    link.rel = 'stylesheet';
    link.crossOrigin = '';
    link.href = sheetHref;
    link.media = 'print';
    link.dataset.mainSheet = 'loading';
    link.onload = () => {
      link.dataset.mainSheet = 'loaded';
      state.sheet = 'loaded';
      progress();
    };
    link.onerror = () => {
      link.dataset.mainSheet = 'failed';
      state.sheet = 'failed';
      fail('sheet');
    };
    d.head.appendChild(link);
    const script = d.createElement('script');
    script.type = 'module';
    script.crossOrigin = '';
    script.src = scriptHref;
    script.onerror = () => {
      state.script = 'failed';
      fail('script');
    };
    // It came and ran, and never said so: it failed before it could (an error of its own).
    script.onload = () => {
      if (state.script === 'loading') fail('start');
    };
    d.head.appendChild(script);
    progress();
  };
  // After the frame's first paint (two animation frames), or after a second at most for a view
  // that draws no frames while hidden.
  w.requestAnimationFrame(() => w.requestAnimationFrame(start));
  w.setTimeout(start, 1000);
}
