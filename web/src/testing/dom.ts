// The first setup file of every test file: the document and the window of jsdom in the globals,
// as Vitest's jsdom environment makes them, before any module that looks for a DOM is read (the
// next setup file reads React's). Each file has a document of its own; what a test leaves in it
// is cleared after each test (setup.ts).
import { builtinEnvironments } from 'vitest/runtime';

if (typeof document === 'undefined') await builtinEnvironments.jsdom.setup(globalThis, {});
