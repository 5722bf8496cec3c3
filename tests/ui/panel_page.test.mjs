// The listening panel page: its state classes for each event sequence, the look of each state
// (colours, motion, reduced motion) and the pointer being ignored.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { answeredListens, deliverEvents, listenForMarker } from "./events.mjs";
import { launchBrowser, openPage, screenshot } from "./support.mjs";

const ENDING = { event: "recording-ending", payload: 30 };
const status = (payload) => ({ event: "recording-status", payload });

// Each sequence of events and the classes the pill is left with.
const SEQUENCES = [
  { name: "idle at load", events: [], classes: [] },
  { name: "listening", events: [status("recording…")], classes: ["is-listening"] },
  { name: "transcribing", events: [status("recording…"), status("transcribing…")], classes: ["is-processing"] },
  { name: "formatting", events: [status("recording…"), status("formatting…")], classes: ["is-processing"] },
  { name: "warned while listening", events: [status("recording…"), ENDING], classes: ["is-ending", "is-listening"] },
  {
    name: "processing after a warning keeps the glow",
    events: [status("recording…"), ENDING, status("transcribing…")],
    classes: ["is-ending", "is-processing"],
  },
  {
    name: "a new recording clears the warning",
    events: [status("recording…"), ENDING, status("transcribing…"), status("recording…")],
    classes: ["is-listening"],
  },
  { name: "warning while processing", events: [status("transcribing…"), ENDING], classes: ["is-ending", "is-processing"] },
  { name: "done and errors change nothing", events: [status("recording…"), status("done"), status("idle")], classes: ["is-listening"] },
  {
    name: "payloads that are not texts are ignored",
    events: [status("recording…"), status(42), status({ status: "transcribing…" }), status(null)],
    classes: ["is-listening"],
  },
  { name: "the ending payload is not read", events: [status("recording…"), { event: "recording-ending", payload: "x" }], classes: ["is-ending", "is-listening"] },
];

// What each final state looks like: bar colour, bar motion and the pill's own animation.
const LOOKS = [
  { classes: [], bar: "rgb(91, 101, 119)", animation: "none", duration: "0s", pill: "none" },
  { classes: ["is-listening"], bar: "rgb(185, 242, 124)", animation: "bar-pulse", duration: "0.95s", pill: "none" },
  { classes: ["is-ending", "is-listening"], bar: "rgb(255, 138, 43)", animation: "bar-pulse", duration: "0.5s", pill: "ending-glow" },
  { classes: ["is-processing"], bar: "rgb(121, 185, 255)", animation: "bar-pulse", duration: "0.6s", pill: "none" },
  { classes: ["is-ending", "is-processing"], bar: "rgb(121, 185, 255)", animation: "bar-pulse", duration: "0.6s", pill: "ending-glow" },
];

const lookOf = (classes) => LOOKS.find((look) => look.classes.join() === [...classes].sort().join());

async function computedLook(page) {
  return page.evaluate(() => {
    const pill = document.querySelector(".hud-pill");
    const bars = [...pill.querySelectorAll(".bars span")].map((bar) => getComputedStyle(bar));
    return {
      bar: bars[0].backgroundColor,
      animation: bars[0].animationName,
      duration: bars[0].animationDuration,
      delays: bars.map((bar) => bar.animationDelay),
      transforms: bars.map((bar) => bar.transform),
      pill: getComputedStyle(pill).animationName,
      bodyPointer: getComputedStyle(document.body).pointerEvents,
      pillPointer: getComputedStyle(pill).pointerEvents,
    };
  });
}

async function openPanel(browser, reducedMotion) {
  let listening;
  const session = await openPage(browser, "hud.html", {}, async (page) => {
    await page.setViewportSize({ width: 220, height: 64 });
    await page.emulateMedia({ reducedMotion });
    listening = answeredListens(page, ["recording-status", "recording-ending"]);
  });
  await listening;
  await listenForMarker(session.page);
  return session;
}

for (const reducedMotion of ["no-preference", "reduce"]) {
  describe(`listening panel (${reducedMotion} motion)`, () => {
    let browser;
    before(async () => (browser = await launchBrowser()));
    after(() => browser.close());

    for (const sequence of SEQUENCES) {
      test(sequence.name, async () => {
        const session = await openPanel(browser, reducedMotion);
        try {
          await deliverEvents(session, sequence.events);
          const expected = ["hud-pill", ...sequence.classes].join(" ");
          const classes = await session.page.evaluate(() => [...document.querySelector(".hud-pill").classList]);
          assert.deepEqual(["hud-pill", ...classes.filter((c) => c !== "hud-pill").sort()].join(" "), expected);

          const look = lookOf(sequence.classes);
          const shown = await computedLook(session.page);
          assert.equal(shown.bar, look.bar, "bar colour");
          assert.equal(shown.pill, look.pill, "pill animation");
          assert.equal(shown.bodyPointer, "none");
          assert.equal(shown.pillPointer, "none");
          if (reducedMotion === "reduce") {
            assert.equal(shown.animation, "none", "bars still with reduced motion");
            for (const transform of shown.transforms) assert.equal(transform, "matrix(1, 0, 0, 0.7, 0, 0)");
          } else {
            assert.equal(shown.animation, look.animation, "bar animation");
            assert.equal(shown.duration, look.duration, "bar cycle");
            if (look.animation !== "none") assert.deepEqual(shown.delays, ["0s", "0.12s", "0.24s", "0.12s", "0s"]);
            await screenshot(session.page, `panel-${sequence.name.replaceAll(" ", "-")}`, { omitBackground: true });
          }
          assert.deepEqual(session.failures, []);
        } finally {
          await session.close();
        }
      });
    }
  });
}
