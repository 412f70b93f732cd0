// Page build: three HTML pages with content-fingerprinted assets under assets/.
import { defineConfig } from 'vite';
import { resolve } from 'node:path';
import { brotliCompressSync } from 'node:zlib';

// Prints each written asset's raw and brotli size and whether the first load of a page fetches it
// (reached by static imports from an entry) or only a later step does (a lazily imported chunk).
function assetSizes() {
  return {
    name: 'dravik-asset-sizes',
    generateBundle(_options, bundle) {
      const firstLoad = new Set();
      const visit = (name) => {
        if (firstLoad.has(name) || !bundle[name]) return;
        firstLoad.add(name);
        const c = bundle[name];
        for (const dep of [...(c.imports ?? []), ...(c.viteMetadata?.importedCss ?? [])]) visit(dep);
      };
      for (const [name, c] of Object.entries(bundle)) if (c.type === 'chunk' && c.isEntry) visit(name);
      for (const [name, c] of Object.entries(bundle)) {
        if (c.type === 'asset' && name.endsWith('.html')) firstLoad.add(name);
        if (c.type === 'chunk' && c.isEntry) for (const css of c.viteMetadata?.importedCss ?? []) firstLoad.add(css);
      }
      const rows = Object.entries(bundle)
        .map(([name, c]) => {
          const raw = Buffer.from(c.type === 'chunk' ? c.code : c.source);
          return { name, raw: raw.length, br: brotliCompressSync(raw).length, when: firstLoad.has(name) ? 'first load' : 'lazy' };
        })
        .sort((a, b) => a.name.localeCompare(b.name));
      for (const r of rows) console.log(`asset ${r.name}: ${r.raw} bytes, brotli ${r.br} bytes, ${r.when}`);
    },
  };
}

const here = import.meta.dirname;

export default defineConfig({
  root: here,
  base: '/',
  publicDir: false,
  esbuild: { jsx: 'automatic' },
  plugins: [assetSizes()],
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
