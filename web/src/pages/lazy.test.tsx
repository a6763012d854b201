import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { lazyComponent } from './lazy';

describe('screens loaded on demand', () => {
  it('shows the screen once its chunk arrives, and at once on the next showing', async () => {
    let arrive!: (c: (p: { who: string }) => React.ReactNode) => void;
    const Lazy = lazyComponent<{ who: string }>(() => new Promise((r) => (arrive = r)));
    let first!: ReturnType<typeof render>;
    await act(async () => {
      first = render(<Lazy who="Alex" />);
    });
    expect(document.querySelector('.lazy-wait')).not.toBeNull();
    await act(async () => arrive(({ who }) => <p>hello {who}</p>));
    expect(screen.getByText('hello Alex')).toBeTruthy();
    first.unmount();
    render(<Lazy who="Steve" />);
    expect(screen.getByText('hello Steve')).toBeTruthy();
    expect(document.querySelector('.lazy-wait')).toBeNull();
  });

  it('says so when the chunk cannot be read, never a blank screen', async () => {
    const Lazy = lazyComponent<object>(() => Promise.reject(new Error('gone')));
    await act(async () => {
      render(<Lazy />);
    });
    expect(screen.getByText('无法载入此页面')).toBeTruthy();
    expect(screen.getByRole('button')).toBeTruthy();
  });
});
