// The version line and the update offer.
import { invoke } from "./bindings.js";
import { byId, isRecord } from "./dom.js";
import { DOWNLOAD_PAGE } from "./site.js";

const FIRST_CHECK_MS = 4000;
const CHECK_INTERVAL_MS = 14_400_000;
const FOCUS_CHECK_AFTER_MS = 3_600_000;

let pendingUpdate = null;
let lastCheckStart = 0;

async function checkForUpdate() {
  if (pendingUpdate) return;
  lastCheckStart = Date.now();
  let update;
  try {
    update = await invoke("plugin:updater|check");
  } catch {
    return;
  }
  if (!isRecord(update) || pendingUpdate) return;
  pendingUpdate = update;
  byId("update-text").textContent = `Version ${update.version} is ready — takes under a minute.`;
  byId("update-banner").hidden = false;
}

async function installUpdate() {
  if (!pendingUpdate) return;
  const now = byId("update-now");
  const later = byId("update-later");
  now.disabled = later.disabled = true;
  now.textContent = "Updating…";
  try {
    await invoke("plugin:updater|download_and_install", { rid: pendingUpdate.rid });
    now.textContent = "Restarting…";
    await invoke("plugin:process|restart");
  } catch {
    now.disabled = later.disabled = false;
    now.textContent = "Update now";
    byId("update-text").textContent =
      `The update could not be installed — please try again later, or download it from ${DOWNLOAD_PAGE}.`;
  }
}

function dropUpdate() {
  byId("update-banner").hidden = true;
  pendingUpdate = null;
}

async function showVersion() {
  try {
    const version = await invoke("plugin:app|version");
    if (typeof version === "string") byId("app-version").textContent = `Kestrova v${version}`;
  } catch {
    // The version line stays empty.
  }
}

export function startUpdateChecks() {
  byId("update-now").addEventListener("click", installUpdate);
  byId("update-later").addEventListener("click", dropUpdate);
  setTimeout(async () => {
    await showVersion();
    await checkForUpdate();
  }, FIRST_CHECK_MS);
  setInterval(checkForUpdate, CHECK_INTERVAL_MS);
  window.addEventListener("focus", () => {
    if (Date.now() - lastCheckStart > FOCUS_CHECK_AFTER_MS) checkForUpdate();
  });
}
