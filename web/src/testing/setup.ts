// Every test file: `waitFor` and the `find…` queries wait on their condition for as long as a
// busy machine needs (their 1 s default ran out under a full suite beside the native tests);
// a condition that never holds still fails, at the test's own limit.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 60_000 });
