import { defineConfig } from "vite";

// The crash reporter is not part of the page's bundle: the native shell gives it to every page, so it is built
// on its own, as two self-contained classic scripts. `--mode watch` builds the watcher injected ahead of the
// page's own scripts (watch.js); the default mode the reporter the watcher loads (reporter.js). The build
// names the output directory (--outDir), which holds both.
export default defineConfig(({ mode }) => {
  const watch = mode === "watch";
  return {
    publicDir: false,
    define: { __SENTRY_DEBUG__: "false", __SENTRY_TRACING__: "false" },
    build: {
      lib: {
        entry: watch ? "src/crash/watch.ts" : "src/crash/main.ts",
        formats: ["iife"],
        name: watch ? "quillorbantCrashWatcher" : "quillorbantCrashReporter",
        fileName: () => (watch ? "watch.js" : "reporter.js"),
      },
      emptyOutDir: false,
      sourcemap: false,
      minify: true,
    },
  };
});
