// Builds the two pages into DIR: index.html, hud.html, assets/<name>-<hash>.js|css
// and manifest.txt (one served path per line).
//   node ui/build.mjs --outdir DIR
import { readFile, writeFile, mkdir, rm } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const uiDir = path.dirname(fileURLToPath(import.meta.url));

function outdirFromArgs(argv) {
  const at = argv.indexOf("--outdir");
  if (at < 0 || !argv[at + 1]) {
    console.error("usage: node ui/build.mjs --outdir DIR");
    process.exit(2);
  }
  return path.resolve(argv[at + 1]);
}

const common = {
  bundle: true,
  format: "esm",
  target: ["es2022"],
  minify: true,
  legalComments: "none",
  charset: "utf8",
  entryNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  write: true,
  metafile: true,
  logLevel: "warning",
};

// The bindings are their own asset so both pages share one copy.
async function buildBindings(assetsDir) {
  const result = await esbuild.build({
    ...common,
    entryPoints: { event: path.join(uiDir, "src/bindings.js") },
    outdir: assetsDir,
  });
  return path.basename(Object.keys(result.metafile.outputs)[0]);
}

function bindingsAsExternal(bindingsFile) {
  return {
    name: "shared-bindings",
    setup(build) {
      build.onResolve({ filter: /(^|\/)bindings\.js$/ }, () => ({
        path: `./${bindingsFile}`,
        external: true,
      }));
    },
  };
}

// Returns { main: {js, css}, hud: {js, css} } with the written file names.
async function buildPages(assetsDir, bindingsFile) {
  const result = await esbuild.build({
    ...common,
    entryPoints: {
      main: path.join(uiDir, "src/main.js"),
      hud: path.join(uiDir, "src/hud.js"),
    },
    outdir: assetsDir,
    plugins: [bindingsAsExternal(bindingsFile)],
  });
  const pages = {};
  for (const [file, output] of Object.entries(result.metafile.outputs)) {
    if (!output.entryPoint) continue;
    const name = path.basename(output.entryPoint, ".js");
    pages[name] = { js: path.basename(file), css: output.cssBundle && path.basename(output.cssBundle) };
  }
  return pages;
}

// Only whitespace that spans lines goes; spaces inside a line of text stay.
function collapseWhitespace(html) {
  return html.replace(/>\s*\n\s*</g, "><").trim() + "\n";
}

// `page` is the HTML file's name, `entry` the name of its script and stylesheet in src/.
async function writePage(outdir, page, entry, assets, bindingsFile) {
  let html = await readFile(path.join(uiDir, `${page}.html`), "utf8");
  const source = (ext) => `./src/${entry}.${ext}`;
  if (!html.includes(source("css")) || !html.includes(source("js"))) {
    throw new Error(`${page}.html does not link ${source("css")} and ${source("js")}`);
  }
  html = html
    .replace(source("css"), `/assets/${assets.css}`)
    .replace(
      `<script type="module" src="${source("js")}"></script>`,
      `<link rel="modulepreload" href="/assets/${bindingsFile}" />` +
        `<script type="module" src="/assets/${assets.js}"></script>`,
    );
  await writeFile(path.join(outdir, `${page}.html`), collapseWhitespace(html));
}

async function main() {
  const outdir = outdirFromArgs(process.argv.slice(2));
  const assetsDir = path.join(outdir, "assets");
  await rm(assetsDir, { recursive: true, force: true });
  await mkdir(assetsDir, { recursive: true });

  const bindingsFile = await buildBindings(assetsDir);
  const pages = await buildPages(assetsDir, bindingsFile);
  await writePage(outdir, "index", "main", pages.main, bindingsFile);
  await writePage(outdir, "hud", "hud", pages.hud, bindingsFile);

  const served = [
    "/index.html",
    `/assets/${pages.main.js}`,
    `/assets/${pages.main.css}`,
    "/hud.html",
    `/assets/${pages.hud.js}`,
    `/assets/${pages.hud.css}`,
    `/assets/${bindingsFile}`,
  ];
  await writeFile(path.join(outdir, "manifest.txt"), served.join("\n") + "\n");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
