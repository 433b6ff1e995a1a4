// The bridge's gate: it installs itself only in the client's own top-level
// page with the shell's page API present, gives the other documents of the
// shell's origin the session key's shadow only, and leaves every other
// document untouched.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import {
  BLANK_PAGE,
  HTTP_FORM_ORIGIN,
  NOTHING_INSTALLED,
  OTHER_ORIGIN,
  SHELL_ORIGIN,
  fillBridge,
  installedIn,
  launchBrowser,
  openPage,
  startServer,
} from './harness.mjs';

const OWN_GLOBALS = ['__ovUpdateInfo', '__ovOpenExternal', '__OV_NATIVE', '__ovFlushSessionStorage'];

describe('gate in chromium', () => {
  let pages;
  let browser;
  before(async () => {
    pages = await startServer({
      pages: {
        '/': BLANK_PAGE,
        '/outer': '<!doctype html><body><iframe id="inner" src="/inner"></iframe></body>',
        '/inner': BLANK_PAGE,
      },
    });
    browser = await launchBrowser({ pagePort: pages.port });
  });
  after(async () => {
    await browser.close();
    await pages.close();
  });

  it('installs the globals and replaced built-ins in the shell origin top-level page', async () => {
    const page = await openPage(browser.context);
    const seen = await installedIn(page.mainFrame());
    for (const name of OWN_GLOBALS) assert.ok(seen.globals.includes(name), name);
    assert.equal(seen.fetchReplaced, true);
    assert.equal(seen.webSocketReplaced, true);
    assert.deepEqual(seen.storageReplaced, ['getItem', 'setItem', 'removeItem', 'clear']);
    assert.equal(seen.invokes, 1, 'starting the bridge only reads the retained deep links');
    await page.close();
  });

  // It shares the page's storage: it gets the session key's shadow, and
  // nothing else.
  it('gives a sub-frame of the shell page the session shadow only', async () => {
    const page = await openPage(browser.context, { url: `${SHELL_ORIGIN}/outer` });
    const frame = await (await page.waitForSelector('#inner')).contentFrame();
    await frame.waitForLoadState('load');
    assert.equal(frame.url(), `${SHELL_ORIGIN}/inner`);
    assert.deepEqual(await installedIn(frame), {
      ...NOTHING_INSTALLED,
      storageReplaced: ['getItem', 'setItem', 'removeItem', 'clear'],
    });
    const top = await installedIn(page.mainFrame());
    assert.ok(top.globals.includes('__OV_NATIVE'));
    await page.close();
  });

  for (const [what, url] of [
    ['a foreign host', () => `${OTHER_ORIGIN}/`],
    ['a loopback address', () => `http://127.0.0.1:${pages.port}/`],
    ['the trusted host with an explicit port', () => `http://bridge-test.localhost:${pages.port}/`],
  ]) {
    it(`installs nothing on ${what}`, async () => {
      const page = await openPage(browser.context, { url: url() });
      assert.deepEqual(await installedIn(page.mainFrame()), NOTHING_INSTALLED);
      await page.close();
    });
  }

  // A local server answering for the shell's name over http (here the page
  // server) gets nothing from the shipped bridge: no globals, no session seed,
  // no call.
  it(`the shipped gate installs nothing at ${HTTP_FORM_ORIGIN}/`, async () => {
    const page = await openPage(browser.context, {
      url: `${HTTP_FORM_ORIGIN}/`,
      values: { seed: 'stored-session' },
      trustedOrigin: null,
    });
    assert.deepEqual(await installedIn(page.mainFrame()), NOTHING_INSTALLED);
    assert.equal(await page.evaluate(() => localStorage.getItem('ov.session')), null);
    await page.close();
  });

  for (const shell of ['none', 'no-core', 'no-invoke']) {
    it(`installs nothing when the shell page API is incomplete (${shell})`, async () => {
      const page = await openPage(browser.context, { stub: { shell } });
      assert.deepEqual(await installedIn(page.mainFrame()), NOTHING_INSTALLED);
      await page.close();
    });
  }
});

// Chromium can neither serve the shell's custom scheme nor keep a user name in
// a document address (it strips credentials from navigations), so these forms
// run the same script in V8 against a minimal window.
describe('gate on document addresses', () => {
  // A storage of the page's origin: its items in `items`, its methods on its
  // prototype, as a browser's are.
  class FakeStorage {
    constructor() {
      Object.defineProperty(this, 'items', { value: new Map() });
    }
    getItem(key) {
      return this.items.has(String(key)) ? this.items.get(String(key)) : null;
    }
    setItem(key, value) {
      this.items.set(String(key), String(value));
    }
    removeItem(key) {
      this.items.delete(String(key));
    }
    clear() {
      this.items.clear();
    }
  }

  function runBridge({ href, top = 'self', shell = true, location, origin, storage, opener } = {}) {
    const win = {};
    win.top = top === 'self' ? win : {};
    if (location) Object.defineProperty(win, 'location', location);
    else win.location = { href, origin: new URL(href).origin };
    if (origin !== undefined) win.origin = origin;
    if (storage !== undefined) win.localStorage = storage;
    if (opener !== undefined) win.opener = opener;
    const invokes = [];
    if (shell) {
      win.__OVSHELL__ = { core: { invoke: (command) => invokes.push(command) && Promise.resolve(null) } };
    }
    const warnings = [];
    const context = vm.createContext({ window: win, URL, console: { warn: (...a) => warnings.push(a.join(' ')) } });
    vm.runInContext(fillBridge({}, { trustedOrigin: null }), context);
    return { win, invokes, warnings };
  }
  const installed = ({ win }) => '__ovUpdateInfo' in win && '__OV_NATIVE' in win;

  for (const href of ['ovshell://localhost/index.html', 'ovshell:///index.html', 'ovshell://localhost/app?x=1#/chat']) {
    it(`trusts ${href}`, () => {
      const run = runBridge({ href });
      assert.equal(installed(run), true);
      assert.deepEqual(run.invokes, ['pending_deep_links']);
    });
  }

  for (const href of [
    // The http(s) form of the shell's name is not the shell's origin.
    'http://ovshell.localhost/',
    'https://ovshell.localhost/app?x=1#/chat',
    'http://OVSHELL.localhost/',
    'http://ovshell.localhost:80/',
    'ovshell://other/index.html',
    'ovshell://localhost:8080/index.html',
    'ovshell://user@localhost/index.html',
    'ovshell://:secret@localhost/index.html',
    'http://user@ovshell.localhost/',
    'http://:secret@ovshell.localhost/',
    'https://ovshell.localhost:8443/',
    'http://sub.ovshell.localhost/',
    'http://ovshell.localhost.example/',
    'https://app.example/',
    'ovshellx://localhost/',
    'file:///ovshell.localhost/index.html',
    'about:blank',
  ]) {
    it(`installs nothing at ${href}`, () => {
      const run = runBridge({ href });
      assert.deepEqual(Object.keys(run.win).sort(), ['__OVSHELL__', 'location', 'top']);
      assert.deepEqual(run.warnings, []);
    });
  }

  // Another document of the shell's origin (here a blank one, the top of its
  // window, with no opener: a window the page opened and cut loose) shares
  // its storage with no page of the client: the key stays in its memory, out
  // of the storage, and no start-up value is read.
  it('keeps the key in memory in a document of the shell origin with nobody to share it', () => {
    const storage = new FakeStorage();
    storage.setItem('ov.session', 'left-behind');
    const run = runBridge({ href: 'about:blank', origin: 'ovshell://localhost', storage, opener: null });
    const page = run.win.localStorage;
    page.setItem('ov.session', 'kept-here');
    page.setItem('ov.theme', 'dark');
    const kept = [page.getItem('ov.session'), page['ov.session'], [...storage.items.keys()]];
    page.clear();
    assert.deepEqual(kept, ['kept-here', 'kept-here', ['ov.theme']]);
    assert.deepEqual([page.getItem('ov.session'), storage.items.size], [null, 0]);
    assert.equal('__OV_NATIVE' in run.win, false);
    assert.deepEqual(run.invokes, []);
    assert.deepEqual(run.warnings, []);
  });

  it('installs nothing when the window is not its own top window', () => {
    assert.equal(installed(runBridge({ href: 'ovshell://localhost/', top: 'other' })), false);
  });

  it('installs nothing when the address cannot be read or is no URL', () => {
    const throwing = { get() { throw new Error('blocked'); } };
    assert.equal(installed(runBridge({ location: throwing })), false);
    assert.equal(installed(runBridge({ location: { value: { href: 42 } } })), false);
    assert.equal(installed(runBridge({ location: { value: { href: 'not a url' } } })), false);
    assert.equal(installed(runBridge({ location: { value: null } })), false);
  });

  it('installs nothing without the shell page API', () => {
    assert.equal(installed(runBridge({ href: 'ovshell://localhost/', shell: false })), false);
  });
});
