import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ConfirmHost, showConfirm } from './Confirm';

afterEach(cleanup);

const ask = (extra: Partial<Parameters<typeof showConfirm>[0]> = {}) => {
  let p!: Promise<boolean>;
  act(() => {
    p = showConfirm({ title: '删除实例', message: '确定吗？', ...extra });
  });
  return p;
};

describe('confirmation', () => {
  it('answers false at once without a host', async () => {
    await expect(showConfirm({ title: 't', message: 'm' })).resolves.toBe(false);
  });

  it('focuses cancel; Enter on a focused danger cancel is a no, on confirm a yes', async () => {
    render(<ConfirmHost />);
    const first = ask({ danger: true, confirmText: '删除' });
    const cancel = screen.getByRole('button', { name: '取消' });
    expect(document.activeElement).toBe(cancel);
    // A real browser turns Enter on a focused button into its click; the host must not
    // swallow that or answer yes on its own.
    const notPrevented = fireEvent.keyDown(cancel, { key: 'Enter' });
    expect(notPrevented).toBe(true);
    act(() => cancel.click());
    await expect(first).resolves.toBe(false);

    const second = ask({ danger: true, confirmText: '删除' });
    const confirm = screen.getByRole('button', { name: '删除' });
    expect(confirm.className).toContain('btn-danger');
    confirm.focus();
    fireEvent.keyDown(confirm, { key: 'Enter' });
    act(() => confirm.click());
    await expect(second).resolves.toBe(true);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Escape and a mouse-down on the mask answer no', async () => {
    render(<ConfirmHost />);
    const a = ask();
    act(() => void fireEvent.keyDown(window, { key: 'Escape' }));
    await expect(a).resolves.toBe(false);

    const b = ask();
    const mask = document.querySelector('.modal-mask')!;
    act(() => void fireEvent.mouseDown(mask));
    await expect(b).resolves.toBe(false);
  });

  it('a request replaced by another answers false; the new one stays answerable', async () => {
    render(<ConfirmHost />);
    const first = ask({ title: '第一个' });
    const second = ask({ title: '第二个', confirmText: '好' });
    await expect(first).resolves.toBe(false);
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('第二个');
    act(() => screen.getByRole('button', { name: '好' }).click());
    await expect(second).resolves.toBe(true);
  });

  it('unmounting the host answers a pending request with false', async () => {
    const { unmount } = render(<ConfirmHost />);
    const p = ask();
    unmount();
    await expect(p).resolves.toBe(false);
    await expect(showConfirm({ title: 't', message: 'm' })).resolves.toBe(false);
  });
});
