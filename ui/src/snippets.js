// Snippets: the list and the add form.
import { invoke } from "./bindings.js";
import { button, byId, commandFrom, drawList, element, isRecord, settingsError, submitFields } from "./dom.js";

const usable = (snippet) =>
  isRecord(snippet) && typeof snippet.trigger === "string" && typeof snippet.expansion === "string";

function snippetRow(snippet) {
  const remove = button("Remove", "secondary small", `Remove snippet ${snippet.trigger}`);
  remove.addEventListener("click", () => removeSnippet(snippet.trigger, remove));
  const text = element("div", "row-text");
  text.append(element("strong", "row-title", snippet.trigger), element("p", "row-line", snippet.expansion));
  const row = element("div", "row");
  row.append(text, remove);
  return row;
}

export async function loadSnippets() {
  let snippets = [];
  try {
    const answer = await invoke("get_snippets");
    if (Array.isArray(answer)) snippets = answer.filter(usable);
  } catch (error) {
    settingsError.fail(error, "Kestrova could not load your snippets.");
  }
  drawList(byId("snippets-list"), snippets.map(snippetRow), "No snippets yet — add one below.");
}

const removeSnippet = (trigger, remove) =>
  commandFrom(remove, "delete_snippet", { trigger }, "Kestrova could not remove that snippet.", loadSnippets);

const addSnippet = () =>
  submitFields({
    fields: ["snippet-trigger", "snippet-expansion"],
    emptyText: "Enter both a snippet trigger and expansion.",
    command: "save_snippet",
    argsOf: (trigger, expansion) => ({ trigger, expansion }),
    fallback: "Kestrova could not save that snippet.",
    submit: "add-snippet",
    onSaved: loadSnippets,
  });

export function wireSnippets() {
  byId("add-snippet").addEventListener("click", addSnippet);
}
