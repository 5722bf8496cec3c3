// The settings window page: navigation, links and the start-up reads.
import "./main.css";
import { invoke } from "./bindings.js";
import { byId, settingsError } from "./dom.js";
import {
  labelForShownProvider, readEngine, readProvider, refreshApiHealth, refreshKeyStatus, wireAiSection,
} from "./ai.js";
import {
  listenToRecordingEvents, readHotkey, readLaunchAtLogin, readMode, readResultDisplay, wireHome,
} from "./home.js";
import { loadSnippets, wireSnippets } from "./snippets.js";
import { loadTemplates, openLibraryTab, wireTemplates } from "./templates.js";
import { loadVocabulary, wireVocabulary } from "./vocabulary.js";
import { wireBackup } from "./backup.js";
import { startUpdateChecks } from "./updates.js";

function showSection(name) {
  for (const item of byId("side-nav").querySelectorAll("[data-section]")) {
    const active = item.dataset.section === name;
    item.classList.toggle("is-active", active);
    if (active) item.setAttribute("aria-current", "page");
    else item.removeAttribute("aria-current");
  }
  for (const panel of document.querySelectorAll("[data-panel]")) {
    const active = panel.dataset.panel === name;
    panel.classList.toggle("is-active", active);
    panel.hidden = !active;
  }
  settingsError.clear();
}

function showSubTab(section, name) {
  for (const tab of section.querySelectorAll("[data-tab]")) {
    const active = tab.dataset.tab === name;
    tab.classList.toggle("is-active", active);
    tab.setAttribute("aria-selected", String(active));
  }
  for (const panel of section.querySelectorAll("[data-sub-panel]")) {
    const active = panel.dataset.subPanel === name;
    panel.classList.toggle("is-active", active);
    panel.hidden = !active;
  }
  if (name === "template-library") openLibraryTab();
}

function wireNavigation() {
  for (const item of byId("side-nav").querySelectorAll("[data-section]")) {
    item.addEventListener("click", () => showSection(item.dataset.section));
  }
  for (const tab of document.querySelectorAll("[data-tab]")) {
    tab.addEventListener("click", () => showSubTab(tab.closest("[data-panel]"), tab.dataset.tab));
  }
}

// The links open in the user's browser through the shell, never inside the page.
function wireLink(id, fallback) {
  const link = byId(id);
  link.addEventListener("click", async (event) => {
    event.preventDefault();
    settingsError.clear();
    try {
      await invoke("plugin:opener|open_url", { url: link.href });
    } catch (error) {
      settingsError.fail(error, fallback);
    }
  });
}

const ignoringFailure = (read) => read().catch(() => {});

// Each read waits for the one before; the early ones keep the markup's state on failure.
async function startPage() {
  await ignoringFailure(readProvider);
  await ignoringFailure(readMode);
  await ignoringFailure(readEngine);
  await ignoringFailure(readResultDisplay);
  await refreshApiHealth();
  labelForShownProvider();
  await ignoringFailure(readHotkey);
  await refreshKeyStatus();
  await readLaunchAtLogin();
  await loadSnippets();
  await loadTemplates();
  await loadVocabulary();
}

wireNavigation();
wireLink("guide-link", "Kestrova could not open the guide.");
wireLink("groq-key-link", "Kestrova could not open the Groq console.");
wireLink("openai-key-link", "Kestrova could not open the OpenAI dashboard.");
wireHome();
wireAiSection();
wireTemplates();
wireSnippets();
wireVocabulary();
wireBackup();
startUpdateChecks();

// Tests and the shell wait for this mark before they drive the page.
const ready = Promise.all([listenToRecordingEvents(), startPage()]);
ready.then(() => (document.documentElement.dataset.ready = "true"));
