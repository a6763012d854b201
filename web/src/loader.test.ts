import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startLoading, type Boot } from './loader';

// The loader against this test's document: the files it requests never load here, so each test
// fires their outcome itself, and a stand-in clock decides when "a while" has passed.
const LIMIT = 20_000;

beforeEach(() => {
  vi.useFakeTimers();
  document.head.innerHTML = '';
  document.body.innerHTML = '<div id="root"><div class="box-app" aria-hidden="true"><main class="box-body"></main></div></div>';
});

afterEach(() => {
  vi.useRealTimers();
  delete (window as { webkit?: unknown }).webkit;
});

function load() {
  startLoading(window, '/assets/index.css', '/assets/index.js', LIMIT);
  // It starts once the frame has been painted (two frames), else after a second.
  for (let ms = 0; ms <= 1000 && !document.querySelector('link[data-main-sheet]'); ms++) vi.advanceTimersByTime(1);
  const link = document.querySelector<HTMLLinkElement>('link[data-main-sheet]')!;
  const script = document.querySelector<HTMLScriptElement>('script[src="/assets/index.js"]')!;
  const boot = (window as unknown as { __quarnBoot: Boot }).__quarnBoot;
  const said = () => document.querySelector('#root .boot-failure[role="alert"]')?.textContent ?? null;
  return { link, script, boot, said, fire: (el: Element, type: string) => el.dispatchEvent(new Event(type)) };
}

describe('the page loader', () => {
  it('requests the sheet as a print sheet and the script as a module, and says nothing while they come', () => {
    const { link, script, boot, said, fire } = load();
    expect([link.media, link.dataset.mainSheet, link.getAttribute('href')]).toEqual(['print', 'loading', '/assets/index.css']);
    expect(script.type).toBe('module');
    vi.advanceTimersByTime(LIMIT - 1);
    fire(link, 'load');
    expect(link.dataset.mainSheet).toBe('loaded');
    // Each arrival starts the wait again.
    vi.advanceTimersByTime(LIMIT - 1);
    boot.ran();
    fire(script, 'load');
    boot.rendered();
    vi.advanceTimersByTime(10 * LIMIT);
    expect(said()).toBeNull();
  });

  it.each([
    ['script', '界面脚本没能加载：请刷新页面（F5），仍不行请重新启动 Quarn'],
    ['sheet', '界面样式表没能加载：请刷新页面（F5），仍不行请重新启动 Quarn'],
  ])('says at once that the %s did not load, and what to do', (which, sentence) => {
    const { link, script, said, fire } = load();
    fire(which === 'script' ? script : link, 'error');
    expect(said()).toBe(sentence);
    if (which === 'sheet') expect(link.dataset.mainSheet).toBe('failed');
  });

  it('names both when both fail, and in the window says to start the program again', () => {
    (window as { webkit?: unknown }).webkit = { messageHandlers: { quarn: { postMessage() {} } } };
    const { link, script, said, fire } = load();
    fire(script, 'error');
    fire(link, 'error');
    expect(said()).toBe('界面脚本和界面样式表没能加载：请关闭窗口后重新启动 Quarn');
    expect(document.querySelectorAll('.boot-failure')).toHaveLength(1);
  });

  it('names what has not come after a while without progress, and leaves the frame to a late arrival', () => {
    const { link, boot, said, fire } = load();
    vi.advanceTimersByTime(LIMIT - 1);
    expect(said()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(said()).toBe('界面脚本和界面样式表迟迟没有加载完成：请刷新页面（F5），仍不行请重新启动 Quarn');
    // The script comes late: only the sheet is still awaited, a while after that.
    boot.ran();
    vi.advanceTimersByTime(LIMIT);
    expect(said()).toBe('界面样式表迟迟没有加载完成：请刷新页面（F5），仍不行请重新启动 Quarn');
    fire(link, 'load');
    boot.rendered();
    vi.advanceTimersByTime(10 * LIMIT);
    expect(said()).toBe('界面样式表迟迟没有加载完成：请刷新页面（F5），仍不行请重新启动 Quarn');
  });

  it('says that the application did not start when its script came and never ran, or ran and never rendered', () => {
    const first = load();
    first.fire(first.script, 'load');
    expect(first.said()).toBe('界面没能启动：请刷新页面（F5），仍不行请重新启动 Quarn');

    document.head.innerHTML = '';
    document.querySelector('.boot-failure')?.remove();
    const second = load();
    second.boot.ran();
    second.fire(second.link, 'load');
    vi.advanceTimersByTime(LIMIT);
    expect(second.said()).toBe('界面没能启动：请刷新页面（F5），仍不行请重新启动 Quarn');
  });
});
