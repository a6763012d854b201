// The test files' environment: modules resolved and transformed as for the browser, and nothing
// else made when a worker starts. Vitest gives a worker's start a fixed minute, and its built-in
// jsdom environment reads jsdom (about a second of one core) and makes the document within it,
// which a machine with every core busy stretched past that minute. The document is made by the
// first setup file (dom.ts) instead, where the file's run has no limit of Vitest's.
import type { Environment } from 'vitest/runtime';

export default {
  name: 'browser-document',
  viteEnvironment: 'client',
  setup: () => ({ teardown: () => {} }),
} satisfies Environment;
