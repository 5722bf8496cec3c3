// Templates (with the template library), Snippets, Vocabulary and Backup with Support, against
// the real core behind the test bridge.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { expectHidden, expectText, expectTexts, expectVisible, textOf } from "./expect.mjs";
import { afterCall, core, showSection, showSubTab, withSettings } from "./pages.mjs";
import { json, launchBrowser, screenshot } from "./support.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

const file = (name, text, mimeType = "text/plain") => ({ name, mimeType, buffer: Buffer.from(text) });
const rowTitles = (list) => `#${list} .row-title`;

describe("snippets", () => {
  test("add, refuse an empty field, and remove", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await showSection(page, "snippets");
      await expectText(page, "#snippets-list .list-empty", "No snippets yet — add one below.");
      await page.fill("#snippet-trigger", "  sig  ");
      await page.click("#add-snippet");
      await expectText(page, "#settings-error", "Enter both a snippet trigger and expansion.");

      await page.fill("#snippet-expansion", "Kind regards,\nAda <ada@example.org>");
      await page.click("#add-snippet");
      await expectTexts(page, rowTitles("snippets-list"), ["sig"]);
      await expectText(page, "#snippets-list .row-line", "Kind regards,\nAda <ada@example.org>");
      assert.deepEqual(await core(bridge, "get_snippets"), [{ trigger: "sig", expansion: "Kind regards,\nAda <ada@example.org>" }]);
      assert.equal(await page.inputValue("#snippet-trigger"), "");
      await screenshot(page, "settings-snippets-list");

      await page.click('[aria-label="Remove snippet sig"]');
      await expectText(page, "#snippets-list .list-empty", "No snippets yet — add one below.");
      assert.deepEqual(await core(bridge, "get_snippets"), []);
    });
  });
});

describe("templates", () => {
  test("import a file, add, copy, choose as active and remove", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await showSection(page, "templates");
      await expectText(page, "#templates-list .list-empty", "No templates yet — choose New template above.");
      await showSubTab(page, "new-template");
      await page.setInputFiles("#template-file", file("Notes.MD", "Dear <b>colleague</b>,\n\nFindings:\n"));
      await page.waitForFunction(() => document.getElementById("template-name").value === "Notes");
      assert.equal(await page.inputValue("#template-body"), "Dear <b>colleague</b>,\n\nFindings:\n");
      await page.click("#add-template");
      await showSubTab(page, "my-templates");
      await expectTexts(page, rowTitles("templates-list"), ["Notes"]);
      assert.deepEqual(await core(bridge, "get_templates"), [{ name: "Notes", body: "Dear <b>colleague</b>,\n\nFindings:" }]);
      assert.equal(await page.inputValue("#template-name"), "");

      const copy = '[aria-label="Copy template Notes to the clipboard"]';
      await page.click(copy);
      await expectText(page, copy, "Copied — Ctrl+V to place");
      await expectText(page, copy, "Copy");

      await page.selectOption("#active-template-select-settings", "Notes");
      // Both lists follow once the templates were read again.
      await page.waitForFunction(() => document.getElementById("active-template-select").value === "Notes");
      assert.equal(await core(bridge, "get_active_template"), "Notes");
      await screenshot(page, "settings-templates-list");

      await page.click('[aria-label="Remove template Notes"]');
      await expectText(page, "#templates-list .list-empty", "No templates yet — choose New template above.");
      assert.deepEqual(await core(bridge, "get_templates"), []);
    });
  });

  test("refuses a template without a body before sending it", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await showSection(page, "templates");
      await showSubTab(page, "new-template");
      await page.fill("#template-name", "Empty");
      await page.fill("#template-body", "   ");
      await page.click("#add-template");
      await expectText(page, "#settings-error", "Enter both a template name and body.");
      assert.deepEqual(await core(bridge, "get_templates"), []);
    });
  });
});

describe("template library", () => {
  const CATALOG = {
    packs: [
      {
        title: "Clinic",
        blurb: "Letters for <i>clinics</i>",
        templates: [
          { name: "Referral", file: "clinic/referral.txt" },
          { name: "Discharge", file: "clinic/discharge.txt" },
        ],
      },
      { title: "Legal", blurb: "Court work", templates: [{ name: "Witness note", file: "legal/witness.txt" }] },
    ],
  };
  const FILES = {
    "clinic/referral.txt": "Dear doctor,\nplease see",
    "clinic/discharge.txt": "Discharged today.",
    "legal/witness.txt": "The witness said",
  };
  const libraryRoutes = {
    "GET /library/catalog.json": (request, body, response) => json(response, CATALOG),
  };
  for (const [name, text] of Object.entries(FILES)) {
    libraryRoutes[`GET /library/files/${name}`] = (request, body, response) =>
      response.writeHead(200, { "Content-Type": "text/plain" }).end(text);
  }

  test("opening the library browses it; packs and selections install", async () => {
    await withSettings(browser, { routes: libraryRoutes }, async ({ page, bridge }) => {
      await showSection(page, "templates");
      await showSubTab(page, "template-library");
      await expectVisible(page, "#library-packs");
      const summaries = await page.$$eval("#library-packs summary", (nodes) => nodes.map((n) => n.textContent));
      assert.deepEqual(summaries, ["Clinic 2 templates", "Legal 1 templates"]);
      await page.click("#library-packs summary >> nth=0");
      await expectText(page, "#library-packs details .note", "Letters for <i>clinics</i>");
      await screenshot(page, "settings-template-library");

      await page.click('button:text("Install selected")');
      await expectText(page, "#library-message", "Tick the templates you want first, then press Install selected.");

      await page.click("#library-packs summary >> nth=1");
      await page.check('#library-packs input[value="legal/witness.txt"]');
      await page.click('button:text("Install selected")');
      // The answer shows and every box is unticked once the templates were read again.
      await page.waitForFunction(() => {
        const line = document.getElementById("library-message");
        return line.textContent !== "" && !line.textContent.startsWith("Tick the") && !document.querySelector("#library-packs input:checked");
      });
      assert.equal(await page.evaluate(() => document.getElementById("library-message").classList.contains("is-warning")), false);

      await page.click('button:text("Install all 2")');
      await expectText(page, "#library-packs details:first-of-type > button", "Installed ✓");
      await expectText(page, "#library-packs details:first-of-type > button", "Install all 2");
      const names = (await core(bridge, "get_templates")).map((t) => t.name).sort();
      assert.deepEqual(names, ["Discharge", "Referral", "Witness note"]);
      await showSubTab(page, "my-templates");
      await expectTexts(page, rowTitles("templates-list"), ["Witness note", "Referral", "Discharge"]);
    });
  });

  test("a library that cannot be read shows the core's sentence", async () => {
    const routes = { "GET /library/catalog.json": (request, body, response) => response.writeHead(500).end("down") };
    await withSettings(browser, { routes }, async ({ page }) => {
      await showSection(page, "templates");
      await showSubTab(page, "template-library");
      await page.waitForFunction(() => {
        const line = document.getElementById("library-message");
        return line.classList.contains("is-warning") && line.textContent.startsWith("The template library returned HTTP 500");
      });
      assert.equal(await page.isHidden("#library-packs"), true);
      assert.equal(await page.isEnabled("#browse-library-button"), true);
    });
  });
});

describe("vocabulary", () => {
  const WORDS = ["item 10", "Banana", "éclair", "apple", "item 2"];

  test("custom words: add, search, sort and remove", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await showSection(page, "vocabulary");
      await expectText(page, "#vocabulary-words-list .list-empty", "No custom words yet — add one below.");
      await page.click("#add-word");
      await expectText(page, "#settings-error", "Enter a custom word.");
      for (const word of WORDS) {
        await page.fill("#vocab-word", word);
        await afterCall(page, "get_vocabulary", () => page.click("#add-word"));
      }
      const list = rowTitles("vocabulary-words-list");
      await expectTexts(page, list, [...WORDS].reverse());
      await page.selectOption("#word-sort", "az");
      await expectTexts(page, list, ["apple", "Banana", "éclair", "item 2", "item 10"]);
      await page.fill("#word-search", "  ITEM ");
      await expectTexts(page, list, ["item 2", "item 10"]);
      await page.fill("#word-search", " zebra ");
      await expectText(page, "#vocabulary-words-list .list-empty", "No matches for “zebra”.");
      await page.fill("#word-search", "");
      await screenshot(page, "settings-vocabulary-words");

      await page.click('[aria-label="Remove custom word Banana"]');
      await expectTexts(page, list, ["apple", "éclair", "item 2", "item 10"]);
      assert.deepEqual((await core(bridge, "get_vocabulary")).words, ["item 10", "éclair", "apple", "item 2"]);
    });
  });

  test("auto-corrections: add, search, sort and remove", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await showSection(page, "vocabulary");
      await showSubTab(page, "auto-corrections");
      await page.fill("#correction-from", "chess trova");
      await page.click("#add-correction");
      await expectText(page, "#settings-error", "Enter both the heard text and its replacement.");
      const pairs = [["chess trova", "Kestrova"], ["Ada love lace", "Ada Lovelace"], ["bee", "B"]];
      for (const [from, to] of pairs) {
        await page.fill("#correction-from", from);
        await page.fill("#correction-to", to);
        await afterCall(page, "get_vocabulary", () => page.click("#add-correction"));
      }
      const list = rowTitles("corrections-list");
      await expectTexts(page, list, ["bee -> B", "Ada love lace -> Ada Lovelace", "chess trova -> Kestrova"]);
      await page.selectOption("#correction-sort", "az");
      await expectTexts(page, list, ["Ada love lace -> Ada Lovelace", "bee -> B", "chess trova -> Kestrova"]);
      // The replacement is searched as well as the heard text.
      await page.fill("#correction-search", "kestrova");
      await expectTexts(page, list, ["chess trova -> Kestrova"]);
      await page.fill("#correction-search", "nothing like it");
      await expectText(page, "#corrections-list .list-empty", "No matches for “nothing like it”.");
      await page.fill("#correction-search", "");
      await screenshot(page, "settings-vocabulary-corrections");
      await page.click('[aria-label="Remove auto-correction bee"]');
      await expectTexts(page, list, ["Ada love lace -> Ada Lovelace", "chess trova -> Kestrova"]);
      assert.deepEqual((await core(bridge, "get_vocabulary")).corrections.map((c) => c.from), ["chess trova", "Ada love lace"]);
    });
  });

  // The bulk import's summary for each reply of the core.
  const IMPORTS = [
    {
      name: "two new words among ten",
      seed: Array.from({ length: 10 }, (_, i) => `seed${i}`),
      text: "alpha, beta",
      summary: "Added 2: alpha, beta. You now have 12 words, and all of them are sent to the speech engine.",
    },
    {
      name: "seven new words",
      seed: [],
      text: "one\ntwo\nthree\nfour\nfive\nsix\nseven",
      summary: "Added 7. You now have 7 words, and all of them are sent to the speech engine.",
    },
    {
      name: "one duplicate and one skipped piece",
      seed: ["alpha"],
      text: 'ALPHA; "gamma"\t---, delta',
      summary: "Added 2. 1 was already there, 1 was skipped. You now have 3 words, and all of them are sent to the speech engine.",
    },
    {
      name: "two duplicates and two skipped pieces",
      seed: ["a1", "b1"],
      text: "A1, b1, !!, ??, c1",
      summary: "Added 1. 2 were already there, 2 were skipped. You now have 3 words, and all of them are sent to the speech engine.",
    },
    {
      name: "a single word",
      seed: [],
      text: '"Kestrova"',
      summary: "Added 1: Kestrova. You now have 1 word, and all of them are sent to the speech engine.",
    },
  ];

  for (const entry of IMPORTS) {
    test(`bulk import summary: ${entry.name}`, async () => {
      const seed = async (bridge) => {
        for (const word of entry.seed) await core(bridge, "add_vocab_word", { word });
      };
      await withSettings(browser, { seed }, async ({ page }) => {
        await showSection(page, "vocabulary");
        await page.fill("#vocab-list-text", entry.text);
        await page.click("#add-word-list");
        await expectText(page, "#word-import-message", entry.summary);
        assert.equal(await page.inputValue("#vocab-list-text"), "");
      });
    });
  }

  test("bulk import from a file, and the nothing-to-add check", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await showSection(page, "vocabulary");
      await page.fill("#vocab-list-text", " \n\t  ");
      await page.click("#add-word-list");
      await expectText(page, "#word-import-message", "Add at least one word or phrase first.");
      await page.setInputFiles("#word-file", file("words.csv", "north,south\r\neast"));
      await expectText(page, "#word-import-message", "Added 3: north, south, east. You now have 3 words, and all of them are sent to the speech engine.");
      assert.equal(await page.inputValue("#word-file"), "");
      assert.deepEqual((await core(bridge, "get_vocabulary")).words, ["north", "south", "east"]);
    });
  });

  test("the reach line follows the core's count for each provider", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await showSection(page, "vocabulary");
      await expectText(page, "#vocabulary-reach", "0 of 0 words are sent to the speech engine.");
      // Enough long words that the speech hint cannot hold them all.
      const many = Array.from({ length: 400 }, (_, i) => `Longwordnumber${i}`).join("\n");
      await page.fill("#vocab-list-text", many);
      await afterCall(page, "vocabulary_reach", () => page.click("#add-word-list"));
      const groq = await core(bridge, "vocabulary_reach");
      assert.ok(groq.heard < groq.saved, JSON.stringify(groq));
      await expectText(
        page,
        "#word-import-message",
        `Added 400. You now have 400 words; ${groq.heard} of them are sent to the speech engine, and the rest are still used to correct spelling.`,
      );
      const first = `${groq.heard} of ${groq.saved} words are sent to the speech engine.`;
      const rest = " The rest are still saved, and still used to correct spelling after listening.";
      await expectText(page, "#vocabulary-reach", `${first}${rest} OpenAI's engine can use all of them.`);

      await showSection(page, "ai");
      await afterCall(page, "vocabulary_reach", async () => {
        await page.selectOption("#provider-select", "openai");
        await showSection(page, "vocabulary");
        await page.fill("#vocab-word", "one more");
        await page.click("#add-word");
      });
      const openai = await core(bridge, "vocabulary_reach");
      const line = `${openai.heard} of ${openai.saved} words are sent to the speech engine.`;
      await expectText(page, "#vocabulary-reach", openai.heard < openai.saved ? `${line}${rest}` : line);
    });
  });
});

describe("backup and support", () => {
  const BUNDLE = JSON.stringify({
    kestrova_settings_version: 1,
    templates: [{ name: "Clinic letter", body: "Dear colleague," }],
    snippets: [],
    vocabulary: { words: ["one", "two", "three"], corrections: [] },
    cleanup_mode: "polished",
    provider: "openai",
  });

  test("import a settings file, then export and copy it", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await showSection(page, "backup");
      await page.setInputFiles("#import-settings-file", file("Kestrova-Settings-2026-12-14.json", BUNDLE, "application/json"));
      await expectText(page, "#backup-message", "Imported 1 templates, 0 snippets, 3 vocabulary words, 0 corrections.");
      // The page reads the lists and the preferences again.
      await expectTexts(page, rowTitles("templates-list"), ["Clinic letter"]);
      await expectTexts(page, rowTitles("vocabulary-words-list"), ["three", "two", "one"]);
      await page.waitForFunction(() => document.getElementById("provider-select").value === "openai");
      assert.equal(await page.getAttribute('#cleanup-toggle [data-mode="polished"]', "aria-pressed"), "true");
      await screenshot(page, "settings-backup");

      // The export goes to the home's Downloads folder.
      await page.click("#export-settings");
      await page.waitForFunction(() => document.getElementById("backup-message").textContent.startsWith("Saved to "));
      const saved = (await textOf(page, "#backup-message")).slice("Saved to ".length);
      assert.equal(path.dirname(saved), path.join(bridge.home, "Downloads"));
      const exported = JSON.parse(await readFile(saved, "utf8"));
      assert.equal(exported.kestrova_settings_version, 1);
      assert.deepEqual(exported.templates, [{ name: "Clinic letter", body: "Dear colleague," }]);

      await page.click("#copy-settings");
      await expectText(
        page,
        "#backup-message",
        'Settings copied. Paste them into an email or message to yourself, then press "Paste settings" on the other computer.',
      );
      await page.click("#paste-settings");
      await expectText(page, "#backup-message", "Imported 1 templates, 0 snippets, 3 vocabulary words, 0 corrections.");
      const shown = await afterCall(page, "show_settings_file", () => page.click("#show-settings-file"));
      assert.equal(shown.ok, true, JSON.stringify(shown));
      assert.equal(await page.isHidden("#settings-error"), true);
      assert.equal((await core(bridge, "get_templates")).length, 1);
    });
  });

  test("a file that is not a settings bundle shows the core's sentence in the error colour", async () => {
    await withSettings(browser, {}, async ({ page }) => {
      await showSection(page, "backup");
      await page.setInputFiles("#import-settings-file", file("notes.json", "<script>alert(1)</script>", "application/json"));
      await expectText(page, "#backup-message", "This is not an Kestrova settings file.");
      assert.equal(await page.evaluate(() => document.getElementById("backup-message").classList.contains("is-error")), true);
      assert.equal(await page.isEnabled("#import-settings"), true);
    });
  });

  test("the diagnostic report is copied and sent to the support endpoint", async () => {
    let received = null;
    const routes = {
      "POST /support/report": (request, body, response) => {
        received = JSON.parse(body).report;
        json(response, { accepted: true });
      },
    };
    await withSettings(browser, { routes }, async ({ page }) => {
      await showSection(page, "backup");
      const isError = () => page.evaluate(() => document.getElementById("support-message").classList.contains("is-error"));
      await page.click("#copy-report");
      await expectText(page, "#support-message", "Report copied — paste it into an email to support@kestrova.app.");
      assert.equal(await isError(), false);
      await page.click("#send-report");
      await expectText(
        page,
        "#support-message",
        "Report sent — support can now see what your app saw. Nothing you dictated is included.",
      );
      assert.equal(await isError(), false);
      assert.match(received ?? "", /0\.4\.7/, "the report names the version");
      assert.equal(await page.isEnabled("#send-report"), true);
    });
  });
});
