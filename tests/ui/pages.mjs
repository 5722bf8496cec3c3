// Driving the settings page the way a user does.
import assert from "node:assert/strict";
import { DEADLINE_MS, openPage, waitForSettingsPage } from "./support.mjs";

// Opens the settings page on a fresh core; `seed(bridge)` runs before the page loads.
// `bridgeArgs` go to the bridge (its fake shortcut route, for one).
export async function openSettings(browser, { routes = {}, seed, beforeLoad, bridgeArgs = [] } = {}) {
  const session = await openPage(browser, "index.html", routes, async (page, bridge) => {
    if (seed) await seed(bridge);
    if (beforeLoad) await beforeLoad(page, bridge);
  }, bridgeArgs);
  await waitForSettingsPage(session.page);
  return session;
}

// Runs `body(session)` on a fresh page and core, closing both however it ends; a script error
// on the page fails the test.
export async function withSettings(browser, options, body) {
  const session = await openSettings(browser, options);
  try {
    await body(session);
    assert.deepEqual(session.failures.map(String), []);
  } finally {
    await session.close();
  }
}

export const showSection = (page, name) => page.click(`#side-nav [data-section="${name}"]`);
export const showSubTab = (page, name) => page.click(`[data-tab="${name}"]`);

// From now on the page's `cmd` calls are refused with `sentence`, as the core refuses; every other
// call goes through to the bridge.
export function refuseCommand(page, cmd, sentence) {
  return page.route(/\/invoke\?/, (route) => {
    const call = JSON.parse(route.request().postData() ?? "{}");
    if (call.cmd !== cmd) return route.fallback();
    const reply = { id: call.id, ok: false, error: sentence };
    return route.fulfill({ contentType: "application/json", body: JSON.stringify(reply) });
  });
}

// A bridge call that must succeed; returns its value.
export async function core(bridge, cmd, args = {}) {
  const reply = await bridge.invoke(cmd, args);
  assert.equal(reply.ok, true, `${cmd} failed: ${JSON.stringify(reply)}`);
  return reply.value;
}

// A bridge call that must be refused; returns the core's sentence.
export async function refusal(bridge, cmd, args = {}) {
  const reply = await bridge.invoke(cmd, args);
  assert.equal(reply.ok, false, `${cmd} should be refused: ${JSON.stringify(reply)}`);
  return reply.error;
}

// The commands the page sends, in order, each with the commands still unanswered when it left.
export function recordCalls(page) {
  const calls = [];
  const inFlight = new Map();
  page.on("request", (request) => {
    if (!request.url().includes("/invoke")) return;
    const call = JSON.parse(request.postData());
    calls.push({ cmd: call.cmd, args: call.args, pending: [...inFlight.values()] });
    inFlight.set(request, call.cmd);
  });
  const settle = (request) => inFlight.delete(request);
  page.on("requestfinished", settle);
  page.on("requestfailed", settle);
  return calls;
}

// Does `action`, waits until the page's `cmd` call has been answered and returns the answer
// ({id, ok, value} or {id, ok, error}).
export async function afterCall(page, cmd, action) {
  const answered = page.waitForResponse(
    (response) => response.url().includes("/invoke") && JSON.parse(response.request().postData()).cmd === cmd,
    { timeout: DEADLINE_MS },
  );
  await action();
  return (await answered).json();
}

// Waits for a condition on the test's side (requests seen, files written) up to the deadline.
export async function eventually(condition, what) {
  const deadline = Date.now() + DEADLINE_MS;
  while (!(await condition())) {
    if (Date.now() > deadline) assert.fail(`never happened: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
