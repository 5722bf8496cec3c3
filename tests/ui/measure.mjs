// Measures the pages: served and compressed sizes, the settings page's load event in headless
// Chromium from the bridge, and a 5,000-word vocabulary's sort and keystroke filter.
//   node tests/ui/measure.mjs [BUILD_DIR]
// Prints figures; it asserts nothing (the budgets are printed beside them).
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

// The support module reads the build folder when it loads.
if (process.argv[2]) process.env.KESTROVA_BUILD_DIR = path.resolve(process.argv[2]);
const { launchBrowser, openPage, repoRoot, waitForSettingsPage } = await import("./support.mjs");

// Served-size budgets of each page's files, by the name before the hash.
const BUDGETS = { "index.html": 26068, main_js: 36158, main_css: 20528, "hud.html": 714, hud_js: 530, hud_css: 1672, event_js: 3261 };
const RUNS = 15;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const budgetKey = (file) => file.replace(/-[A-Za-z0-9_-]+\.(js|css)$/, "_$1");

async function measureSizes() {
  const outdir = await mkdtemp(path.join(os.tmpdir(), "kestrova-pages-"));
  try {
    execFileSync(process.execPath, [path.join(repoRoot, "ui/build.mjs"), "--outdir", outdir]);
    const files = [
      ...(await readdir(outdir)).filter((f) => f.endsWith(".html")),
      ...(await readdir(path.join(outdir, "assets"))).map((f) => `assets/${f}`),
    ];
    let served = 0;
    let stored = 0;
    console.log("file                               served   budget   brotli");
    for (const file of files) {
      const bytes = await readFile(path.join(outdir, file));
      const compressed = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
      served += bytes.length;
      stored += compressed;
      const budget = BUDGETS[budgetKey(path.basename(file))] ?? "-";
      console.log(`${file.padEnd(34)} ${String(bytes.length).padStart(6)}   ${String(budget).padStart(6)}   ${String(compressed).padStart(6)}`);
    }
    console.log(`all pages: ${served} bytes served, ${stored} stored (${((100 * stored) / served).toFixed(1)} %)`);
  } finally {
    await rm(outdir, { recursive: true, force: true });
  }
}

async function measureLoad(browser) {
  const session = await openPage(browser);
  try {
    await waitForSettingsPage(session.page);
    const loads = [];
    for (let run = 0; run < RUNS; run++) {
      await session.page.reload({ waitUntil: "load" });
      loads.push(await session.page.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventStart));
    }
    console.log(`settings page load event: median ${median(loads).toFixed(1)} ms, best ${Math.min(...loads).toFixed(1)} ms over ${RUNS} reloads (budget 150 ms)`);
  } finally {
    await session.close();
  }
}

// Times one synchronous redraw, layout included, inside the page.
function timeRedraw(page, action) {
  return page.evaluate((kind) => {
    const search = document.getElementById("word-search");
    const sort = document.getElementById("word-sort");
    const list = document.getElementById("vocabulary-words-list");
    const started = performance.now();
    if (kind.startsWith("sort")) {
      sort.value = kind === "sort-az" ? "az" : "newest";
      sort.dispatchEvent(new Event("change"));
    } else {
      search.value = kind.slice("type:".length);
      search.dispatchEvent(new Event("input"));
    }
    void list.getBoundingClientRect().height;
    return performance.now() - started;
  }, action);
}

async function measureVocabulary(browser) {
  const words = Array.from({ length: 5000 }, (_, i) => `Wört${(i * 7919) % 5000} ${["alpha", "Beta", "gamma"][i % 3]}`);
  const seed = async (bridge) => {
    const reply = await bridge.invoke("add_vocab_words", { text: words.join("\n") });
    if (!reply.ok) throw new Error(reply.error);
  };
  const session = await openPage(browser, "index.html", {}, (page, bridge) => seed(bridge));
  try {
    await waitForSettingsPage(session.page);
    await session.page.click('[data-section="vocabulary"]');
    const sorts = [];
    const filters = [];
    for (let run = 0; run < RUNS; run++) {
      sorts.push(await timeRedraw(session.page, "sort-az"));
      sorts.push(await timeRedraw(session.page, "sort-newest"));
      filters.push(await timeRedraw(session.page, "type:w"));
      filters.push(await timeRedraw(session.page, "type:wö"));
      filters.push(await timeRedraw(session.page, "type:"));
    }
    console.log(`vocabulary of ${words.length} words: sort median ${median(sorts).toFixed(1)} ms (worst ${Math.max(...sorts).toFixed(1)}), keystroke filter median ${median(filters).toFixed(1)} ms (worst ${Math.max(...filters).toFixed(1)}) (budget 16 ms)`);
  } finally {
    await session.close();
  }
}

await measureSizes();
const browser = await launchBrowser();
try {
  await measureLoad(browser);
  await measureVocabulary(browser);
} finally {
  await browser.close();
}
