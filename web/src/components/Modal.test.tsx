import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { ConfirmHost, showConfirm } from './Confirm';
import { openLayerCount } from '../state/layers';
import { Modal } from './Modal';

afterEach(cleanup);

/** A button that opens a dialog with three controls, and the confirmation host. */
function Page() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        打开
      </button>
      <input aria-label="页面输入框" />
      {open && (
        <Modal
          title="设置"
          onClose={() => setOpen(false)}
          footer={
            <button type="button" onClick={() => setOpen(false)}>
              完成
            </button>
          }
        >
          <input aria-label="名称" />
          <button type="button">浏览…</button>
        </Modal>
      )}
      <ConfirmHost />
    </>
  );
}

const active = () => (document.activeElement as HTMLElement | null)?.getAttribute('aria-label') ?? document.activeElement?.textContent;
const escape = () => act(() => void fireEvent.keyDown(document.activeElement ?? window, { key: 'Escape' }));

describe('dialog stack', () => {
  it('Escape answers only the top dialog: the confirmation, then the dialog under it', async () => {
    render(<Page />);
    fireEvent.click(screen.getByText('打开'));
    let answer: boolean | undefined;
    act(() => void showConfirm({ title: '放弃修改', message: '确定？' }).then((a) => (answer = a)));
    expect(screen.getAllByRole('dialog').map((d) => d.getAttribute('aria-label'))).toEqual(['设置', '放弃修改']);
    escape();
    await act(async () => {});
    expect(answer).toBe(false);
    expect(screen.getAllByRole('dialog').map((d) => d.getAttribute('aria-label'))).toEqual(['设置']);
    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(openLayerCount()).toBe(0);
  });

  it('an Escape that a control inside took for itself closes nothing', () => {
    render(<Page />);
    fireEvent.click(screen.getByText('打开'));
    const input = screen.getByLabelText('名称');
    input.addEventListener('keydown', (e) => e.key === 'Escape' && e.preventDefault());
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();
  });
});

describe('dialog focus', () => {
  it('moves in on opening, cycles with Tab at both ends and returns to the opener on closing', () => {
    render(<Page />);
    const opener = screen.getByText('打开');
    opener.focus();
    fireEvent.click(opener);
    expect(active()).toBe('名称');

    // From the last control (the close button comes first in the dialog) Tab goes round.
    screen.getByText('完成').focus();
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(active()).toBe('关闭');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(active()).toBe('完成');

    // Focus that lands on the page behind comes back into the dialog.
    act(() => screen.getByLabelText('页面输入框').focus());
    expect(active()).toBe('名称');

    fireEvent.click(screen.getByText('完成'));
    expect(document.activeElement).toBe(opener);
  });

  it('a confirmation over a dialog takes the focus, keeps it and gives it back to the dialog', async () => {
    render(<Page />);
    fireEvent.click(screen.getByText('打开'));
    screen.getByText('浏览…').focus();
    act(() => void showConfirm({ title: '放弃修改', message: '确定？' }));
    expect(active()).toBe('取消');
    act(() => screen.getByLabelText('名称').focus());
    expect(screen.getByRole('dialog', { name: '放弃修改' }).contains(document.activeElement)).toBe(true);
    escape();
    await act(async () => {});
    expect(active()).toBe('浏览…');
  });
});
