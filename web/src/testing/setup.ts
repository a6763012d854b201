// Every test file: `waitFor` and the `find…` queries wait on their condition for as long as a
// machine with every core busy needs (their 1 s default ran out under a full suite beside the
// native tests); only a condition that never holds reaches this limit, and fails with its
// message. The screens that the page
// loads on demand are loaded before any test renders them, so a test sees a screen as soon as
// it is shown.
import { configure } from '@testing-library/react';
import { preloadAll } from '../pages/lazy';

configure({ asyncUtilTimeout: 10 * 60_000 });
await preloadAll();
