import { defineConfig } from "vitest/config";

// The program embeds exactly dist/index.html, one script and one style sheet under dist/assets/,
// so nothing may be split off, inlined or preloaded through an inline script.
export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  server: { port: 5174, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    sourcemap: false,
  },
  test: {
    environment: "happy-dom",
    include: ["test/**/*.test.{ts,tsx}"],
  },
});
