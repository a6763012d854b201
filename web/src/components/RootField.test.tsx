import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api/bridge';
import { RootField } from './RootField';

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('RootField', () => {
  it('commits on Enter and on blur, never per keystroke; a blank field goes back', () => {
    const onCommit = vi.fn();
    render(<RootField value="/old" onCommit={onCommit} onError={() => {}} />);
    const input = screen.getByRole('textbox') as HTMLInputElement;
    for (const partial of ['/h', '/ho', '/home/me/.minecraft']) fireEvent.change(input, { target: { value: partial } });
    expect(onCommit).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onCommit).toHaveBeenLastCalledWith('/home/me/.minecraft');

    fireEvent.change(input, { target: { value: ' /games ' } });
    fireEvent.blur(input);
    expect(onCommit).toHaveBeenLastCalledWith('/games');

    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.blur(input);
    expect(onCommit).toHaveBeenCalledTimes(2);
    expect(input.value).toBe('/old');
  });

  it('commits a picked folder at once and reports a failed pick', async () => {
    const onCommit = vi.fn();
    const onError = vi.fn();
    const answers = [() => Promise.resolve('/picked'), () => Promise.reject('无法打开文件夹选择器')];
    setTransport({ invoke: () => answers.shift()!(), listen: () => Promise.resolve(() => {}) });
    render(<RootField value="/old" onCommit={onCommit} onError={onError} />);
    const pick = screen.getByRole('button', { name: /选择目录/ });
    await act(async () => pick.click());
    expect(onCommit).toHaveBeenCalledWith('/picked');
    await act(async () => pick.click());
    expect(onError).toHaveBeenCalledWith('无法打开文件夹选择器');
    expect(onCommit).toHaveBeenCalledTimes(1);
  });

  it('puts the committed value back when the owner refuses the new one', async () => {
    const answers = [false, true];
    const onCommit = vi.fn(() => Promise.resolve(answers.shift()!));
    render(<RootField value="/old" onCommit={onCommit} onError={() => {}} />);
    const input = screen.getByRole('textbox') as HTMLInputElement;
    fireEvent.change(input, { target: { value: '/' } });
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(input.value).toBe('/old');
    fireEvent.change(input, { target: { value: '/new' } });
    await act(async () => fireEvent.blur(input));
    expect(input.value).toBe('/new');
  });
});
