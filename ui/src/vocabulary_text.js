// The vocabulary section's texts and list views, free of the page so they stay easy to check.

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

// A view over one list: entries in stored order, each with its search text and sort key.
export class ListView {
  constructor(entries, searchTextOf, sortKeyOf) {
    this.entries = entries.map((value, index) => ({
      value,
      index,
      search: searchTextOf(value).toLowerCase(),
      key: sortKeyOf(value),
    }));
    this.sorted = new Map();
  }

  ordered(sort) {
    if (!this.sorted.has(sort)) {
      const order =
        sort === "az"
          ? [...this.entries].sort((a, b) => collator.compare(a.key, b.key))
          : [...this.entries].reverse();
      this.sorted.set(sort, order);
    }
    return this.sorted.get(sort);
  }

  // { kind: "empty" } | { kind: "no-match", search } | { kind: "entries", entries }
  select(searchText, sort) {
    const search = searchText.trim();
    if (this.entries.length === 0 && search === "") return { kind: "empty" };
    const needle = search.toLowerCase();
    const entries = this.ordered(sort).filter((entry) => entry.search.includes(needle));
    if (entries.length === 0) return { kind: "no-match", search };
    return { kind: "entries", entries };
  }
}

export const noMatchText = (search) => `No matches for “${search}”.`;

const isNumber = (value) => typeof value === "number" && Number.isFinite(value);

export function reachText(reach) {
  if (!isNumber(reach?.saved) || !isNumber(reach?.heard)) return "";
  let text = `${reach.heard} of ${reach.saved} words are sent to the speech engine.`;
  if (reach.saved > reach.heard) {
    text += " The rest are still saved, and still used to correct spelling after listening.";
    if (reach.provider === "groq") text += " OpenAI's engine can use all of them.";
  }
  return text;
}

// The pieces a pasted list is made of, as the summary names them.
export function listPieces(text) {
  return text
    .split(/[\n\r,;\t]+/)
    .map((piece) => piece.trim().replace(/^"/, "").replace(/"$/, "").trim())
    .filter((piece) => piece !== "");
}

const countPart = (count, singular, plural) => `${count} ${count === 1 ? singular : plural}`;

export function importSummary(reply, sentText) {
  const { added: a, duplicates: d, skipped: k, saved_total: t, heard_total: h } = reply;
  const pieces = listPieces(sentText);
  let text =
    a >= 1 && a <= 6 && d === 0 && k === 0 && pieces.length === a
      ? `Added ${a}: ${pieces.join(", ")}.`
      : `Added ${a}.`;
  const parts = [];
  if (d > 0) parts.push(countPart(d, "was already there", "were already there"));
  if (k > 0) parts.push(countPart(k, "was skipped", "were skipped"));
  if (parts.length) text += ` ${parts.join(", ")}.`;
  if (isNumber(t) && isNumber(h)) {
    text +=
      t === h
        ? ` You now have ${t} ${t === 1 ? "word" : "words"}, and all of them are sent to the speech engine.`
        : ` You now have ${t} words; ${h} of them are sent to the speech engine, and the rest are still used to correct spelling.`;
  }
  return text;
}
