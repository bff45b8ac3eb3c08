import { resolve } from 'node:path';
import { type Plugin, defineConfig } from 'vite';

// CodeMirror's styles come from style-mod, which writes a <style> element into a document and
// keeps constructed style sheets (adoptedStyleSheets) for shadow roots. The pages' policy
// forbids inline styles, so the documents get constructed style sheets too.
function constructedStyleSheets(): Plugin {
  const test = '!root.head && root.adoptedStyleSheets';
  return {
    name: 'qb-constructed-style-sheets',
    enforce: 'pre',
    transform(code, id) {
      if (!/[\\/]style-mod[\\/]/.test(id)) return null;
      if (!code.includes(test)) this.error(`style-mod no longer reads "${test}": check how it mounts styles`);
      return { code: code.replace(test, 'root.adoptedStyleSheets'), map: null };
    },
  };
}

// Every page is an entry of its own; everything they load lands under /assets/ with a content
// hash in its name, because the helper's cache serves a stored asset without asking again.
// Nothing is inlined: the pages run under "default-src 'self'".
export default defineConfig({
  root: import.meta.dirname,
  base: '/',
  plugins: [constructedStyleSheets()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      input: {
        code: resolve(import.meta.dirname, 'code.html'),
        workspace: resolve(import.meta.dirname, 'workspace.html'),
        data: resolve(import.meta.dirname, 'data.html'),
        en: resolve(import.meta.dirname, 'en/index.html'),
        zh: resolve(import.meta.dirname, 'zh/index.html'),
      },
    },
  },
  worker: { format: 'es' },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // A hang detector only: a busy machine must never fail a test by its speed.
    testTimeout: 60_000,
  },
});
