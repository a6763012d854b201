/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The program's version has one home, the project line of the top-level CMakeLists.txt; the
// backend gets it through a generated header and the page through this definition.
function projectVersion(): string {
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /^project\(quarn VERSION (\d+\.\d+\.\d+)\b/m.exec(cmake);
  if (!found) throw new Error('CMakeLists.txt names no project version');
  return found[1];
}

// The build output (dist/) is embedded into the executable, which serves it under one fixed
// origin in the window and on 127.0.0.1 in browser mode; absolute asset paths work in both.
export default defineConfig({
  plugins: [react()],
  define: { __QUARN_VERSION__: JSON.stringify(projectVersion()) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Screens loaded on demand are loaded, and `waitFor` waits long enough for a busy machine.
    setupFiles: ['src/testing/setup.ts'],
    // The suite runs beside the native tests under ctest -j; give slow machines room.
    testTimeout: 120000,
    hookTimeout: 120000,
  },
});
