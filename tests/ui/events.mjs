// Sending core events to a page through the bridge, and knowing when the page has had them.
import assert from "node:assert/strict";
import { DEADLINE_MS } from "./support.mjs";

// The test listens to a marker event through the page's own bindings module. The events go down
// one stream in order, so once the marker arrived every event before it was handled.
export async function listenForMarker(page) {
  await page.evaluate(async () => {
    const { listen } = await import(document.querySelector("link[rel=modulepreload]").href);
    window.__markers = 0;
    await listen("kestrova-test-marker", () => (window.__markers += 1));
  });
}

export async function deliverEvents(session, events) {
  const markers = await session.page.evaluate(() => window.__markers);
  for (const { event, payload } of [...events, { event: "kestrova-test-marker", payload: null }]) {
    const reply = await session.bridge.invoke("plugin:event|emit", { event, payload });
    assert.equal(reply.ok, true, JSON.stringify(reply));
  }
  await session.page.waitForFunction((seen) => window.__markers > seen, markers, { timeout: DEADLINE_MS });
}

// Resolves once the page's listen calls for `events` have been answered by the bridge.
export function answeredListens(page, events) {
  const waiting = new Set(events);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no listen answer for ${[...waiting]}`)), DEADLINE_MS);
    page.on("requestfinished", (request) => {
      const call = request.url().includes("/invoke") ? JSON.parse(request.postData() ?? "{}") : {};
      if (call.cmd === "plugin:event|listen") waiting.delete(call.args.event);
      if (waiting.size === 0) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
}
