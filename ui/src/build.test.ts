// @vitest-environment node
// The native shell embeds the build output and serves it under a
// Content-Security-Policy of default-src 'self': one page, its style sheet, its
// module script and the icon, all referenced by root-relative path, and a chunk
// of script (with its style sheet) per view, which the page's script loads.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, expect, it } from "vitest";
import { build } from "vite";

const outDir = mkdtempSync(join(tmpdir(), "quillorbant-ui-"));
afterAll(() => rmSync(outDir, { recursive: true, force: true }));

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(outDir, join(entry.parentPath, entry.name)))
    .sort();
}

it("builds the files the shell embeds, nothing inline or external", { timeout: 60_000 }, async () => {
  await build({ root: fileURLToPath(new URL("..", import.meta.url)), logLevel: "silent", build: { outDir, emptyOutDir: true } });

  const files = filesUnder(outDir);
  const assets = files.filter((f) => f.startsWith("assets/"));
  expect(files).toHaveLength(assets.length + 2);
  expect(assets.every((f) => /^assets\/[\w-]+\.(js|css)$/.test(f))).toBe(true);
  for (const view of ["MainRoot", "Overlay"]) {
    expect(assets.some((f) => new RegExp(`^assets/${view}-[\\w-]+\\.js$`).test(f))).toBe(true);
  }
  const script = files.find((f) => /^assets\/index-[\w-]+\.js$/.test(f));
  const style = files.find((f) => /^assets\/index-[\w-]+\.css$/.test(f));
  expect(script).toBeDefined();
  expect(style).toBeDefined();
  expect(files).toEqual(expect.arrayContaining(["index.html", "logo.svg"]));

  const page = readFileSync(join(outDir, "index.html"), "utf8");
  const tags = page.match(/<(script|link)\b[^>]*>/g) ?? [];
  expect(tags).toHaveLength(3);
  expect(page).toContain(`<script type="module" crossorigin src="/${script}"></script>`);
  expect(page).toMatch(new RegExp(`<link rel="stylesheet" crossorigin href="/${style}">`));
  expect(page).toContain('<link rel="icon" type="image/svg+xml" href="/logo.svg" />');
  expect(page).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  expect(page).not.toMatch(/<style|\sstyle=|\son\w+=|data:|https?:/i);

  for (const sheet of assets.filter((f) => f.endsWith(".css"))) {
    expect(readFileSync(join(outDir, sheet), "utf8")).not.toMatch(/url\(|@import/);
  }
});
