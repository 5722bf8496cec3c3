// Small helpers shared by the settings page's sections.
import { invoke } from "./bindings.js";

export const byId = (id) => document.getElementById(id);

export const isRecord = (value) =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export const isText = (value) => typeof value === "string" && value !== "";

// A command's text answer, or nothing when it answered something else.
export const answerText = (answer) => (typeof answer === "string" ? answer : "");

// The sentence shown for a failed command: the core's own text when there is one.
// `withErrorField` also looks at an "error" member (library, backup, support, near miss).
export function failureText(rejection, fallback, withErrorField = false) {
  if (isText(rejection)) return rejection;
  if (isText(rejection?.message)) return rejection.message;
  if (withErrorField && isText(rejection?.error)) return rejection.error;
  return fallback;
}

// A message line: hidden while empty; `tone` is "error", "warning" or none.
export function setLine(line, text, tone) {
  line.textContent = text ?? "";
  line.hidden = !text;
  line.classList.toggle("is-error", tone === "error");
  line.classList.toggle("is-warning", tone === "warning");
}

const settingsErrorLine = () => byId("settings-error");

export const settingsError = {
  show: (text) => setLine(settingsErrorLine(), text, "error"),
  clear: () => setLine(settingsErrorLine(), ""),
  fail: (rejection, fallback) => setLine(settingsErrorLine(), failureText(rejection, fallback), "error"),
};

// Runs `work` with the controls disabled, enabling them again however it ends.
export async function whileDisabled(controls, work) {
  const list = Array.isArray(controls) ? controls : [controls];
  for (const control of list) control.disabled = true;
  try {
    return await work();
  } finally {
    for (const control of list) control.disabled = false;
  }
}

// Makes an element with text content only; data never goes through markup.
export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function button(text, className, label) {
  const node = element("button", className, text);
  node.type = "button";
  if (label) node.setAttribute("aria-label", label);
  return node;
}

// Fills a list container, or shows its empty text in the dashed box.
export function drawList(container, rows, emptyText) {
  if (rows.length === 0) {
    container.replaceChildren(element("p", "list-empty", emptyText));
  } else {
    container.replaceChildren(...rows);
  }
}

// Shows `text` on the button for `ms`, then puts `restore` back and calls `done`.
export function flashLabel(control, text, ms, restore, done) {
  control.textContent = text;
  setTimeout(() => {
    control.textContent = restore;
    done?.();
  }, ms);
}

// Sends `command` from `control` (disabled meanwhile); an answer goes to `onAnswer`. A refusal goes
// to `failure` when that is a function, else to the settings error line with `failure` as the
// fallback sentence.
export async function commandFrom(control, command, args, failure, onAnswer) {
  settingsError.clear();
  await whileDisabled(control, async () => {
    let answer;
    try {
      answer = await invoke(command, args);
    } catch (error) {
      if (typeof failure === "function") failure(error);
      else settingsError.fail(error, failure);
      return;
    }
    await onAnswer?.(answer);
  });
}

// A form of text fields: each trimmed, none may be empty (`emptyText` says so without sending);
// on success the fields are emptied and `onSaved` runs.
export async function submitFields({ fields, emptyText, command, argsOf, fallback, submit, onSaved }) {
  settingsError.clear();
  const inputs = fields.map(byId);
  const values = inputs.map((input) => input.value.trim());
  if (values.some((value) => !value)) {
    settingsError.show(emptyText);
    return;
  }
  await commandFrom(byId(submit), command, argsOf(...values), fallback, async () => {
    for (const input of inputs) input.value = "";
    await onSaved();
  });
}
