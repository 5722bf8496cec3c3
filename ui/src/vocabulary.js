// Vocabulary: custom words with search, sort, reach line and bulk import, and auto-corrections.
import { invoke } from "./bindings.js";
import {
  button, byId, commandFrom, element, isRecord, isText, setLine, settingsError, submitFields,
} from "./dom.js";
import { ListView, importSummary, noMatchText, reachText } from "./vocabulary_text.js";

const wordsOf = (vocabulary) => (Array.isArray(vocabulary?.words) ? vocabulary.words.filter(isText) : []);
const correctionsOf = (vocabulary) =>
  Array.isArray(vocabulary?.corrections)
    ? vocabulary.corrections.filter((c) => isRecord(c) && isText(c.from) && isText(c.to))
    : [];

const FIRST_ROWS = 60;
const CHUNK_ROWS = 500;

// One list of the section: its view over the cache and the rows drawn from it.
class VocabularyList {
  constructor({ listId, searchId, sortId, emptyText, searchTextOf, sortKeyOf, rowText, removeLabel, removal }) {
    Object.assign(this, { emptyText, searchTextOf, sortKeyOf, rowText, removeLabel, removal });
    this.container = byId(listId);
    this.search = byId(searchId);
    this.sort = byId(sortId);
    this.view = new ListView([], searchTextOf, sortKeyOf);
    this.rows = new Map();
    this.generation = 0;
    this.search.addEventListener("input", () => this.draw());
    this.sort.addEventListener("change", () => this.draw());
    this.container.addEventListener("click", (event) => this.clicked(event));
  }

  replace(entries) {
    const view = new ListView(entries, this.searchTextOf, this.sortKeyOf);
    this.view = view;
    this.rows = new Map();
    this.draw();
    // The A–Z order is worked out ahead, so the first change of sort is as quick as the rest.
    setTimeout(() => view.ordered("az"));
  }

  // Rows are made once per load and reused by every redraw.
  rowFor(entry) {
    let row = this.rows.get(entry.index);
    if (!row) {
      row = element("div", "row");
      const remove = button("Remove", "secondary small", this.removeLabel(entry.value));
      remove.dataset.index = String(entry.index);
      row.append(element("span", "row-title", this.rowText(entry.value)), remove);
      this.rows.set(entry.index, row);
    }
    return row;
  }

  // The first rows go in at once so a keystroke redraws within a frame; the rest follow in
  // chunks, and a newer draw drops the chunks of an older one.
  draw() {
    const generation = ++this.generation;
    const selection = this.view.select(this.search.value, this.sort.value);
    if (selection.kind === "entries") {
      this.container.replaceChildren(...this.rowsOf(selection.entries, 0, FIRST_ROWS));
      this.appendLater(selection.entries, FIRST_ROWS, generation);
    } else {
      const text = selection.kind === "empty" ? this.emptyText : noMatchText(selection.search);
      this.container.replaceChildren(element("p", "list-empty", text));
    }
  }

  rowsOf(entries, from, count) {
    return entries.slice(from, from + count).map((entry) => this.rowFor(entry));
  }

  appendLater(entries, from, generation) {
    if (from >= entries.length) return;
    setTimeout(() => {
      if (generation !== this.generation) return;
      this.container.append(...this.rowsOf(entries, from, CHUNK_ROWS));
      this.appendLater(entries, from + CHUNK_ROWS, generation);
    });
  }

  clicked(event) {
    const remove = event.target.closest("button[data-index]");
    if (!remove) return;
    const { command, args, fallback } = this.removal(this.view.entries[Number(remove.dataset.index)].value);
    return commandFrom(remove, command, args, fallback, loadVocabulary);
  }
}

let words;
let corrections;

function showReach(reach) {
  const line = byId("vocabulary-reach");
  const text = reachText(reach);
  line.textContent = text;
  line.hidden = !text;
}

export async function loadVocabulary() {
  const [vocabulary, reach] = await Promise.allSettled([invoke("get_vocabulary"), invoke("vocabulary_reach")]);
  if (vocabulary.status === "rejected") {
    settingsError.fail(vocabulary.reason, "Kestrova could not load your vocabulary.");
  }
  const cache = vocabulary.status === "fulfilled" ? vocabulary.value : null;
  words.replace(wordsOf(cache));
  corrections.replace(correctionsOf(cache));
  if (reach.status === "rejected") {
    settingsError.fail(reach.reason, "Kestrova could not check how many words reach the speech engine.");
  }
  showReach(reach.status === "fulfilled" ? reach.value : null);
}

const addWord = () =>
  submitFields({
    fields: ["vocab-word"],
    emptyText: "Enter a custom word.",
    command: "add_vocab_word",
    argsOf: (word) => ({ word }),
    fallback: "Kestrova could not save that custom word.",
    submit: "add-word",
    onSaved: loadVocabulary,
  });

const addCorrection = () =>
  submitFields({
    fields: ["correction-from", "correction-to"],
    emptyText: "Enter both the heard text and its replacement.",
    command: "add_correction",
    argsOf: (from, to) => ({ from, to }),
    fallback: "Kestrova could not save that auto-correction.",
    submit: "add-correction",
    onSaved: loadVocabulary,
  });

function importMessage(text) {
  const line = byId("word-import-message");
  setLine(line, text);
  if (text) line.scrollIntoView({ block: "nearest" });
}

async function importWords(text, control) {
  if (text.trim() === "") {
    importMessage("Add at least one word or phrase first.");
    return;
  }
  await commandFrom(control, "add_vocab_words", { text }, "Kestrova could not import those custom words.",
    async (reply) => {
      byId("vocab-list-text").value = "";
      await loadVocabulary();
      if (isRecord(reply)) importMessage(importSummary(reply, text));
    });
}

async function importWordFile() {
  const chooser = byId("word-file");
  const file = chooser.files?.[0];
  if (!file) return;
  let text;
  try {
    text = await file.text();
  } catch (error) {
    settingsError.fail(error, "Kestrova could not read that vocabulary file.");
    return;
  } finally {
    chooser.value = "";
  }
  await importWords(text, chooser);
}

export function wireVocabulary() {
  words = new VocabularyList({
    listId: "vocabulary-words-list",
    searchId: "word-search",
    sortId: "word-sort",
    emptyText: "No custom words yet — add one below.",
    searchTextOf: (word) => word,
    sortKeyOf: (word) => word,
    rowText: (word) => word,
    removeLabel: (word) => `Remove custom word ${word}`,
    removal: (word) => ({
      command: "remove_vocab_word",
      args: { word },
      fallback: "Kestrova could not remove that custom word.",
    }),
  });
  corrections = new VocabularyList({
    listId: "corrections-list",
    searchId: "correction-search",
    sortId: "correction-sort",
    emptyText: "No auto-corrections yet — add one below.",
    searchTextOf: (c) => `${c.from} ${c.to}`,
    sortKeyOf: (c) => c.from,
    rowText: (c) => `${c.from} -> ${c.to}`,
    removeLabel: (c) => `Remove auto-correction ${c.from}`,
    removal: (c) => ({
      command: "remove_correction",
      args: { from: c.from },
      fallback: "Kestrova could not remove that auto-correction.",
    }),
  });
  byId("add-word").addEventListener("click", addWord);
  byId("add-correction").addEventListener("click", addCorrection);
  byId("add-word-list").addEventListener("click", (event) =>
    importWords(byId("vocab-list-text").value, event.currentTarget),
  );
  byId("word-file").addEventListener("change", importWordFile);
}
