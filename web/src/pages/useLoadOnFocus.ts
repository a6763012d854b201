// A sub page's listing: loaded when the page shows (and whenever `load` changes, that is when
// what it lists changes), and again each time the window gets the focus back.

import { useEffect } from 'react';

export function useLoadOnFocus(load: () => Promise<void>): void {
  useEffect(() => {
    void load();
    const onFocus = () => void load();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [load]);
}
