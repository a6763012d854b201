import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Modal } from '../components/Modal';
import { makeToast } from '../state/toasts';
import { ToastStack } from './Overlays';

afterEach(cleanup);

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
});
