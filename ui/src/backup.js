// Backup (settings bundle by clipboard or file) and Support (diagnostic report).
import { invoke } from "./bindings.js";
import { answerText, byId, commandFrom, failureText, setLine, settingsError } from "./dom.js";
import { labelForShownProvider, readEngine, readProvider, refreshKeyStatus } from "./ai.js";
import { readMode } from "./home.js";
import { loadSnippets } from "./snippets.js";
import { loadTemplates } from "./templates.js";
import { loadVocabulary } from "./vocabulary.js";

const backupMessage = (text, tone) => setLine(byId("backup-message"), text, tone);
const supportMessage = (text, tone) => setLine(byId("support-message"), text, tone);

async function reloadLists() {
  await loadSnippets();
  await loadTemplates();
  await loadVocabulary();
}

// After a settings file came in, the shown preferences follow it; failed reads keep what shows.
async function rereadPreferences() {
  await readMode().catch(() => {});
  await readProvider().catch(() => {});
  labelForShownProvider();
  await readEngine().catch(() => {});
  await refreshKeyStatus({ quiet: true });
}

const copySettings = () =>
  commandFrom(byId("copy-settings"), "copy_settings", {}, "Kestrova could not copy your settings.", (answer) =>
    backupMessage(answerText(answer)),
  );

const pasteSettings = () =>
  commandFrom(byId("paste-settings"), "paste_settings", {}, "Kestrova could not bring those settings in.",
    async (answer) => {
      backupMessage(answerText(answer));
      await reloadLists();
    });

function exportSettings() {
  backupMessage("");
  return commandFrom(byId("export-settings"), "export_settings", {},
    (error) => backupMessage(failureText(error, "Kestrova could not export the settings.", true), "error"),
    (path) => backupMessage(`Saved to ${answerText(path)}`));
}

async function importSettingsFile() {
  const chooser = byId("import-settings-file");
  const file = chooser.files?.[0];
  chooser.value = "";
  if (!file) return;
  const importFailure = (error) =>
    backupMessage(failureText(error, "Kestrova could not import that file.", true), "error");
  let content;
  try {
    content = await file.text();
  } catch (error) {
    importFailure(error);
    return;
  }
  await commandFrom(byId("import-settings"), "import_settings", { content }, importFailure, async (answer) => {
    backupMessage(answerText(answer));
    await reloadLists();
    await rereadPreferences();
  });
}

async function showSettingsFile() {
  settingsError.clear();
  try {
    await invoke("show_settings_file");
  } catch (error) {
    settingsError.fail(error, "Kestrova could not open the folder.");
  }
}

const reportFailure = (fallback) => (error) => supportMessage(failureText(error, fallback, true), "error");

const showReport = (answer) => supportMessage(answerText(answer));

const copyReport = () =>
  commandFrom(byId("copy-report"), "copy_diagnostic_report", {}, reportFailure("Kestrova could not build the report."),
    showReport);

function sendReport() {
  supportMessage("Sending…");
  return commandFrom(byId("send-report"), "send_diagnostic_report", {}, reportFailure("The report could not be sent."),
    showReport);
}

export function wireBackup() {
  byId("copy-settings").addEventListener("click", copySettings);
  byId("paste-settings").addEventListener("click", pasteSettings);
  byId("export-settings").addEventListener("click", exportSettings);
  byId("import-settings").addEventListener("click", () => byId("import-settings-file").click());
  byId("import-settings-file").addEventListener("change", importSettingsFile);
  byId("show-settings-file").addEventListener("click", showSettingsFile);
  byId("copy-report").addEventListener("click", copyReport);
  byId("send-report").addEventListener("click", sendReport);
}
