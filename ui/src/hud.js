import "./hud.css";
import { listen } from "./bindings.js";

const pill = document.querySelector(".hud-pill");

const PROCESSING = new Set(["transcribing…", "formatting…"]);

function applyStatus(status) {
  if (typeof status !== "string") return;
  if (status === "recording…") {
    pill.classList.remove("is-ending", "is-processing");
    pill.classList.add("is-listening");
  } else if (PROCESSING.has(status)) {
    pill.classList.remove("is-listening");
    pill.classList.add("is-processing");
  }
}

// Without a subscription the panel simply stays as it is.
listen("recording-status", (event) => applyStatus(event.payload)).catch(() => {});
listen("recording-ending", () => pill.classList.add("is-ending")).catch(() => {});
