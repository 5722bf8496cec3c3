// The page build: what it writes, and that the pages load only their own files, with no inline
// script or handler.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { repoRoot } from "./support.mjs";

let outdir;
before(async () => {
  outdir = await mkdtemp(path.join(os.tmpdir(), "kestrova-build-"));
  execFileSync(process.execPath, [path.join(repoRoot, "ui/build.mjs"), "--outdir", outdir]);
});
after(() => rm(outdir, { recursive: true, force: true }));

const read = (served) => readFile(path.join(outdir, served), "utf8");

test("the manifest lists every file written, and only those", async () => {
  const manifest = (await read("manifest.txt")).trim().split("\n");
  const written = [
    ...(await readdir(outdir)).filter((f) => f.endsWith(".html")).map((f) => `/${f}`),
    ...(await readdir(path.join(outdir, "assets"))).map((f) => `/assets/${f}`),
  ];
  assert.deepEqual([...manifest].sort(), written.sort());
  for (const served of manifest) assert.match(served, /^\/(index|hud)\.html$|^\/assets\/(main|hud|event)-[A-Za-z0-9_-]+\.(js|css)$/);
});

for (const [page, entry] of [["index.html", "main"], ["hud.html", "hud"]]) {
  test(`${page} links its hashed script and stylesheet and preloads the shared bindings`, async () => {
    const html = await read(page);
    const manifest = (await read("manifest.txt")).trim().split("\n");
    const linked = [...html.matchAll(/(?:src|href)="(\/[^"]*)"/g)].map((m) => m[1]);
    const expected = manifest.filter((served) => new RegExp(`^/assets/(${entry}|event)-`).test(served));
    assert.deepEqual(linked.sort(), expected.sort());
    assert.match(html, /<link rel="modulepreload" href="\/assets\/event-/);
    assert.match(html, /<script type="module" src="\/assets\/[^"]+\.js"><\/script>/);
    // No inline script and no inline event handler anywhere in the markup.
    assert.doesNotMatch(html, /<script(?![^>]*\ssrc=)[^>]*>/);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i);

    const script = await read(expected.find((served) => served.startsWith(`/assets/${entry}-`) && served.endsWith(".js")));
    const imports = [...new Set([...script.matchAll(/from"\.\/([^"]+)"/g)].map((m) => `/assets/${m[1]}`))];
    assert.deepEqual(imports, manifest.filter((served) => served.startsWith("/assets/event-")));
  });
}

test("no script builds markup from text or evaluates code", async () => {
  const manifest = (await read("manifest.txt")).trim().split("\n");
  for (const served of manifest.filter((s) => s.endsWith(".js"))) {
    const script = await read(served);
    assert.doesNotMatch(script, /\.(innerHTML|outerHTML)\s*=|insertAdjacentHTML|document\.write|\beval\(|new Function\(/, served);
  }
});
