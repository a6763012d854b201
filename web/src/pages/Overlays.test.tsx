import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { backendApi } from '../api/backendApi';
import { Modal } from '../components/Modal';
import { AppModelContext, createAppModel, useAppModel, useToastList, type AppModel } from '../state/app';
import { makeToast } from '../state/toasts';
import { memoryStorage } from '../testing/memoryStorage';
import { FoldedToasts, ToastStack } from './Overlays';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/**
 * Lays out every toast's text as the browser would in the strip under a dialog: `scroll` pixels
 * of text, `client` of them in sight, scrolled down by `top` (the document of these tests has no
 * layout of its own).
 */
function layOutTexts(box: { scroll: number; client: number; top: number }) {
  const of = (el: Element, v: number) => (el.classList.contains('toast-text') ? v : 0);
  vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockImplementation(function (this: Element) {
    return of(this, box.scroll);
  });
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
    return of(this, box.client);
  });
  vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function (this: Element) {
    return of(this, box.top);
  });
}

/** The page's parts that the toasts deal with, over the stores of a real application model. */
function renderToasts() {
  const app: AppModel = createAppModel(backendApi, { storage: memoryStorage() });
  function Toasts() {
    const model = useAppModel();
    return <ToastStack toasts={useToastList()} onDismiss={model.toasts.dismiss} onPause={model.toasts.pause} />;
  }
  render(
    <AppModelContext.Provider value={app}>
      <Toasts />
      <main tabIndex={-1}>
        <button type="button">配置安装</button>
      </main>
      <footer>
        <button type="button">选择版本</button>
        <FoldedToasts />
        <button type="button">启动游戏</button>
      </footer>
    </AppModelContext.Provider>,
  );
  /** A warning that stays, folded away after its time. */
  const foldedWarning = (text: string) =>
    act(() => {
      app.toasts.show(text, 'warn', undefined, { stays: true });
      for (let i = 0; i < 60; i++) app.toasts.tick();
    });
  const closeOf = (text: string) =>
    screen.getByText(text).closest<HTMLElement>('.toast')!.querySelector<HTMLElement>('.toast-close')!;
  return { app, foldedWarning, closeOf };
}

describe('toast stack', () => {
  it('a toast holds while the pointer or the focus is on it, and counts down again when both left', () => {
    const onPause = vi.fn();
    const toast = makeToast(7, '启动失败', 'error', { label: '查看日志', onClick: () => {} });
    render(<ToastStack toasts={[toast]} onDismiss={() => {}} onPause={onPause} />);
    const action = screen.getByRole('button', { name: '查看日志' });
    const box = action.parentElement!;

    fireEvent.focus(action);
    fireEvent.mouseEnter(box);
    fireEvent.mouseLeave(box);
    // Still focused: moving the pointer away does not let it run out under the keyboard.
    expect(onPause.mock.calls.at(-1)).toEqual([7, true]);
    // The focus moving to the close button stays inside the toast.
    fireEvent.blur(action, { relatedTarget: screen.getByRole('button', { name: '关闭' }) });
    expect(onPause.mock.calls.at(-1)).toEqual([7, true]);
    fireEvent.blur(screen.getByRole('button', { name: '关闭' }), { relatedTarget: document.body });
    expect(onPause.mock.calls.at(-1)).toEqual([7, false]);
  });

  it('while a dialog is open, the stack is the strip at the window\'s foot, toasts or none, and sets nothing the dialog reads', () => {
    const toast = (id: number) => makeToast(id, `已切换至离线角色「Alex${id}」`, 'success');
    const stack = (dialog: boolean, toasts = [toast(1)]) => (
      <>
        <ToastStack toasts={toasts} onDismiss={() => {}} onPause={() => {}} />
        {dialog && (
          <Modal title="向导" onClose={() => {}} footer={<button type="button">下一步</button>}>
            正文
          </Modal>
        )}
      </>
    );
    const { rerender } = render(stack(false));
    const region = screen.getByRole('region', { name: '通知' });
    expect(region.className).toBe('toast-stack');
    for (const toasts of [[], [toast(1)], [toast(1), toast(2), toast(3)]]) {
      rerender(stack(true, toasts));
      expect(region.className).toBe('toast-stack toast-stack-dialog');
      // The dialog's place depends on nothing the toasts change.
      expect(document.documentElement.getAttribute('style') ?? '').toBe('');
    }
    rerender(stack(false));
    expect(region.className).toBe('toast-stack');
  });

  it('a toast whose text is cut does not count down and shows that its text goes on until its end is in sight', () => {
    const box = { scroll: 90, client: 40, top: 0 };
    layOutTexts(box);
    const onPause = vi.fn();
    const long = makeToast(3, '整合包「大型整合」已导入，但部分文件未能获取：……', 'warn', undefined, { stays: true });
    render(<ToastStack toasts={[long]} onDismiss={() => {}} onPause={onPause} />);
    expect(onPause.mock.calls).toEqual([[3, true]]);
    const text = document.querySelector<HTMLElement>('.toast-text')!;
    // The keyboard reaches it to scroll it, and a sign says that more follows.
    expect(text.tabIndex).toBe(0);
    expect(document.querySelector('.toast .toast-more')).not.toBeNull();
    // Scrolled to its end: no sign; its start is out of sight now, so it still holds.
    box.top = 50;
    fireEvent.scroll(text);
    expect(document.querySelector('.toast-more')).toBeNull();
    expect(onPause.mock.calls.at(-1)).toEqual([3, true]);
    box.top = 20;
    fireEvent.scroll(text);
    expect(document.querySelector('.toast-more')).not.toBeNull();
  });

  it('a toast whose text shows whole counts down and shows no sign', () => {
    layOutTexts({ scroll: 40, client: 40, top: 0 });
    const onPause = vi.fn();
    render(<ToastStack toasts={[makeToast(4, '已保存', 'success')]} onDismiss={() => {}} onPause={onPause} />);
    expect(onPause).not.toHaveBeenCalled();
    expect(document.querySelector('.toast-more')).toBeNull();
    expect(document.querySelector<HTMLElement>('.toast-text')!.tabIndex).toBe(-1);
  });

  it('the count button shows the oldest folded warnings, three at a time, with the focus on the first', () => {
    const { app, foldedWarning } = renderToasts();
    expect(screen.queryByRole('button', { name: /未关闭的提醒/ })).toBeNull();
    for (const n of [1, 2, 3, 4]) foldedWarning(`整合包「P${n}」已导入，但部分文件未能获取`);
    expect(document.querySelectorAll('.toast')).toHaveLength(0);
    const count = screen.getByRole('button', { name: '显示 4 条未关闭的提醒' });
    count.focus();
    fireEvent.click(count);
    expect([...document.querySelectorAll('.toast-text')].map((t) => t.textContent)).toEqual([
      '整合包「P1」已导入，但部分文件未能获取',
      '整合包「P2」已导入，但部分文件未能获取',
      '整合包「P3」已导入，但部分文件未能获取',
    ]);
    expect(document.activeElement?.closest('.toast')?.textContent).toContain('P1');
    expect(count.isConnected && count.getAttribute('aria-label')).toBe('显示 1 条未关闭的提醒');
    // Later toasts leave every warning on the page, however many: in sight, or folded and counted
    // when only warnings were in sight.
    act(() => {
      for (let i = 0; i < 8; i++) app.toasts.show(`游戏异常退出 (代码 ${i})`, 'error');
    });
    expect(count.getAttribute('aria-label')).toBe('显示 2 条未关闭的提醒');
    expect([...document.querySelectorAll('.toast-text')].map((t) => t.textContent)).toEqual([
      '整合包「P2」已导入，但部分文件未能获取',
      '整合包「P3」已导入，但部分文件未能获取',
      '游戏异常退出 (代码 7)',
    ]);
  });

  it('closing a toast by keyboard hands the focus to its neighbour, the last one back to where it came from', () => {
    const { foldedWarning, closeOf } = renderToasts();
    foldedWarning('第一条提醒');
    foldedWarning('第二条提醒');
    const count = screen.getByRole('button', { name: '显示 2 条未关闭的提醒' });
    count.focus();
    fireEvent.click(count);
    // The count went with the button: the launch bar's control after it is where the focus returns.
    expect(count.isConnected).toBe(false);
    expect(document.activeElement).toBe(closeOf('第一条提醒'));
    fireEvent.click(closeOf('第一条提醒'));
    expect(document.activeElement).toBe(closeOf('第二条提醒'));
    fireEvent.click(closeOf('第二条提醒'));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '启动游戏' }));
  });

  it('the last toast closed hands the focus to the control it came from, else to the page\'s first control', () => {
    const { app, closeOf } = renderToasts();
    const from = screen.getByRole('button', { name: '选择版本' });
    act(() => app.toasts.show('已切换至离线角色「Alex」', 'success'));
    from.focus();
    closeOf('已切换至离线角色「Alex」').focus();
    fireEvent.click(closeOf('已切换至离线角色「Alex」'));
    expect(document.activeElement).toBe(from);

    // The control it came from has gone meanwhile: the page's first control, never the page itself.
    act(() => app.toasts.show('已保存', 'success'));
    from.focus();
    closeOf('已保存').focus();
    from.remove();
    fireEvent.click(closeOf('已保存'));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '配置安装' }));

    // A screen that shows no control (an empty or loading one): its main area, never the body.
    screen.getByRole('button', { name: '配置安装' }).remove();
    act(() => app.toasts.show('已复制', 'success'));
    closeOf('已复制').focus();
    fireEvent.click(closeOf('已复制'));
    expect(document.activeElement).toBe(document.querySelector('main'));
  });
});
