// Templates: both active-template lists, own templates, the new-template form
// and the template library.
import { invoke } from "./bindings.js";
import {
  answerText, button, byId, commandFrom, drawList, element, failureText, flashLabel, isRecord, isText,
  setLine, settingsError, submitFields, whileDisabled,
} from "./dom.js";

const ACTIVE_LISTS = ["active-template-select", "active-template-select-settings"];
const COPIED_MS = 3000;
const INSTALLED_MS = 2500;
const pasteKeys = () => (navigator.platform.startsWith("Mac") ? "⌘V" : "Ctrl+V");

const usable = (template) => isRecord(template) && isText(template.name) && isText(template.body);

function fillActiveLists(templates, activeName) {
  const wanted = activeName.toLowerCase();
  const chosen = templates.find((template) => template.name.toLowerCase() === wanted);
  for (const id of ACTIVE_LISTS) {
    const list = byId(id);
    const none = element("option", "", "None");
    none.value = "";
    const options = templates.map((template) => {
      const option = element("option", "", template.name);
      option.value = template.name;
      return option;
    });
    list.replaceChildren(none, ...options);
    list.value = chosen ? chosen.name : "";
  }
}

function templateRow(template) {
  const copy = button("Copy", "secondary small", `Copy template ${template.name} to the clipboard`);
  const remove = button("Remove", "secondary small", `Remove template ${template.name}`);
  copy.addEventListener("click", () => copyTemplate(template.name, copy));
  remove.addEventListener("click", () => removeTemplate(template.name, remove));
  const text = element("div", "row-text");
  text.append(element("strong", "row-title", template.name), element("p", "row-preview", template.body));
  const row = element("div", "row");
  row.append(text, element("div", "row-actions"));
  row.lastChild.append(copy, remove);
  return row;
}

export async function loadTemplates() {
  const [templates, active] = await Promise.allSettled([
    invoke("get_templates"),
    invoke("get_active_template"),
  ]);
  let listed = [];
  if (templates.status === "fulfilled" && Array.isArray(templates.value)) {
    listed = templates.value.filter(usable);
  } else {
    settingsError.fail(templates.reason, "Kestrova could not load your templates.");
  }
  if (active.status === "rejected") settingsError.fail(active.reason, "Kestrova could not load your templates.");
  const activeName = active.status === "fulfilled" && typeof active.value === "string" ? active.value : "";
  fillActiveLists(listed, activeName);
  drawList(byId("templates-list"), listed.map(templateRow), "No templates yet — choose New template above.");
}

// Read again whatever the answer, so both lists agree with the core.
const chooseActive = (list) =>
  commandFrom(list, "set_active_template", { name: list.value }, "Kestrova could not save the active template.")
    .then(loadTemplates);

const copyTemplate = (name, copy) =>
  commandFrom(copy, "copy_template", { name }, "Kestrova could not copy that template.", () =>
    flashLabel(copy, `Copied — ${pasteKeys()} to place`, COPIED_MS, "Copy"),
  );

const removeTemplate = (name, remove) =>
  commandFrom(remove, "delete_template", { name }, "Kestrova could not remove that template.", loadTemplates);

async function importTemplateFile() {
  const chooser = byId("template-file");
  const file = chooser.files?.[0];
  if (!file) return;
  settingsError.clear();
  try {
    byId("template-body").value = await file.text();
    byId("template-name").value = file.name.replace(/\.(txt|md)$/i, "");
  } catch (error) {
    settingsError.fail(error, "Kestrova could not read that template file.");
  }
}

const addTemplate = () =>
  submitFields({
    fields: ["template-name", "template-body"],
    emptyText: "Enter both a template name and body.",
    command: "save_template",
    argsOf: (name, body) => ({ name, body }),
    fallback: "Kestrova could not save that template.",
    submit: "add-template",
    onSaved: () => {
      byId("template-file").value = "";
      return loadTemplates();
    },
  });

// ---- template library

const libraryMessage = (text, tone) => setLine(byId("library-message"), text, tone);
const libraryFailure = (error, fallback) => libraryMessage(failureText(error, fallback, true), "warning");

const usablePack = (pack) => isRecord(pack) && isText(pack.title) && Array.isArray(pack.templates);
const usableRef = (ref) => isRecord(ref) && isText(ref.name) && isText(ref.file);

function packBlock(pack) {
  const refs = pack.templates.filter(usableRef);
  const block = element("details", "pack");
  const summary = element("summary");
  summary.append(element("strong", "", pack.title), " ", element("span", "pack-count", `${refs.length} templates`));
  block.append(summary);
  if (isText(pack.blurb)) block.append(element("p", "note", pack.blurb));
  for (const ref of refs) {
    const box = element("input");
    box.type = "checkbox";
    box.value = ref.file;
    const label = element("label", "check");
    label.append(box, element("span", "", ref.name));
    block.append(label);
  }
  const installLabel = `Install all ${refs.length}`;
  const install = button(installLabel, "secondary small");
  install.addEventListener("click", () => installPack(pack.title, install, installLabel));
  block.append(install);
  return block;
}

async function installPack(title, install, installLabel) {
  install.disabled = true;
  install.textContent = "Installing…";
  try {
    const answer = await invoke("install_library_pack", { title });
    await loadTemplates();
    libraryMessage(answerText(answer));
    flashLabel(install, "Installed ✓", INSTALLED_MS, installLabel, () => (install.disabled = false));
  } catch (error) {
    libraryFailure(error, "Kestrova could not install that pack.");
    install.textContent = installLabel;
    install.disabled = false;
  }
}

async function installSelection(installSelected) {
  const packs = byId("library-packs");
  const ticked = [...packs.querySelectorAll("input[type=checkbox]:checked")];
  if (ticked.length === 0) {
    libraryMessage("Tick the templates you want first, then press Install selected.", "warning");
    return;
  }
  installSelected.disabled = true;
  installSelected.textContent = "Installing…";
  try {
    const answer = await invoke("install_library_selection", { files: ticked.map((box) => box.value) });
    await loadTemplates();
    libraryMessage(answerText(answer));
    for (const box of packs.querySelectorAll("input[type=checkbox]")) box.checked = false;
  } catch (error) {
    libraryFailure(error, "Kestrova could not install the selection.");
  }
  installSelected.textContent = "Install selected";
  installSelected.disabled = false;
}

async function browseLibrary() {
  settingsError.clear();
  libraryMessage("Loading the library…");
  const browse = byId("browse-library-button");
  await whileDisabled(browse, async () => {
    let catalog;
    try {
      catalog = await invoke("fetch_library_catalog");
    } catch (error) {
      libraryFailure(error, "Kestrova could not load the template library.");
      return;
    }
    const packs = byId("library-packs");
    const installSelected = button("Install selected", "primary");
    installSelected.addEventListener("click", () => installSelection(installSelected));
    const blocks = Array.isArray(catalog) ? catalog.filter(usablePack).map(packBlock) : [];
    packs.replaceChildren(...blocks, installSelected);
    packs.hidden = false;
    libraryMessage("");
  });
}

// The library sub-tab loads the catalog by itself until it has loaded once.
export function openLibraryTab() {
  if (byId("library-packs").hidden && !byId("browse-library-button").disabled) browseLibrary();
}

export function wireTemplates() {
  for (const id of ACTIVE_LISTS) {
    byId(id).addEventListener("change", (event) => chooseActive(event.currentTarget));
  }
  byId("template-file").addEventListener("change", importTemplateFile);
  byId("add-template").addEventListener("click", addTemplate);
  byId("browse-library-button").addEventListener("click", browseLibrary);
}
