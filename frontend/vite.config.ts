import { defineConfig } from 'vitest/config';

import { writeContractTypes } from './scripts/contract-types.mjs';

// The page's bridge types come from the bridge contract; the build and the
// test runner both load this file first.
writeContractTypes();

// The program embeds the built page under fixed names, so no content hashes.
export default defineConfig({
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (asset) =>
          [...asset.names, ...(asset.name ? [asset.name] : [])].some((n) => n.endsWith('.css'))
            ? 'assets/index.css'
            : 'assets/[name][extname]',
      },
    },
  },
  test: {
    include: ['test/**/*.test.ts'],
  },
});
