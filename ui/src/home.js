// Home: cleanup mode, record button and status, latest result, near-miss offer,
// launch at login and the shortcut block.
import { invoke, listen } from "./bindings.js";
import { byId, commandFrom, element, failureText, isRecord, isText, setLine, settingsError } from "./dom.js";
import { labelForShownProvider, refreshApiHealth, refreshKeyStatus, showProvider } from "./ai.js";
import { loadVocabulary } from "./vocabulary.js";

const RECORDING_FAILURE = "Kestrova could not finish that recording.";
const MODES = ["exact", "polished", "professional"];
const BUSY_STATUSES = new Set(["transcribing…", "formatting…"]);
const IDLE_STATUSES = new Set(["idle", "done"]);
const NEAR_MISS_CLOSE_MS = 1600;

const state = { recording: false, busy: false, nearMiss: null };

const recordingError = (text) => setLine(byId("error-message"), text, "error");

// ---- cleanup mode and the professional-mode note

// Only the latest mode's note is drawn: a status read still out for an earlier mode is dropped.
let noteRequest = 0;

async function showProfessionalNote(mode) {
  const request = ++noteRequest;
  const note = byId("professional-engine-note");
  if (mode !== "professional") {
    note.hidden = true;
    return;
  }
  let status;
  try {
    status = await invoke("api_key_status");
  } catch {
    status = null;
  }
  if (request !== noteRequest) return;
  if (!isRecord(status) || status.active !== "groq") {
    note.hidden = true;
    return;
  }
  const openaiSet = status.openai_set === true;
  let text =
    "Professional mode works best with OpenAI: it holds your whole word list and does not invent words when you pause. ";
  if (!openaiSet) text += "Add an OpenAI key in AI & API. ";
  byId("professional-engine-text").textContent = text;
  byId("switch-to-openai").hidden = !openaiSet;
  note.hidden = false;
}

export async function showMode(mode) {
  const shown = MODES.includes(mode) ? mode : "exact";
  for (const segment of byId("cleanup-toggle").querySelectorAll("[data-mode]")) {
    const active = segment.dataset.mode === shown;
    segment.classList.toggle("is-active", active);
    segment.setAttribute("aria-pressed", String(active));
  }
  await showProfessionalNote(shown);
}

export async function readMode() {
  await showMode(await invoke("get_cleanup_mode"));
}

async function chooseMode(mode) {
  settingsError.clear();
  try {
    await invoke("set_cleanup_mode", { mode });
  } catch (error) {
    settingsError.fail(error, "Kestrova could not update the cleanup mode.");
    await readMode().catch(() => showMode("exact"));
    return;
  }
  await showMode(mode);
}

function switchToOpenAi() {
  const switchButton = byId("switch-to-openai");
  return commandFrom(switchButton, "set_provider", { provider: "openai" }, "Kestrova could not switch to OpenAI.",
    async () => {
      byId("professional-engine-text").textContent = "Dictation is now running on OpenAI. ";
      switchButton.hidden = true;
      showProvider("openai");
      labelForShownProvider();
      await refreshKeyStatus();
      await loadVocabulary();
    });
}

// ---- record button, status and result

function setStatus(text) {
  byId("status").textContent = text;
  byId("status").parentElement.classList.toggle("is-active", !IDLE_STATUSES.has(text));
}

function redrawRecordButton() {
  const recordButton = byId("record-button");
  recordButton.textContent = state.recording ? "Stop" : "Record";
  recordButton.classList.toggle("is-recording", state.recording);
  recordButton.setAttribute("aria-pressed", String(state.recording));
  recordButton.disabled = state.busy;
}

function showResult(text) {
  byId("result-text").textContent = text;
  byId("result-panel").hidden = false;
}

async function startRecording() {
  byId("record-button").disabled = true;
  try {
    await invoke("start_recording");
    state.recording = true;
    byId("result-panel").hidden = true;
    setStatus("recording…");
  } catch (error) {
    setStatus("idle");
    recordingError(failureText(error, RECORDING_FAILURE));
  }
  redrawRecordButton();
}

async function stopRecording() {
  hideNearMiss();
  state.recording = false;
  state.busy = true;
  redrawRecordButton();
  setStatus("transcribing…");
  try {
    const text = await invoke("stop_recording");
    if (isText(text)) showResult(text);
    setStatus("done");
  } catch (error) {
    setStatus("idle");
    recordingError(failureText(error, RECORDING_FAILURE));
  }
  state.busy = false;
  redrawRecordButton();
}

function pressRecord() {
  if (state.busy) return;
  recordingError("");
  return state.recording ? stopRecording() : startRecording();
}

function onStatus({ payload }) {
  if (typeof payload !== "string") return;
  setStatus(payload);
  if (BUSY_STATUSES.has(payload)) state.busy = true;
  if (IDLE_STATUSES.has(payload)) state.busy = false;
  redrawRecordButton();
}

function onResult({ payload }) {
  if (isText(payload)) showResult(payload);
  refreshApiHealth();
}

function onRecordingError({ payload }) {
  refreshApiHealth();
  state.recording = false;
  state.busy = false;
  setStatus("idle");
  redrawRecordButton();
  if (typeof payload === "string") recordingError(payload);
}

// ---- result display and launch at login

export async function readResultDisplay() {
  const shown = await invoke("get_result_display");
  if (typeof shown === "boolean") byId("result-display-toggle").checked = shown;
}

function changeResultDisplay() {
  const toggle = byId("result-display-toggle");
  const show = toggle.checked;
  if (!show) {
    byId("result-text").textContent = "";
    byId("result-panel").hidden = true;
  }
  return commandFrom(toggle, "set_result_display", { show }, (error) => {
    toggle.checked = !show;
    settingsError.fail(error, "Kestrova could not update the result display setting.");
  });
}

export async function readLaunchAtLogin() {
  const toggle = byId("launch-at-login-toggle");
  try {
    toggle.checked = (await invoke("plugin:autostart|is_enabled")) === true;
  } catch (error) {
    toggle.checked = false;
    settingsError.fail(error, "Kestrova could not check the launch-at-login setting.");
  }
}

function changeLaunchAtLogin() {
  const toggle = byId("launch-at-login-toggle");
  const enable = toggle.checked;
  return commandFrom(toggle, enable ? "plugin:autostart|enable" : "plugin:autostart|disable", {}, (error) => {
    toggle.checked = !enable;
    settingsError.fail(error, "Kestrova could not update the launch-at-login setting.");
  });
}

// ---- near-miss offer

function hideNearMiss() {
  byId("near-miss").hidden = true;
}

function offerNearMiss({ payload }) {
  if (!isRecord(payload) || !isText(payload.heard) || !isText(payload.trigger)) return;
  state.nearMiss = { from: payload.heard, to: payload.trigger };
  byId("near-miss-text").replaceChildren(
    "Heard ",
    element("strong", "accent", `"${payload.heard}"`),
    " — did you mean your snippet ",
    element("strong", "accent", `"${payload.trigger}"`),
    "? Remember it and Kestrova will fix it from now on.",
  );
  const fix = byId("near-miss-fix");
  fix.disabled = false;
  fix.textContent = "Remember this";
  const box = byId("near-miss");
  box.hidden = false;
  // The box sits low on Home: a short window would leave the offer below the fold.
  box.scrollIntoView({ block: "nearest" });
}

async function rememberNearMiss() {
  const offer = state.nearMiss;
  if (!offer) return;
  const fix = byId("near-miss-fix");
  fix.disabled = true;
  try {
    await invoke("add_correction", offer);
  } catch (error) {
    fix.disabled = false;
    fix.textContent = "Remember this";
    recordingError(failureText(error, "Kestrova could not save that correction.", true));
    return;
  }
  await loadVocabulary();
  fix.textContent = "Saved ✓";
  // A newer offer that arrived meanwhile stays up.
  setTimeout(() => {
    if (state.nearMiss === offer) hideNearMiss();
  }, NEAR_MISS_CLOSE_MS);
}

// ---- shortcut block (shown only for a key other than Fn)

const MODIFIER_CODES = new Set([
  "ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft", "AltRight", "MetaLeft", "MetaRight",
]);
let capturing = false;

function setCapturing(on) {
  capturing = on;
  byId("hotkey-capture-note").hidden = !on;
  byId("hotkey-change").textContent = on ? "Cancel" : "Change";
  if (on) setLine(byId("hotkey-error"), "");
}

export function showHotkey(label) {
  byId("hotkey-label").textContent = label;
  byId("hotkey-current").textContent = label;
  byId("hotkey-setting").hidden = label === "Fn";
}

export async function readHotkey() {
  const label = await invoke("get_active_hotkey");
  if (typeof label === "string") showHotkey(label);
}

function hotkeySpec(event) {
  const held = [];
  if (event.ctrlKey) held.push("Ctrl");
  if (event.altKey) held.push("Alt");
  if (event.shiftKey) held.push("Shift");
  if (event.metaKey) held.push("Win");
  return [...held, event.code].join("+");
}

async function captureKey(event) {
  if (!capturing) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.code === "Escape") return setCapturing(false);
  if (MODIFIER_CODES.has(event.code)) return;
  setCapturing(false);
  try {
    const label = await invoke("set_hotkey", { spec: hotkeySpec(event) });
    if (typeof label === "string") showHotkey(label);
    setLine(byId("hotkey-error"), "");
  } catch (error) {
    setLine(byId("hotkey-error"), failureText(error, "Kestrova could not change the shortcut."), "error");
  }
}

// ---- wiring

export function wireHome() {
  for (const segment of byId("cleanup-toggle").querySelectorAll("[data-mode]")) {
    segment.addEventListener("click", () => chooseMode(segment.dataset.mode));
  }
  byId("switch-to-openai").addEventListener("click", switchToOpenAi);
  byId("record-button").addEventListener("click", pressRecord);
  byId("result-display-toggle").addEventListener("change", changeResultDisplay);
  byId("launch-at-login-toggle").addEventListener("change", changeLaunchAtLogin);
  byId("near-miss-fix").addEventListener("click", rememberNearMiss);
  byId("near-miss-dismiss").addEventListener("click", hideNearMiss);
  byId("hotkey-change").addEventListener("click", () => setCapturing(!capturing));
  window.addEventListener("keydown", captureKey, { capture: true });
}

// Resolves once the page listens to every event it reacts to.
export function listenToRecordingEvents() {
  return Promise.allSettled([
    listen("recording-status", onStatus),
    listen("recording-result", onResult),
    listen("recording-error", onRecordingError),
    listen("snippet-near-miss", offerNearMiss),
  ]);
}
