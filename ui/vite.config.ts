/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The feedback page that the core's usage insight names (host and path): the CMake build passes its setting,
// a build by hand and the tests get the setting's default.
const feedbackAddress = process.env.QUILLORBANT_FEEDBACK_ADDRESS || "feedback.quillorbant.invalid/usage";

// The native shell embeds dist/ and serves it under a Content-Security-Policy of
// default-src 'self': everything must be a file of its own, nothing inlined.
export default defineConfig({
  plugins: [react()],
  define: { __FEEDBACK_ADDRESS__: JSON.stringify(feedbackAddress) },
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The pages run with the engine's memory cache off: a preloaded chunk is fetched, then fetched again by its
    // import, and the preload only adds a request that the shell serves on its main loop.
    modulePreload: false,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
    // The machine is shared with native builds; a slow first render is not a failure.
    testTimeout: 30_000,
  },
});
