// Waiting assertions for the page: each polls the page until the state holds or the deadline
// passes, then fails with what the page showed.
import assert from "node:assert/strict";
import { DEADLINE_MS } from "./support.mjs";

async function waitFor(page, check, args, describe) {
  try {
    await page.waitForFunction(check, args, { timeout: DEADLINE_MS, polling: 50 });
  } catch (error) {
    if (!/Timeout/i.test(String(error))) throw error;
    assert.fail(`${describe}; the page showed ${JSON.stringify(await page.evaluate(describeState, args))}`);
  }
}

function describeState([selector]) {
  const node = document.querySelector(selector);
  return node ? { text: node.textContent, hidden: node.hidden, className: node.className } : null;
}

export const textOf = (page, selector) =>
  page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

export function expectText(page, selector, expected) {
  return waitFor(
    page,
    ([s, e]) => {
      const node = document.querySelector(s);
      return node?.textContent === e;
    },
    [selector, expected],
    `${selector} should show ${JSON.stringify(expected)}`,
  );
}

export function expectHidden(page, selector) {
  return waitFor(
    page,
    ([s]) => document.querySelector(s)?.closest("[hidden]") != null,
    [selector],
    `${selector} should be hidden`,
  );
}

export function expectVisible(page, selector) {
  return waitFor(
    page,
    ([s]) => {
      const node = document.querySelector(s);
      return node && node.closest("[hidden]") == null;
    },
    [selector],
    `${selector} should be visible`,
  );
}

// The texts of the elements matching `selector`, in page order, once they equal `expected`.
export function expectTexts(page, selector, expected) {
  return waitFor(
    page,
    ([s, e]) => JSON.stringify([...document.querySelectorAll(s)].map((n) => n.textContent)) === JSON.stringify(e),
    [selector, expected],
    `${selector} should list ${JSON.stringify(expected)}`,
  );
}
