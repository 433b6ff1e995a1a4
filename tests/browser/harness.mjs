// Test harness for the page bridge in a real browser: Debian's headless
// chromium driven by playwright-core, pages and a mock API server on
// 127.0.0.1, and a stub of the shell's page API (window.__OVSHELL__) that
// records every invoke and answers from a script.
//
// The bridge's gate admits only the shell's own origin, its custom scheme,
// which Chromium cannot serve. So the harness builds its bridge text with the
// gate's trusted origin replaced by a test origin of its own,
// http://bridge-test.localhost, which a host resolver rule maps (port 80) to
// the page server. The shipped bridge has no such switch: its text is fixed
// when the client is built and the client fills in only its five start-up
// values. Every other name is mapped to "not found" (ovshell.localhost, the
// http form of the shell's name, to the page server too, to show that the
// shipped gate refuses it), so nothing a test does leaves this machine.
import { chromium } from 'playwright-core';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

// The tests' one bound, as tests/bound.h has it for the native tests: a wait
// for something the test expects gives up only after `ms` (what an idle
// 8-core machine needs, with room) times the factor of this run:
// OV_TEST_BOUND_FACTOR when set to a number of at least 1, otherwise 2 when
// this process may run on fewer than 4 processors times 2 under CI. (The
// browser is never a sanitizer build.) A test waits for the state it
// expects, never for a time; the bound only ends a wait that would last for
// ever.
export function bound(ms) {
  const set = Number(process.env.OV_TEST_BOUND_FACTOR);
  let factor = 1;
  if (process.env.OV_TEST_BOUND_FACTOR && Number.isFinite(set) && set >= 1) {
    factor = set;
  } else {
    const processors = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
    if (processors < 4) factor *= 2;
    const ci = process.env.CI;
    if (ci && ci !== '0' && ci !== 'false') factor *= 2;
  }
  return Math.round(ms * factor);
}

// The stand-in for the shell's own origin in the harness's bridge text.
export const SHELL_ORIGIN = 'http://bridge-test.localhost';
// The http form of the shell's name: an ordinary loopback server here.
export const HTTP_FORM_ORIGIN = 'http://ovshell.localhost';
export const OTHER_ORIGIN = 'http://other.localhost';

// The gate's trusted origin as the bridge source declares it.
const SHIPPED_ORIGIN_LINE = "const SHELL_ORIGIN = 'ovshell://localhost';";
export const VERSION = '1.0.0-beta.10.0.13547';

const PLACEHOLDERS = [
  ['__OV_SESSION_SEED__', 'seed'],
  ['__OV_SERVER_ORIGIN__', 'serverOrigin'],
  ['__OV_DESKTOP_OS__', 'os'],
  ['__OV_DESKTOP_ARCH__', 'arch'],
  ['__OV_DESKTOP_VERSION__', 'version'],
];

let bridgeText = null;

// The joined, unfilled bridge script that the build wrote.
export function bridgeSource() {
  if (bridgeText === null) {
    const file = process.env.OV_BRIDGE_JS;
    if (!file) throw new Error('OV_BRIDGE_JS is not set (run the tests through tests/browser/run.sh)');
    bridgeText = fs.readFileSync(file, 'utf8');
  }
  return bridgeText;
}

// Fills the five start-up values the way the shell does: each placeholder's
// first occurrence, in the shell's order, replaced by the value's JSON text
// (null stays the JSON literal null). The gate trusts `trustedOrigin` (the
// harness's stand-in by default); null keeps the shipped gate.
export function fillBridge(values = {}, { trustedOrigin = SHELL_ORIGIN } = {}) {
  const all = { seed: null, serverOrigin: '', os: 'linux', arch: 'x86_64', version: VERSION, ...values };
  let text = bridgeSource();
  if (trustedOrigin !== null) {
    const parts = text.split(SHIPPED_ORIGIN_LINE);
    if (parts.length !== 2) throw new Error("the bridge's gate does not declare SHELL_ORIGIN exactly once");
    text = parts.join(`const SHELL_ORIGIN = ${JSON.stringify(trustedOrigin)};`);
  }
  for (const [token, key] of PLACEHOLDERS) {
    const json = all[key] === null ? 'null' : JSON.stringify(String(all[key]));
    const at = text.indexOf(token);
    if (at >= 0) text = text.slice(0, at) + json + text.slice(at + token.length);
  }
  return text;
}

// ---- Local HTTP servers ------------------------------------------------------

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function allowCors(req, res) {
  res.setHeader('access-control-allow-origin', req.headers.origin || '*');
  res.setHeader('access-control-allow-methods', 'GET, POST, PUT, PATCH, DELETE, OPTIONS');
  const asked = req.headers['access-control-request-headers'];
  if (asked) res.setHeader('access-control-allow-headers', asked);
  res.setHeader('access-control-expose-headers', '*');
}

// A server on 127.0.0.1 that records every request (preflights apart) and
// accepts WebSocket upgrades. `pages` maps paths to HTML; `statuses` maps
// paths to the status they answer with (both may change while it runs); any
// other path answers JSON describing the request (the favicon gets a 404,
// unrecorded).
export async function startServer({ pages = {}, statuses = {} } = {}) {
  const requests = [];
  const upgrades = [];
  const sockets = new Set();
  const server = http.createServer(async (req, res) => {
    const body = await readBody(req);
    allowCors(req, res);
    if (req.url === '/favicon.ico') {
      res.statusCode = 404;
      res.end();
      return;
    }
    if (req.method === 'OPTIONS') {
      res.statusCode = 204;
      res.end();
      return;
    }
    const record = { method: req.method, url: req.url, host: req.headers.host, headers: req.headers, body };
    requests.push(record);
    const page = pages[req.url.split('?')[0]];
    if (page !== undefined) {
      res.setHeader('content-type', 'text/html; charset=utf-8');
      res.end(page);
      return;
    }
    res.statusCode = statuses[req.url.split('?')[0]] || 200;
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({ method: req.method, url: req.url }));
  });
  server.on('connection', (socket) => {
    socket.on('error', () => {}); // a browser tab closing mid-request
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.on('upgrade', (req, socket) => {
    upgrades.push({ url: req.url, headers: req.headers });
    const accept = crypto
      .createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest('base64');
    const offered = req.headers['sec-websocket-protocol'];
    const lines = [
      'HTTP/1.1 101 Switching Protocols',
      'Upgrade: websocket',
      'Connection: Upgrade',
      `Sec-WebSocket-Accept: ${accept}`,
    ];
    if (offered) lines.push(`Sec-WebSocket-Protocol: ${offered.split(',')[0].trim()}`);
    socket.write(`${lines.join('\r\n')}\r\n\r\n`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    requests,
    upgrades,
    pages,
    statuses,
    clear() {
      requests.length = 0;
      upgrades.length = 0;
    },
    // Resolves once `count` requests matching `match` have arrived (within
    // the bound of `timeoutMs`).
    async waitFor(match, count = 1, timeoutMs = 5000) {
      const deadline = Date.now() + bound(timeoutMs);
      for (;;) {
        const hits = requests.filter(match);
        if (hits.length >= count) return hits;
        if (Date.now() > deadline) throw new Error(`timed out waiting for requests (${hits.length}/${count})`);
        await new Promise((r) => setTimeout(r, 10));
      }
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

export const BLANK_PAGE =
  '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,"><title>ov</title><body>page</body>';

// ---- Browser ------------------------------------------------------------------

// Launches chromium with a fresh profile. `pagePort` is the page server that
// serves bridge-test.localhost, ovshell.localhost and other.localhost (all on
// port 80).
export async function launchBrowser({ pagePort }) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ov-chromium-'));
  const rules = [
    `MAP bridge-test.localhost 127.0.0.1:${pagePort}`,
    `MAP ovshell.localhost 127.0.0.1:${pagePort}`,
    `MAP other.localhost 127.0.0.1:${pagePort}`,
    'MAP * ~NOTFOUND',
    'EXCLUDE 127.0.0.1',
  ].join(', ');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: bound(30_000),
    // Keep chromium's own pop-up blocker: __ovOpenExternal reports it.
    ignoreDefaultArgs: ['--disable-popup-blocking'],
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // Every page and frame in one renderer process: what these tests hold
      // (the bridge's own origin gate, the page API) is the same in any
      // process model, and each renderer started costs a process and its
      // memory, most of the browser tests' time.
      '--renderer-process-limit=1',
      '--disable-site-isolation-trials',
      `--host-resolver-rules=${rules}`,
    ],
  });
  // Playwright's waits (waitForFunction, waitForSelector, a page's load)
  // end after the bound of its 30 s default.
  context.setDefaultTimeout(bound(30_000));
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---- The shell's page API stub ------------------------------------------------

// Runs in the page before the bridge. `config.answers` maps a command name to
// an answer or a list of answers (taken in turn; the last one stays):
// { ok: value } resolves, { err: value } rejects, optional delayMs.
// `config.shell`: 'full' (default), 'none', 'no-core' or 'no-invoke'.
function shellStub(config) {
  const invokes = [];
  const log = [];
  const answers = { ...(config.answers || {}) };
  const listeners = [];
  const take = (command) => {
    const entry = answers[command];
    if (Array.isArray(entry)) return entry.length > 1 ? entry.shift() : entry[0];
    return entry;
  };
  const stub = {
    invokes,
    log,
    script(command, answer) {
      answers[command] = answer;
    },
    // Resolves once every call so far has been answered and the page has
    // then gone `turns` turns of its event loop (0 ms timers) without a new
    // call: what the page queued has run out. It counts turns, not time, so
    // a slow machine cannot cut it short. Not for answers that never come
    // (a delay the test holds) or a page whose clock the test stopped.
    async idle(turns = 5) {
      const open = () =>
        log.filter((l) => l.startsWith('start ')).length - log.filter((l) => l.startsWith('end ')).length;
      let quiet = 0;
      let seen = -1;
      while (quiet < turns) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (open() === 0 && log.length === seen) {
          quiet += 1;
        } else {
          quiet = 0;
          seen = log.length;
        }
      }
    },
    emit(event, payload) {
      for (const l of listeners.slice()) if (l.event === event) l.handler({ event, payload });
    },
    listenerCount(event) {
      return listeners.filter((l) => l.event === event).length;
    },
  };
  Object.defineProperty(window, '__ovShellStub', { value: stub });
  if (config.shell === 'none') return;
  const event = {
    listen(name, handler) {
      const entry = { event: name, handler };
      listeners.push(entry);
      return Promise.resolve(() => {
        const at = listeners.indexOf(entry);
        if (at >= 0) listeners.splice(at, 1);
      });
    },
    emit: (name, payload) => Promise.resolve(stub.emit(name, payload)),
    emitTo: (_label, name, payload) => Promise.resolve(stub.emit(name, payload)),
  };
  if (config.shell === 'no-core') {
    window.__OVSHELL__ = { event };
    return;
  }
  const core = {
    invoke(command, args) {
      const label = `${command} ${JSON.stringify(args)}`;
      invokes.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      log.push(`start ${label}`);
      const answer = take(command) || { ok: null };
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          log.push(`end ${label}`);
          if ('err' in answer) reject(answer.err);
          else resolve(answer.ok);
        }, answer.delayMs || 0);
      });
    },
  };
  if (config.shell === 'no-invoke') delete core.invoke;
  window.__OVSHELL__ = { core, event };
}

// Opens a new page with the stub, an optional script of the test (run after
// the stub, before the bridge) and the filled bridge (its gate trusting
// `trustedOrigin`, see fillBridge), then loads `url`.
// `clock` (true or playwright's install options) installs the fake clock
// before the page loads, so that its timers are the clock's from the start.
export async function openPage(
  context,
  {
    url = `${SHELL_ORIGIN}/`,
    values = {},
    stub = {},
    before,
    bridge = true,
    clock,
    trustedOrigin = SHELL_ORIGIN,
  } = {},
) {
  const page = await context.newPage();
  if (clock) await page.clock.install(clock === true ? {} : clock);
  await page.addInitScript(shellStub, stub);
  if (before) await page.addInitScript(before);
  if (bridge) await page.addInitScript({ content: fillBridge(values, { trustedOrigin }) });
  await page.goto(url);
  return page;
}

// Lets the page's queued work and the stub's answers run out (the stub's
// `idle`, above).
export function settle(page) {
  return page.evaluate(() => window.__ovShellStub.idle());
}

// What the bridge would have installed, as seen in `frame`.
export function installedIn(frame) {
  return frame.evaluate(() => {
    const isNative = (fn) => typeof fn === 'function' && /\[native code\]/.test(Function.prototype.toString.call(fn));
    return {
      globals: [
        '__ovVoiceTranscription',
        '__ovUpdateInfo',
        '__ovOpenExternal',
        '__OV_NATIVE',
        '__ovFlushSessionStorage',
        '__ovTakeConnectorSecretVault',
        '__ovTelegramTdlibBridge',
      ].filter((name) => name in window),
      fetchReplaced: !isNative(window.fetch),
      webSocketReplaced: !isNative(window.WebSocket),
      storageReplaced: ['getItem', 'setItem', 'removeItem', 'clear'].filter(
        (m) => !isNative(Storage.prototype[m]),
      ),
      invokes: window.__ovShellStub ? window.__ovShellStub.invokes.length : -1,
    };
  });
}

export const NOTHING_INSTALLED = {
  globals: [],
  fetchReplaced: false,
  webSocketReplaced: false,
  storageReplaced: [],
  invokes: 0,
};
