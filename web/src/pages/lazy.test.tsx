import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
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

  it('a screen shown while its chunk was on the way keeps its state when its holder renders again', async () => {
    let arrive!: (c: () => React.ReactNode) => void;
    const Lazy = lazyComponent<{ n: number }>(() => new Promise((r) => (arrive = r)));
    function Counter() {
      const [count, setCount] = useState(0);
      return <button onClick={() => setCount(count + 1)}>count {count}</button>;
    }
    let shown!: ReturnType<typeof render>;
    await act(async () => {
      shown = render(<Lazy n={1} />);
    });
    await act(async () => arrive(() => <Counter />));
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByRole('button').textContent).toBe('count 1');
    shown.rerender(<Lazy n={2} />);
    expect(screen.getByRole('button').textContent).toBe('count 1');
    shown.unmount();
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
