import { defineConfig } from "vite";

// The crash reporter is not part of the page: the native shell injects it into every page as a user script,
// ahead of the page's own bundle, so it is built on its own as one self-contained classic script. The build
// names the output directory (--outDir).
export default defineConfig({
  publicDir: false,
  define: { __SENTRY_DEBUG__: "false", __SENTRY_TRACING__: "false" },
  build: {
    lib: { entry: "src/crash/main.ts", formats: ["iife"], name: "quillorbantCrashReporter", fileName: () => "reporter.js" },
    emptyOutDir: true,
    sourcemap: false,
    minify: true,
  },
});
