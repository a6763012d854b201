// The page's modules import one another without a circle: a module in a circle may be read
// before the one it needs has run (its exports still undefined), and two modules that need each
// other are one concern split in two.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// Every source module, by its path from this folder ("./main.tsx", "./pages/App.tsx"), tests
// and their helpers left out.
const modules = Object.keys(import.meta.glob(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}', '!./testing/**'])).map(
  (file) => ({ file, text: readFileSync(new URL(file, import.meta.url), 'utf8') }),
);

/** The modules of `files` that `text` imports or re-exports by a relative path (types only: none). */
function importsOf(file: string, text: string, files: Set<string>): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/^\s*(?:import|export)\b(?!\s+type\b)[^'"]*?(?:from\s*)?['"](\.[^'"]+)['"]/gm)) {
    const base = new URL(m[1], new URL(file, 'file:///src/')).pathname.replace(/^\/src\//, './');
    const found = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((f) => files.has(f));
    if (found) out.push(found);
  }
  return out;
}

/** The first circle found among the modules, as the path that closes it; empty when none. */
function circle(graph: Map<string, string[]>): string[] {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (node: string): string[] => {
    if (state.get(node) === 'done') return [];
    if (state.get(node) === 'open') return [...path.slice(path.indexOf(node)), node];
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const found = visit(next);
      if (found.length > 0) return found;
    }
    path.pop();
    state.set(node, 'done');
    return [];
  };
  for (const node of graph.keys()) {
    const found = visit(node);
    if (found.length > 0) return found;
  }
  return [];
}

describe('module imports', () => {
  it('the reader sees imports, re-exports and side-effect imports, and the finder sees a circle', () => {
    const files = new Set(['./a.ts', './b/c.tsx', './b/d.ts']);
    const text = "import { x } from '../a';\nexport { y } from './d';\nimport './c';\nimport type { Z } from '../a';\n";
    expect(importsOf('./b/c.tsx', text, files)).toEqual(['./a.ts', './b/d.ts', './b/c.tsx']);
    const graph = new Map([
      ['./a.ts', ['./b/c.tsx']],
      ['./b/c.tsx', ['./b/d.ts']],
      ['./b/d.ts', ['./a.ts']],
    ]);
    expect(circle(graph)).toEqual(['./a.ts', './b/c.tsx', './b/d.ts', './a.ts']);
    graph.set('./b/d.ts', []);
    expect(circle(graph)).toEqual([]);
  });

  it('no module imports one that leads back to it', () => {
    expect(modules.length).toBeGreaterThan(50);
    const files = new Set(modules.map((m) => m.file));
    const graph = new Map(modules.map((m) => [m.file, importsOf(m.file, m.text, files)]));
    expect(circle(graph)).toEqual([]);
  });
});
