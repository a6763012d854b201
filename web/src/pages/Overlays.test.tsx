import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { makeToast } from '../state/toasts';
import { ToastStack } from './Overlays';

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
});
