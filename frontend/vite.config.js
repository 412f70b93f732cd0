// Page build: three HTML pages with content-fingerprinted assets under assets/.
import { defineConfig } from 'vite';
import { resolve } from 'node:path';

const here = import.meta.dirname;

export default defineConfig({
  root: here,
  base: '/',
  publicDir: false,
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: resolve(here, 'dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      input: {
        index: resolve(here, 'index.html'),
        splash: resolve(here, 'splash.html'),
        systemCheck: resolve(here, 'system-check.html'),
      },
      output: {
        // The component runtime and the design tokens are shared by all three
        // pages; the bridge and its helpers by the main and system-check pages.
        manualChunks(id) {
          if (/node_modules[\\/](react|react-dom|scheduler)[\\/]/.test(id)) return 'tokens';
          if (id.includes('/src/style/tokens.') || id.endsWith('/src/settings.js')) return 'tokens';
          if (id.includes('/src/style/shell.')) return 'shell';
          if (id.includes('/src/bridge/')) return 'clipboard';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{js,jsx}'],
  },
});
