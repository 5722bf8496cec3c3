// The one way the pages reach the shell: commands by name and core events.
// Inside the application the web view's message handler carries the calls; in a
// plain browser (the test bridge) they go over HTTP and the events over SSE.

const webkitHandler = () => globalThis.webkit?.messageHandlers?.kestrova;

const pageParams = new URLSearchParams(location.search);
const token = pageParams.get("token") ?? "";
const windowLabel = /hud\.html$/.test(location.pathname) ? "hud" : "main";

let nextCallId = 1;
const pendingCalls = new Map();
// event name -> Map(listener id -> handler)
const handlersByEvent = new Map();

function bridgeUrl(path) {
  const query = new URLSearchParams({ token, window: windowLabel });
  return `${path}?${query}`;
}

// Answers of the shell arrive here (WebKit) or from the HTTP reply (bridge).
function settle(id, ok, value) {
  const call = pendingCalls.get(id);
  if (!call) return;
  pendingCalls.delete(id);
  if (ok) call.resolve(value);
  else call.reject(value);
}

function deliver(name, payload) {
  const handlers = handlersByEvent.get(name);
  if (!handlers) return;
  for (const handler of [...handlers.values()]) {
    try {
      handler({ event: name, payload });
    } catch (error) {
      console.error(error);
    }
  }
}

globalThis.__kestrova_answer = settle;
globalThis.__kestrova_event = deliver;

async function postOverBridge(message) {
  const response = await fetch(bridgeUrl("/invoke"), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(message),
  });
  if (!response.ok) throw new Error(`bridge answered HTTP ${response.status}`);
  return response.json();
}

export function invoke(cmd, args = {}) {
  const id = nextCallId++;
  const message = { id, cmd, args };
  return new Promise((resolve, reject) => {
    const handler = webkitHandler();
    if (handler) {
      pendingCalls.set(id, { resolve, reject });
      try {
        handler.postMessage(JSON.stringify(message));
      } catch (error) {
        pendingCalls.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
      return;
    }
    postOverBridge(message).then(
      (reply) => (reply.ok ? resolve(reply.value) : reject(reply.error)),
      reject,
    );
  });
}

// One SSE stream per page; each event name gets its dispatcher once.
let eventSource = null;
let streamOpen = null;
const streamedNames = new Set();

function openEventStream() {
  if (!streamOpen) {
    eventSource = new EventSource(bridgeUrl("/events"));
    streamOpen = new Promise((resolve, reject) => {
      eventSource.addEventListener("open", () => resolve(), { once: true });
      eventSource.addEventListener(
        "error",
        () => {
          if (eventSource.readyState !== EventSource.OPEN) {
            reject(new Error("the event stream could not be opened"));
          }
        },
        { once: true },
      );
    });
  }
  return streamOpen;
}

function streamEvent(name) {
  if (streamedNames.has(name)) return;
  streamedNames.add(name);
  eventSource.addEventListener(name, (message) => {
    let payload = null;
    try {
      payload = JSON.parse(message.data);
    } catch {
      return;
    }
    deliver(name, payload);
  });
}

export async function listen(event, handler) {
  if (!webkitHandler()) {
    await openEventStream();
    streamEvent(event);
  }
  const eventId = await invoke("plugin:event|listen", { event });
  if (!handlersByEvent.has(event)) handlersByEvent.set(event, new Map());
  handlersByEvent.get(event).set(eventId, handler);
  return async () => {
    handlersByEvent.get(event)?.delete(eventId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}
