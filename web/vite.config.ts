import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Absolute /assets/ paths: the page shell is also served for deep paths such as /a/b, where
// relative ones would point into /a/assets/. A <base> element is refused by the page's CSP.
export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    // noVNC uses top-level await, which the default targets refuse.
    target: 'es2022',
    outDir: fileURLToPath(new URL('../internal/webui/dist', import.meta.url)),
    emptyOutDir: true,
    // The shell loads no inline script: the module-preload helper stays in the bundle.
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{ts,tsx}'],
    // A test's first import of a module tree is transformed then, inside its time: on a loaded
    // machine that alone can outlast the default five seconds. Only a test that hangs waits this out.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
