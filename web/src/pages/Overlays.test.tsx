import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Modal } from '../components/Modal';
import { makeToast } from '../state/toasts';
import { TOAST_ROOM, ToastStack } from './Overlays';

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

  it('while a dialog is open, the stack takes the foot of the window and the dialogs keep out of it', () => {
    const room = () => document.documentElement.style.getPropertyValue(TOAST_ROOM);
    const stack = (dialog: boolean, toasts = [makeToast(1, '已切换至离线角色「Alex」', 'success')]) => (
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
    expect(room()).toBe('');
    // jsdom lays nothing out: the stack's height and its distance from the window's foot are
    // given here, and the room is their sum with a gap of 12px, rounded up.
    let height = 90.4;
    vi.spyOn(region, 'getBoundingClientRect').mockImplementation(() => ({ height }) as DOMRect);
    region.style.bottom = '16px';
    rerender(stack(true));
    expect(region.className).toContain('toast-stack-dialog');
    expect(room()).toBe('119px');
    // A second toast makes the stack taller, and the room with it.
    height = 180.2;
    const two = [makeToast(1, '已切换至离线角色「Alex」', 'success'), makeToast(2, '已保存', 'info')];
    rerender(stack(true, two));
    expect(room()).toBe('209px');
    // No toast, no room taken; the dialog closed, the stack is back above the launch bar.
    rerender(stack(true, []));
    expect(room()).toBe('');
    rerender(stack(false));
    expect(region.className).toBe('toast-stack');
    expect(room()).toBe('');
  });
});
