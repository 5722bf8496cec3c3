// AI & API: provider, Groq engine, the two keys, API health and its banner.
import { invoke } from "./bindings.js";
import { byId, commandFrom, isRecord, isText, settingsError } from "./dom.js";

const KEY_FAILURE = "Kestrova could not update the API key.";
const BANNER_DISMISSED_KEY = "kestrova-api-banner-dismissed";
const PROVIDER_NAMES = { groq: "Groq", openai: "OpenAI" };

const providerSelect = () => byId("provider-select");
export const shownProvider = () => providerSelect().value;
const providerName = (provider) => PROVIDER_NAMES[provider] ?? PROVIDER_NAMES.openai;

// Labels the key field and shows the engine block for the provider the list shows.
export function labelForShownProvider() {
  const name = providerName(shownProvider());
  byId("key-label").textContent = `${name} API key`;
  byId("api-key-input").placeholder = `Paste your ${name} key here`;
  byId("groq-engine-setting").hidden = shownProvider() !== "groq";
}

export function showProvider(provider) {
  providerSelect().value = provider === "groq" ? "groq" : "openai";
}

export async function readProvider() {
  showProvider(await invoke("get_provider"));
}

export function showEngine(mode) {
  const shown = mode === "fastest" ? "fastest" : "accurate";
  for (const segment of byId("groq-engine-setting").querySelectorAll("[data-engine]")) {
    const active = segment.dataset.engine === shown;
    segment.classList.toggle("is-active", active);
    segment.setAttribute("aria-pressed", String(active));
  }
}

export async function readEngine() {
  showEngine(await invoke("get_groq_stt_mode"));
}

function showKeyStatus(text, isSet) {
  const status = byId("key-status");
  status.textContent = text;
  status.classList.toggle("is-set", isSet);
}

// With `quiet`, a failed read leaves the key status and the error line as they are.
export async function refreshKeyStatus({ quiet = false } = {}) {
  let status;
  try {
    status = await invoke("api_key_status");
  } catch (error) {
    if (quiet) return;
    showKeyStatus("Could not check key status.", false);
    settingsError.fail(error, KEY_FAILURE);
    return;
  }
  if (!isRecord(status)) {
    if (!quiet) showKeyStatus("Could not check key status.", false);
    return;
  }
  const provider = shownProvider();
  const name = providerName(provider);
  const mask = status[`${provider}_masked`];
  if (status[`${provider}_set`] === true) {
    showKeyStatus(`${name}: key saved ✓${isText(mask) ? ` (${mask})` : ""}`, true);
  } else {
    showKeyStatus(`${name}: no key set`, false);
  }
}

function readDismissedBanner() {
  try {
    return localStorage.getItem(BANNER_DISMISSED_KEY);
  } catch {
    return null;
  }
}

export async function refreshApiHealth() {
  let report;
  try {
    report = await invoke("get_api_health");
  } catch {
    return;
  }
  const note = byId("api-health-note");
  const summary = isRecord(report) && isText(report.summary) ? report.summary : "";
  note.textContent = summary;
  note.hidden = !summary;
  const bannerText = isRecord(report) && isText(report.banner) ? report.banner : "";
  byId("api-banner-text").textContent = bannerText;
  byId("api-banner").hidden = !bannerText || bannerText === readDismissedBanner();
}

function dismissBanner() {
  try {
    localStorage.setItem(BANNER_DISMISSED_KEY, byId("api-banner-text").textContent);
  } catch {
    // Without storage the banner still hides until the next health read.
  }
  byId("api-banner").hidden = true;
}

async function changeProvider() {
  labelForShownProvider();
  await commandFrom(providerSelect(), "set_provider", { provider: shownProvider() }, KEY_FAILURE);
  await refreshKeyStatus();
}

function changeKey(command, withKey) {
  const input = byId("api-key-input");
  const provider = shownProvider();
  const args = withKey ? { provider, key: input.value } : { provider };
  return commandFrom([byId("key-save"), byId("key-clear")], command, args, KEY_FAILURE, async () => {
    input.value = "";
    await refreshKeyStatus();
  });
}

async function chooseEngine(segment) {
  settingsError.clear();
  showEngine(segment.dataset.engine);
  try {
    await invoke("set_groq_stt_mode", { mode: segment.dataset.engine });
  } catch (error) {
    settingsError.fail(error, "Kestrova could not save the Groq engine choice.");
  }
}

export function wireAiSection() {
  providerSelect().addEventListener("change", changeProvider);
  byId("key-save").addEventListener("click", () => changeKey("save_api_key", true));
  byId("key-clear").addEventListener("click", () => changeKey("clear_api_key", false));
  for (const segment of byId("groq-engine-setting").querySelectorAll("[data-engine]")) {
    segment.addEventListener("click", () => chooseEngine(segment));
  }
  byId("api-banner-dismiss").addEventListener("click", dismissBanner);
}
