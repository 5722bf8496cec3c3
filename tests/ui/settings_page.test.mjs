// The settings page's frame, Home and AI & API against the real core behind the test bridge.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectHidden, expectText, expectTexts, expectVisible, textOf } from "./expect.mjs";
import {
  afterCall, core, eventually, recordCalls, refusal, refuseCommand, showSection, showSubTab, withSettings,
} from "./pages.mjs";
import { json, launchBrowser, screenshot, waitForSettingsPage } from "./support.mjs";
import { deliverEvents, listenForMarker } from "./events.mjs";
import { boxesOf, contrastRatio, textBoxOf } from "./look.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

// Each start-up step, in order; a step of two commands sends both together.
const START_STEPS = [
  ["get_provider"],
  ["get_cleanup_mode"],
  ["get_groq_stt_mode"],
  ["get_result_display"],
  ["get_api_health"],
  ["get_active_hotkey"],
  ["api_key_status"],
  ["plugin:autostart|is_enabled"],
  ["get_snippets"],
  ["get_templates", "get_active_template"],
  ["get_vocabulary", "vocabulary_reach"],
];

describe("page start", () => {
  test("reads each setting only after the previous read has answered", async () => {
    let calls;
    await withSettings(browser, { beforeLoad: (page) => (calls = recordCalls(page)) }, async () => {
      // Only the start's reads: on a slow machine the version line's timer may fire meanwhile.
      const startCommands = new Set(START_STEPS.flat());
      const startCalls = calls.filter((call) => startCommands.has(call.cmd));
      assert.deepEqual(
        startCalls.map((call) => call.cmd),
        START_STEPS.flat(),
      );
      let index = 0;
      for (const step of START_STEPS) {
        for (const cmd of step) {
          const call = startCalls[index++];
          const others = call.pending.filter((pending) => startCommands.has(pending) && !step.includes(pending));
          assert.deepEqual(others, [], `${cmd} was sent while ${others} had not answered`);
        }
      }
    });
  });

  test("shows what the core holds", async () => {
    const seed = async (bridge) => {
      await core(bridge, "set_provider", { provider: "openai" });
      await core(bridge, "set_cleanup_mode", { mode: "polished" });
      await core(bridge, "set_groq_stt_mode", { mode: "fastest" });
      await core(bridge, "set_result_display", { show: false });
      await core(bridge, "save_snippet", { trigger: "sig", expansion: "Kind regards,\nAda" });
      await core(bridge, "save_template", { name: "Clinic Letter", body: "Dear colleague,\n\nThanks." });
      await core(bridge, "set_active_template", { name: "clinic letter" });
      await core(bridge, "add_vocab_word", { word: "Kestrova" });
      await core(bridge, "add_correction", { from: "chess trova", to: "Kestrova" });
    };
    await withSettings(browser, { seed }, async ({ page }) => {
      assert.equal(await page.inputValue("#provider-select"), "openai");
      await expectText(page, "#key-label", "OpenAI API key");
      assert.equal(await page.getAttribute("#api-key-input", "placeholder"), "Paste your OpenAI key here");
      await expectHidden(page, "#groq-engine-setting");
      assert.equal(await page.getAttribute('#cleanup-toggle [data-mode="polished"]', "aria-pressed"), "true");
      assert.equal(await page.getAttribute('#cleanup-toggle [data-mode="exact"]', "aria-pressed"), "false");
      assert.equal(await page.isChecked("#result-display-toggle"), false);
      assert.equal(await page.isChecked("#launch-at-login-toggle"), false);
      assert.equal(await textOf(page, "#key-status"), "OpenAI: no key set");
      for (const list of ["#active-template-select", "#active-template-select-settings"]) {
        assert.equal(await page.inputValue(list), "Clinic Letter");
      }
      await expectTexts(page, "#snippets-list .row-title", ["sig"]);
      await expectTexts(page, "#templates-list .row-title", ["Clinic Letter"]);
      await expectTexts(page, "#vocabulary-words-list .row-title", ["Kestrova"]);
      await expectTexts(page, "#corrections-list .row-title", ["chess trova -> Kestrova"]);
      // The engine shows after switching the list to Groq.
      await showSection(page, "ai");
      await page.selectOption("#provider-select", "groq");
      await expectVisible(page, "#groq-engine-setting");
      assert.equal(await page.getAttribute('[data-engine="fastest"]', "aria-pressed"), "true");
    });
  });

  // The settings the early reads show, as the markup has them and as a seeded core holds them.
  const MARKUP_STATE = {
    provider: "groq", modes: ["exact"], highlighted: ["exact"], engine: ["accurate"], resultDisplay: true,
  };
  const SEEDED_STATE = {
    provider: "openai", modes: ["polished"], highlighted: ["polished"], engine: ["fastest"], resultDisplay: false,
  };
  const seedEarlyReads = async (bridge) => {
    await core(bridge, "set_provider", { provider: "openai" });
    await core(bridge, "set_cleanup_mode", { mode: "polished" });
    await core(bridge, "set_groq_stt_mode", { mode: "fastest" });
    await core(bridge, "set_result_display", { show: false });
  };
  const shownEarlyState = (page) =>
    page.evaluate(() => {
      const segments = (selector, test) =>
        [...document.querySelectorAll(selector)].filter(test).map((s) => s.dataset.mode ?? s.dataset.engine);
      const pressed = (s) => s.getAttribute("aria-pressed") === "true";
      return {
        provider: document.getElementById("provider-select").value,
        modes: segments("#cleanup-toggle [data-mode]", pressed),
        highlighted: segments("#cleanup-toggle [data-mode]", (s) => s.classList.contains("is-active")),
        engine: segments("[data-engine]", pressed),
        resultDisplay: document.getElementById("result-display-toggle").checked,
      };
    });
  const REFUSED_EARLY_READS = [
    { cmd: "get_provider", keeps: ["provider"] },
    { cmd: "get_cleanup_mode", keeps: ["modes", "highlighted"] },
    { cmd: "get_groq_stt_mode", keeps: ["engine"] },
    { cmd: "get_result_display", keeps: ["resultDisplay"] },
  ];

  for (const { cmd, keeps } of REFUSED_EARLY_READS) {
    test(`a refused ${cmd} leaves the markup's state, silently, and the other reads still apply`, async () => {
      const beforeLoad = (page) => refuseCommand(page, cmd, "Kestrova could not read its settings.");
      await withSettings(browser, { seed: seedEarlyReads, beforeLoad }, async ({ page }) => {
        const expected = { ...SEEDED_STATE };
        for (const key of keeps) expected[key] = MARKUP_STATE[key];
        assert.deepEqual(await shownEarlyState(page), expected);
        // The later steps ran too, and nothing was reported.
        await expectText(page, "#key-status", expected.provider === "groq" ? "Groq: no key set" : "OpenAI: no key set");
        assert.equal(await page.isHidden("#settings-error"), true);
      });
    });
  }

  test("shows the version four seconds after load, never before", async () => {
    const sent = [];
    await withSettings(
      browser,
      { beforeLoad: (page) => page.on("request", (r) => r.url().includes("/invoke") && sent.push([Date.now(), r.postData()])) },
      async ({ page }) => {
        const loadedAt = await page.evaluate(() => performance.timeOrigin);
        await expectText(page, "#app-version", "Kestrova v0.4.7");
        const [sentAt] = sent.find(([, body]) => JSON.parse(body).cmd === "plugin:app|version");
        assert.ok(sentAt - loadedAt >= 3900, `version asked ${sentAt - loadedAt} ms after load`);
      },
    );
  });
});

describe("dictation shortcut", () => {
  const chordRoute = (chord, taken) => [
    "--hotkey-chord", chord, ...(taken ? ["--hotkey-taken", taken] : []),
  ];

  test("where the Fn key is in force the block stays hidden and the core refuses a change", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await expectText(page, "#hotkey-label", "Fn");
      await expectHidden(page, "#hotkey-setting");
      assert.equal(
        await refusal(bridge, "set_hotkey", { spec: "Ctrl+Win+Space" }),
        "The dictation shortcut is fixed on this platform.",
      );
    });
  });

  test("shows the chord in force in the hint and the block, and a captured chord becomes it", async () => {
    await withSettings(browser, { bridgeArgs: chordRoute("Ctrl+Win+Space") }, async ({ page, bridge }) => {
      await expectText(page, ".hotkey-hint", "Hold Ctrl+Win+Space anywhere, speak, then release.");
      await expectVisible(page, "#hotkey-setting");
      await expectText(page, "#hotkey-current", "Ctrl+Win+Space");
      const calls = recordCalls(page);
      await page.click("#hotkey-change");
      await expectVisible(page, "#hotkey-capture-note");
      // Modifiers alone are no chord; the first other key ends the capture.
      await page.keyboard.down("Control");
      await page.keyboard.down("Shift");
      await page.keyboard.press("KeyK");
      await page.keyboard.up("Shift");
      await page.keyboard.up("Control");
      await expectText(page, "#hotkey-label", "Ctrl+Shift+KeyK");
      await expectText(page, "#hotkey-current", "Ctrl+Shift+KeyK");
      await expectHidden(page, "#hotkey-capture-note");
      const sent = calls.filter((call) => call.cmd === "set_hotkey");
      assert.deepEqual(sent.map((call) => call.args), [{ spec: "Ctrl+Shift+KeyK" }]);
      assert.equal(await core(bridge, "get_active_hotkey"), "Ctrl+Shift+KeyK");
    });
  });

  test("a chord the desktop refuses shows the sentence on the block's line and the old chord stays", async () => {
    const bridgeArgs = chordRoute("Ctrl+Win+Space", "Ctrl+Alt+KeyD");
    await withSettings(browser, { bridgeArgs }, async ({ page, bridge }) => {
      await expectText(page, "#hotkey-current", "Ctrl+Win+Space");
      await page.click("#hotkey-change");
      await page.keyboard.press("Control+Alt+KeyD");
      await expectText(page, "#hotkey-error", "Another program already uses Ctrl+Alt+KeyD as its shortcut.");
      await expectText(page, "#hotkey-current", "Ctrl+Win+Space");
      await expectText(page, "#hotkey-label", "Ctrl+Win+Space");
      assert.equal(await core(bridge, "get_active_hotkey"), "Ctrl+Win+Space");
      // A chord with no key besides its modifiers is refused by the core, whoever sends it.
      assert.equal(
        await refusal(bridge, "set_hotkey", { spec: "Ctrl+Alt" }),
        "A dictation shortcut needs one key besides Ctrl, Alt, Shift and Win.",
      );
    });
  });
});

describe("navigation", () => {
  const SECTIONS = ["home", "templates", "snippets", "vocabulary", "ai", "backup"];

  test("shows one section at a time and clears the settings error", async () => {
    await withSettings(browser, {}, async ({ page }) => {
      for (const name of SECTIONS) {
        // A refused empty key puts a sentence on the settings error line first.
        await showSection(page, "ai");
        await page.click("#key-save");
        await expectVisible(page, "#settings-error");
        await showSection(page, name);
        const state = await page.evaluate(() => ({
          shown: [...document.querySelectorAll("[data-panel]")].filter((p) => !p.hidden).map((p) => p.dataset.panel),
          current: [...document.querySelectorAll("#side-nav [aria-current=page]")].map((b) => b.dataset.section),
          error: document.getElementById("settings-error").hidden,
        }));
        assert.deepEqual(state, { shown: [name], current: [name], error: true });
        await screenshot(page, `settings-${name}`);
      }
    });
  });
});

describe("failures", () => {
  // Actions the core refuses: the page shows the core's sentence exactly as it came.
  const REFUSALS = [
    {
      name: "saving an empty key",
      act: async (page) => {
        await showSection(page, "ai");
        await page.click("#key-save");
      },
      line: "#settings-error",
      expected: (bridge) => refusal(bridge, "save_api_key", { provider: "groq", key: "" }),
    },
    {
      name: "copying a template removed meanwhile",
      seed: (bridge) => core(bridge, "save_template", { name: "Gone", body: "soon" }),
      act: async (page, bridge) => {
        await core(bridge, "delete_template", { name: "Gone" });
        await showSection(page, "templates");
        await page.click('#templates-list button:text("Copy")');
      },
      line: "#settings-error",
      expected: (bridge) => refusal(bridge, "copy_template", { name: "Gone" }),
    },
    {
      name: "showing a settings file never exported",
      act: async (page) => {
        await showSection(page, "backup");
        await page.click("#show-settings-file");
      },
      line: "#settings-error",
      expected: (bridge) => refusal(bridge, "show_settings_file"),
    },
    {
      name: "pasting settings from an empty clipboard",
      act: async (page) => {
        await showSection(page, "backup");
        await page.click("#paste-settings");
      },
      line: "#settings-error",
      expected: (bridge) => refusal(bridge, "paste_settings"),
    },
  ];

  for (const refused of REFUSALS) {
    test(`${refused.name} shows the core's sentence`, async () => {
      await withSettings(browser, { seed: refused.seed }, async ({ page, bridge }) => {
        await refused.act(page, bridge);
        const sentence = await refused.expected(bridge);
        assert.ok(sentence.length > 0);
        await expectText(page, refused.line, sentence);
      });
    });
  }
});

describe("near-miss offer", () => {
  const HEARD = '<img src=x onerror="window.__ran=1">';
  const TRIGGER = "<b>sig</b>";

  test("shows markup literally, never runs it, and remembers the pair", async () => {
    await withSettings(browser, {}, async (session) => {
      const { page, bridge } = session;
      await listenForMarker(page);
      await deliverEvents(session, [{ event: "snippet-near-miss", payload: { heard: HEARD, trigger: TRIGGER } }]);
      await expectText(
        page,
        "#near-miss-text",
        `Heard "${HEARD}" — did you mean your snippet "${TRIGGER}"? Remember it and Kestrova will fix it from now on.`,
      );
      const planted = await page.evaluate(() => ({
        images: document.querySelectorAll("#near-miss img, #near-miss b").length,
        ran: window.__ran ?? null,
        accented: [...document.querySelectorAll("#near-miss-text strong")].map((s) => s.textContent),
      }));
      assert.deepEqual(planted, { images: 0, ran: null, accented: [`"${HEARD}"`, `"${TRIGGER}"`] });
      await page.locator("#near-miss").scrollIntoViewIfNeeded();
      await screenshot(page, "settings-near-miss");

      await page.click("#near-miss-fix");
      await expectText(page, "#near-miss-fix", "Saved ✓");
      await expectHidden(page, "#near-miss");
      const vocabulary = await core(bridge, "get_vocabulary");
      assert.deepEqual(vocabulary.corrections, [{ from: HEARD, to: TRIGGER }]);
      await expectTexts(page, "#corrections-list .row-title", [`${HEARD} -> ${TRIGGER}`]);
      assert.equal(await page.evaluate(() => window.__ran ?? null), null);
    });
  });

  test("ignores incomplete offers and hides on Ignore", async () => {
    await withSettings(browser, {}, async (session) => {
      const { page } = session;
      await listenForMarker(page);
      await deliverEvents(session, [
        { event: "snippet-near-miss", payload: { heard: "", trigger: "sig" } },
        { event: "snippet-near-miss", payload: "heard sig" },
      ]);
      assert.equal(await page.isHidden("#near-miss"), true);
      await deliverEvents(session, [{ event: "snippet-near-miss", payload: { heard: "sick", trigger: "sig" } }]);
      await expectVisible(page, "#near-miss");
      await page.click("#near-miss-dismiss");
      await expectHidden(page, "#near-miss");
    });
  });
});

describe("recording events", () => {
  test("follow the status, result and error of a dictation started elsewhere", async () => {
    await withSettings(browser, {}, async (session) => {
      const { page } = session;
      await listenForMarker(page);
      const record = "#record-button";
      await deliverEvents(session, [{ event: "recording-status", payload: "recording…" }]);
      await expectText(page, "#status", "recording…");
      assert.equal(await page.isEnabled(record), true);
      await deliverEvents(session, [{ event: "recording-status", payload: "transcribing…" }]);
      assert.equal(await page.isDisabled(record), true);
      assert.equal(await textOf(page, record), "Record");
      await deliverEvents(session, [
        { event: "recording-result", payload: "Hello <b>there</b>" },
        { event: "recording-status", payload: "done" },
      ]);
      await expectText(page, "#result-text", "Hello <b>there</b>");
      await expectText(page, "#status", "done");
      assert.equal(await page.isEnabled(record), true);
      await deliverEvents(session, [
        { event: "recording-result", payload: "" },
        { event: "recording-error", payload: "The microphone went away." },
      ]);
      await expectText(page, "#result-text", "Hello <b>there</b>");
      await expectText(page, "#error-message", "The microphone went away.");
      await expectText(page, "#status", "idle");
    });
  });
});

// Speech services that hear "hello world" and hand the text back cleaned as it was.
const HEARING = {
  "POST /groq/openai/v1/audio/transcriptions": (request, body, response) => json(response, { text: "hello world" }),
  "POST /groq/openai/v1/chat/completions": (request, body, response) =>
    json(response, { choices: [{ message: { role: "assistant", content: "Hello world." } }] }),
};
const GROQ_KEY = "gsk_test_0123456789abcdef";
// The user speaks for a second: the bridge's microphone hears a tone in 100 ms blocks of 1600
// samples, and the recorder wants more than a tenth of a second of it. Waits until the bridge has
// handed a second of it over since the recording started.
const SECOND_OF_SPEECH = 16000;
async function speak(bridge) {
  const before = await bridge.samplesDelivered();
  await eventually(
    async () => (await bridge.samplesDelivered()) - before >= SECOND_OF_SPEECH,
    "a second of speech reached the recorder",
  );
}

describe("record button", () => {
  test("records, stops and shows the latest result", async () => {
    const seed = (bridge) => core(bridge, "save_api_key", { provider: "groq", key: GROQ_KEY });
    await withSettings(browser, { routes: HEARING, seed }, async ({ page, bridge }) => {
      const record = "#record-button";
      await page.click(record);
      await expectText(page, record, "Stop");
      await expectText(page, "#status", "recording…");
      assert.equal(await page.getAttribute(record, "aria-pressed"), "true");
      await expectHidden(page, "#result-panel");
      await screenshot(page, "settings-recording");
      await speak(bridge);
      await page.click(record);
      await expectText(page, "#status", "done");
      await expectVisible(page, "#result-panel");
      await expectText(page, "#result-text", "Hello world.");
      assert.equal(await textOf(page, record), "Record");
      assert.equal(await page.isEnabled(record), true);
      await page.locator("#result-panel").scrollIntoViewIfNeeded();
      await screenshot(page, "settings-result");
    });
  });

  test("a refused key leaves the core's sentence, and the API banner stays dismissed across a reload", async () => {
    const refusing = {
      "POST /groq/openai/v1/audio/transcriptions": (request, body, response) =>
        json(response, { error: { message: "Invalid API Key", code: "invalid_api_key" } }, 401),
    };
    const seed = (bridge) => core(bridge, "save_api_key", { provider: "groq", key: GROQ_KEY });
    await withSettings(browser, { routes: refusing, seed }, async ({ page, bridge }) => {
      await page.click("#record-button");
      await expectText(page, "#status", "recording…");
      await speak(bridge);
      await page.click("#record-button");
      await expectText(page, "#status", "idle");
      await expectText(page, "#error-message", "Your Groq key was not accepted — check it in AI & API.");

      const health = await core(bridge, "get_api_health");
      assert.ok(health.banner, `the core reports no banner: ${JSON.stringify(health)}`);
      await page.reload();
      await waitForSettingsPage(page);
      await expectVisible(page, "#api-banner");
      await expectText(page, "#api-banner-text", health.banner);
      await screenshot(page, "settings-api-banner");
      await page.click("#api-banner-dismiss");
      await expectHidden(page, "#api-banner");
      assert.equal(await page.evaluate(() => localStorage.getItem("kestrova-api-banner-dismissed")), health.banner);

      await page.reload();
      await waitForSettingsPage(page);
      assert.equal(await page.isHidden("#api-banner"), true);
      // Another wording brings it back.
      await page.evaluate(() => localStorage.setItem("kestrova-api-banner-dismissed", "an older warning"));
      await page.reload();
      await waitForSettingsPage(page);
      await expectVisible(page, "#api-banner");
    });
  });
});

describe("AI & API", () => {
  test("saves and removes a key for the provider the list shows", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await showSection(page, "ai");
      await expectText(page, "#key-label", "Groq API key");
      await page.fill("#api-key-input", "gsk_test_0123456789abcdef");
      await afterCall(page, "save_api_key", () => page.click("#key-save"));
      const status = await core(bridge, "api_key_status");
      assert.equal(status.groq_set, true);
      const mask = status.groq_masked ? ` (${status.groq_masked})` : "";
      await expectText(page, "#key-status", `Groq: key saved ✓${mask}`);
      assert.equal(await page.inputValue("#api-key-input"), "");

      await page.selectOption("#provider-select", "openai");
      await expectText(page, "#key-status", "OpenAI: no key set");
      assert.equal(await core(bridge, "get_provider"), "openai");

      await page.selectOption("#provider-select", "groq");
      await expectText(page, "#key-status", `Groq: key saved ✓${mask}`);
      await page.click("#key-clear");
      await expectText(page, "#key-status", "Groq: no key set");
      assert.equal((await core(bridge, "api_key_status")).groq_set, false);
    });
  });

  test("the engine choice reaches the core", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await showSection(page, "ai");
      await afterCall(page, "set_groq_stt_mode", () => page.click('[data-engine="fastest"]'));
      assert.equal(await page.getAttribute('[data-engine="fastest"]', "aria-pressed"), "true");
      assert.equal(await core(bridge, "get_groq_stt_mode"), "fastest");
    });
  });

  test("professional mode on Groq offers OpenAI when its key is set", async () => {
    const NOTE = "Professional mode works best with OpenAI: it holds your whole word list and does not invent words when you pause. ";
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await page.click('#cleanup-toggle [data-mode="professional"]');
      await expectText(page, "#professional-engine-text", `${NOTE}Add an OpenAI key in AI & API. `);
      await expectHidden(page, "#switch-to-openai");
      assert.equal(await core(bridge, "get_cleanup_mode"), "professional");

      await core(bridge, "save_api_key", { provider: "openai", key: "sk-test-0123456789abcdef" });
      await page.click('#cleanup-toggle [data-mode="exact"]');
      await expectHidden(page, "#professional-engine-note");
      await page.click('#cleanup-toggle [data-mode="professional"]');
      await expectText(page, "#professional-engine-text", NOTE);
      await screenshot(page, "settings-professional-note");
      await page.click("#switch-to-openai");
      await expectText(page, "#professional-engine-text", "Dictation is now running on OpenAI. ");
      await expectHidden(page, "#switch-to-openai");
      assert.equal(await page.inputValue("#provider-select"), "openai");
      assert.equal(await core(bridge, "get_provider"), "openai");
    });
  });

  test("launch at login and result display reach the shell and the core", async () => {
    await withSettings(browser, {}, async ({ page, bridge }) => {
      await afterCall(page, "plugin:autostart|enable", () => page.click("#launch-at-login-toggle"));
      assert.equal(await core(bridge, "plugin:autostart|is_enabled"), true);
      await afterCall(page, "set_result_display", () => page.click("#result-display-toggle"));
      assert.equal(await core(bridge, "get_result_display"), false);
      await expectHidden(page, "#result-panel");
    });
  });
});

describe("look", () => {
  const near = (a, b) => Math.abs(a - b) <= 1;

  test("the settings error line is centred like the sections in a wide window", async () => {
    await withSettings(browser, {}, async ({ page }) => {
      await page.setViewportSize({ width: 1600, height: 900 });
      await showSection(page, "ai");
      await page.click("#key-save");
      await expectVisible(page, "#settings-error");
      const [line, section] = await boxesOf(page, ["#settings-error", "#panel-ai"]);
      assert.ok(near(section.width, 720), `the section is ${section.width} px wide`);
      assert.ok(near(line.left, section.left) && near(line.width, section.width),
        `error line ${JSON.stringify(line)}, section ${JSON.stringify(section)}`);
      await screenshot(page, "settings-error-wide");
    });
  });

  test("a near-miss offer low on Home is scrolled into view", async () => {
    await withSettings(browser, {}, async (session) => {
      const { page } = session;
      assert.deepEqual(page.viewportSize(), { width: 980, height: 700 });
      await listenForMarker(page);
      await deliverEvents(session, [{ event: "snippet-near-miss", payload: { heard: "sick", trigger: "sig" } }]);
      const [box] = await boxesOf(page, ["#near-miss"]);
      assert.ok(box.height > 0 && box.top >= 0 && box.bottom <= 700, `the offer is at ${JSON.stringify(box)}`);
      await screenshot(page, "settings-near-miss-in-view");
    });
  });

  test("the guide link keeps its arrow on the line of its last word", async () => {
    await withSettings(browser, {}, async ({ page }) => {
      assert.equal(await textOf(page, "#guide-link"), "Open the user guide →");
      // The default window and the narrowest one, where the navigation is narrowest.
      for (const size of [{ width: 980, height: 700 }, { width: 840, height: 560 }]) {
        await page.setViewportSize(size);
        const word = await textBoxOf(page, "#guide-link", "guide");
        const arrow = await textBoxOf(page, "#guide-link", "→");
        const sameLine = arrow.top < word.bottom && arrow.bottom > word.top && arrow.left > word.right;
        assert.ok(sameLine, `at ${size.width} px: "guide" ${JSON.stringify(word)}, arrow ${JSON.stringify(arrow)}`);
      }
    });
  });

  // Where each control sits: a field beside another, or a button below its fields.
  const PLACES = [
    { section: "home", beside: ["#cleanup-toggle", "#active-template-select"] },
    { section: "snippets", below: "#add-snippet" },
    { section: "vocabulary", tab: "custom-words", beside: ["#word-search", "#word-sort"], below: "#add-word-list" },
    {
      section: "vocabulary", tab: "auto-corrections",
      beside: ["#correction-search", "#correction-sort"], below: "#add-correction",
    },
  ];

  test("fields side by side line up, and a form's button keeps a gap to its fields", async () => {
    await withSettings(browser, {}, async ({ page }) => {
      for (const { section, tab, beside, below } of PLACES) {
        await showSection(page, section);
        if (tab) await showSubTab(page, tab);
        if (beside) {
          const [left, right] = await boxesOf(page, beside);
          assert.ok(near(left.top, right.top) && near(left.bottom, right.bottom),
            `${beside.join(" and ")}: ${JSON.stringify([left, right])}`);
        }
        if (below) {
          const gap = await page.$eval(below, (node) =>
            node.getBoundingClientRect().top - node.previousElementSibling.getBoundingClientRect().bottom);
          assert.ok(gap >= 10, `${below} is ${gap} px below its fields`);
        }
      }
    });
  });

  test("file choosers wear the page's secondary button", async () => {
    await withSettings(browser, {}, async ({ page }) => {
      const { secondary, choosers } = await page.evaluate(() => {
        const look = (style) => ({
          background: style.backgroundColor,
          color: style.color,
          border: style.borderTopColor,
          radius: style.borderTopLeftRadius,
        });
        return {
          secondary: look(getComputedStyle(document.querySelector("button.secondary"))),
          choosers: [...document.querySelectorAll("input[type=file]")].map((input) => ({
            id: input.id, ...look(getComputedStyle(input, "::file-selector-button")),
          })),
        };
      });
      assert.ok(choosers.length > 0);
      for (const { id, ...chooser } of choosers) assert.deepEqual(chooser, secondary, id);
      await showSection(page, "templates");
      await showSubTab(page, "new-template");
      await screenshot(page, "settings-new-template");
    });
  });

  test("every placeholder has a contrast of at least 4.5:1 on its field", async () => {
    await withSettings(browser, {}, async ({ page }) => {
      const fields = await page.$$eval("[placeholder]", (nodes) =>
        nodes.map((node) => ({
          id: node.id,
          placeholder: getComputedStyle(node, "::placeholder").color,
          background: getComputedStyle(node).backgroundColor,
        })),
      );
      assert.ok(fields.length > 0);
      const faint = fields
        .map(({ id, placeholder, background }) => ({ id, ratio: contrastRatio(placeholder, background) }))
        .filter(({ ratio }) => ratio < 4.5);
      assert.deepEqual(faint, []);
    });
  });
});

describe("update offer", () => {
  const manifest = (version) => ({
    version,
    date: "2026-12-01",
    notes: "Faster start",
    url: "https://127.0.0.1:9/never-fetched.tar.gz",
    signature: "untrusted comment: not a real signature\nAAAA\ntrusted comment: version:9.9.9\nAAAA\n",
  });

  test("offers a newer version, reports a failed install, and Later drops it", async () => {
    const routes = { "GET /updates/latest.json": (request, body, response) => json(response, manifest("9.9.9")) };
    await withSettings(browser, { routes }, async ({ page }) => {
      await expectText(page, "#update-text", "Version 9.9.9 is ready — takes under a minute.");
      await expectVisible(page, "#update-banner");
      await screenshot(page, "settings-update-offer");
      await page.click("#update-now");
      await expectText(
        page,
        "#update-text",
        "The update could not be installed — please try again later, or download it from kestrova.app/download.",
      );
      assert.equal(await textOf(page, "#update-now"), "Update now");
      assert.equal(await page.isEnabled("#update-now"), true);
      assert.equal(await page.isEnabled("#update-later"), true);
      await page.click("#update-later");
      await expectHidden(page, "#update-banner");
    });
  });

  // With the page's clock under the test's control: the first check at 4 s, one every 4 hours,
  // one on focus when the last started over an hour ago, and none while an update is pending.
  // Requests are seen in the order the page sent them, so counts are read right after a check
  // whose answer the page has shown.
  test("checks at load, every four hours and on focus after an hour, never while one is pending", async () => {
    let offered = "0.4.7";
    let served = 0;
    const routes = {
      "GET /updates/latest.json": (request, body, response) => {
        served += 1;
        json(response, manifest(offered));
      },
    };
    let calls;
    const beforeLoad = async (page) => {
      await page.clock.install();
      calls = recordCalls(page);
    };
    await withSettings(browser, { routes, beforeLoad }, async ({ page }) => {
      const checksSent = () => calls.filter((call) => call.cmd === "plugin:updater|check").length;
      const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));

      assert.equal(checksSent(), 0);
      assert.equal(await textOf(page, "#app-version"), "");
      await focus(); // no check has started yet: its start time is 0
      await eventually(() => checksSent() === 1, "a check on the first focus");
      await page.clock.runFor(4000);
      await expectText(page, "#app-version", "Kestrova v0.4.7");
      await eventually(() => checksSent() === 2, "the check 4 s after load");
      await focus(); // seconds after the last check: none
      await page.clock.runFor(3_600_001);
      await focus(); // over an hour after it: one
      await eventually(() => served === 3, "the focus check reaching the update server");
      offered = "9.9.9";
      await page.clock.runFor(14_400_000 - 3_604_001); // the 4-hour check
      await expectVisible(page, "#update-banner");
      assert.equal(checksSent(), 4);

      await page.clock.runFor(14_400_000); // pending: the interval skips
      await focus(); // pending: focus skips
      await page.click("#update-later");
      await expectHidden(page, "#update-banner");
      await focus(); // the last check started 4 hours ago and nothing is pending
      await expectVisible(page, "#update-banner");
      assert.equal(checksSent(), 5);
    });
  });
});
