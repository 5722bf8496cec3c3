// Shared set-up of the browser tests: the test bridge on a fresh HOME, local servers standing
// in for the outside services, and headless Chromium driven by playwright-core.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { once } from "node:events";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const buildDir = path.resolve(repoRoot, process.env.KESTROVA_BUILD_DIR ?? "build/asan");
export const artefactsDir = path.resolve(
  process.env.KESTROVA_ARTEFACTS ? path.join(process.env.KESTROVA_ARTEFACTS, "ui") : path.join(buildDir, "artefacts/ui"),
);

// Generous: a loaded two-core machine with a sanitizer build must still pass.
export const DEADLINE_MS = 20_000;

const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function launchBrowser() {
  const userDataDir = await mkdtemp(path.join(os.tmpdir(), "kestrova-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.KESTROVA_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 980, height: 700 },
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(userDataDir, { recursive: true, force: true });
      await settleBridges();
    },
  };
}

const stoppingBridges = [];

// Every bridge must end cleanly: a sanitizer report or a crash at exit fails the tests.
async function settleBridges() {
  const ended = await Promise.all(stoppingBridges.splice(0));
  const failed = ended.filter(({ status }) => status.code !== 0);
  if (failed.length) {
    const reports = failed.map(({ status, output }) => `exit ${status.code ?? status.signal}:\n${output}`);
    throw new Error(`${failed.length} bridge(s) did not end cleanly\n${reports.join("\n")}`);
  }
}

// A local HTTP server; `handle(request, body, response)` answers each request.
export async function startServer(handle) {
  const requests = [];
  const server = http.createServer(async (request, response) => {
    let body = "";
    for await (const chunk of request) body += chunk;
    requests.push({ method: request.method, url: request.url, body });
    try {
      await handle(request, body, response);
    } catch (error) {
      response.writeHead(500).end(String(error));
    }
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export const json = (response, value, status = 200) =>
  response.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(value));

export function bridgeExecutable() {
  const candidates = [
    process.env.KESTROVA_TEST_BRIDGE,
    path.join(buildDir, "tools/test_bridge/kestrova-test-bridge"),
    path.join(buildDir, "kestrova-test-bridge"),
    path.join(buildDir, "bin/kestrova-test-bridge"),
  ].filter(Boolean);
  const found = candidates.find((candidate) => existsSync(candidate));
  if (!found) throw new Error(`kestrova-test-bridge not found; looked at ${candidates.join(", ")}`);
  return found;
}

function bridgeArguments(token, home, endpoints, extra) {
  return [
    ...extra,
    "--token", token, "--home", home, "--port", "0", "--fake",
    "--openai-base", endpoints.openai, "--groq-base", endpoints.groq,
    "--library-base", endpoints.library, "--support-endpoint", endpoints.support,
    "--update-endpoint", endpoints.update,
  ];
}

// Starts the bridge with the real core on a fresh HOME. `endpoints` name the local servers.
// `extra` are further arguments of the bridge, such as its fake shortcut route.
export async function startBridge(endpoints, extra = []) {
  const home = await mkdtemp(path.join(os.tmpdir(), "kestrova-ui-home-"));
  const token = randomBytes(16).toString("hex");
  const child = spawn(bridgeExecutable(), bridgeArguments(token, home, endpoints, extra), {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, HOME: home },
  });
  let output = "";
  child.stderr.on("data", (chunk) => (output += chunk));
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`bridge did not start:\n${output}`)), DEADLINE_MS);
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match = /listening on 127\.0\.0\.1:(\d+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.once("exit", (code) => reject(new Error(`bridge exited with ${code}:\n${output}`)));
  });
  const origin = `http://127.0.0.1:${port}`;
  let nextId = 1;
  return {
    origin,
    token,
    home,
    pageUrl: (page) => `${origin}/${page}?token=${token}`,
    // A call made straight to the bridge, as a page would make it: { ok, value | error }.
    async invoke(cmd, args = {}, window = "main") {
      const response = await fetch(`${origin}/invoke?token=${token}&window=${window}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ id: nextId++, cmd, args }),
      });
      return response.json();
    },
    // The samples the bridge's microphone has handed to the recorder so far.
    async samplesDelivered() {
      const response = await fetch(`${origin}/microphone?token=${token}`);
      return (await response.json()).samples_delivered;
    },
    output: () => output,
    // Resolves with the bridge's exit status once it has gone.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await once(child, "exit");
      }
      await rm(home, { recursive: true, force: true });
      return { code: child.exitCode, signal: child.signalCode };
    },
  };
}

// Stand-ins for the speech services, the template library, the support endpoint and the update
// endpoint. `routes` maps "METHOD /path" to a handler; anything else answers 404.
export async function startServices(routes = {}) {
  const server = await startServer(async (request, body, response) => {
    const route = routes[`${request.method} ${new URL(request.url, "http://x").pathname}`];
    if (route) await route(request, body, response);
    else json(response, { error: { message: "not here" } }, 404);
  });
  return {
    server,
    endpoints: {
      openai: `${server.url}/openai`,
      groq: `${server.url}/groq`,
      library: `${server.url}/library/`,
      support: `${server.url}/support`,
      update: `${server.url}/updates/latest.json`,
    },
  };
}

// One bridge, its services and a page, torn down together.
export async function openPage(browser, pageName = "index.html", routes = {}, beforeLoad, bridgeArgs = []) {
  const services = await startServices(routes);
  const bridge = await startBridge(services.endpoints, bridgeArgs);
  const page = await browser.context.newPage();
  const failures = [];
  page.on("pageerror", (error) => failures.push(error));
  // The page's own sub-resources carry no query: the bridge takes the token as a header too.
  await page.setExtraHTTPHeaders({ "X-Kestrova-Token": bridge.token });
  if (beforeLoad) await beforeLoad(page, bridge);
  await page.goto(bridge.pageUrl(pageName));
  return {
    page,
    bridge,
    services,
    failures,
    // The bridge takes seconds to wind down; it does so while the next test runs.
    async close() {
      await page.close();
      await services.server.close();
      stoppingBridges.push(bridge.stop().then((status) => ({ status, output: bridge.output() })));
    },
  };
}

export async function waitForSettingsPage(page) {
  await page.waitForSelector("html[data-ready=true]", { state: "attached", timeout: DEADLINE_MS });
}

export async function screenshot(page, name, options = {}) {
  await mkdir(artefactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artefactsDir, `${name}.png`), ...options });
}
