// Every test file, after dom.ts: `waitFor` and the `find…` queries wait on their condition for as
// long as a machine with every core busy needs (their 1 s default ran out under a full suite
// beside the native tests); only a condition that never holds reaches this limit, and fails with
// its message. The screens that the page loads on demand are loaded before any test renders them,
// so a test sees a screen as soon as it is shown.
//
// Each test starts as the page would at its first load: what the last one rendered is taken
// down, the local and session storage are empty, and the root element carries none of the
// theme's marks.
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { preloadAll } from '../pages/lazy';

configure({ asyncUtilTimeout: 10 * 60_000 });

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  // A new document's root element has no attributes.
  const root = document.documentElement;
  for (const name of root.getAttributeNames()) root.removeAttribute(name);
});

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
  document.head.replaceChildren();
});

await preloadAll();
