// The shadowed "ov.session" key: seeded from the credential store, never in
// the page's on-disk storage, written through keyring_set / keyring_delete one
// write at a time, and flushed (with one retry) by __ovFlushSessionStorage.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, launchBrowser, openPage, startServer } from './harness.mjs';

const STORE_ERROR = 'Platform secure storage failure: no keyring';

describe('session storage', () => {
  let pages;
  let browser;
  before(async () => {
    pages = await startServer({ pages: { '/': BLANK_PAGE } });
    browser = await launchBrowser({ pagePort: pages.port });
  });
  after(async () => {
    await browser.close();
    await pages.close();
  });

  // Each test starts from empty page storage and ends by emptying it again.
  async function sessionPage(options = {}) {
    const page = await openPage(browser.context, options);
    return {
      page,
      async close() {
        await page.evaluate(() => localStorage.clear());
        await page.close();
      },
    };
  }
  // The deep-link section's read of the retained queue at start is not this file's concern.
  const invokes = (page) =>
    page.evaluate(() => window.__ovShellStub.invokes.filter((i) => i.command !== 'pending_deep_links'));
  const flush = (page) =>
    page.evaluate(() =>
      window.__ovFlushSessionStorage().then(
        () => ({ ok: true }),
        (e) => ({ err: e instanceof Error ? `Error: ${e.message}` : e }),
      ),
    );

  it('purges a plain-text session left in storage and reads the seed instead', async () => {
    const { page, close } = await sessionPage({
      values: { seed: 'seeded-token' },
      // An earlier client build kept the session in page storage.
      before: () => {
        localStorage.setItem('ov.session', 'plain-old-token');
        localStorage.setItem('ov.other', 'kept');
      },
    });
    const seen = await page.evaluate(() => ({
      read: localStorage.getItem('ov.session'),
      onDisk: Object.keys(localStorage).sort(),
      other: localStorage.getItem('ov.other'),
    }));
    assert.deepEqual(seen, { read: 'seeded-token', onDisk: ['ov.other'], other: 'kept' });
    assert.deepEqual(await invokes(page), []);
    await close();
  });

  it('reads null without a stored session', async () => {
    const { page, close } = await sessionPage({ values: { seed: null } });
    assert.equal(await page.evaluate(() => localStorage.getItem('ov.session')), null);
    await close();
  });

  it('keeps a stored session in memory and in the credential store only', async () => {
    const { page, close } = await sessionPage();
    const seen = await page.evaluate(async () => {
      const returned = localStorage.setItem('ov.session', 42);
      const read = localStorage.getItem('ov.session');
      await window.__ovFlushSessionStorage();
      return { returned, read, onDisk: Object.keys(localStorage), property: localStorage['ov.session'] };
    });
    assert.deepEqual(seen, { returned: undefined, read: '42', onDisk: [], property: '42' });
    assert.deepEqual(await invokes(page), [{ command: 'keyring_set', args: { value: '42' } }]);
    await page.reload();
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage)), []);
    await close();
  });

  // What the page's storage really holds, as a page of the same origin
  // without the bridge reads it.
  async function realStorage() {
    const other = await openPage(browser.context, { bridge: false });
    const held = await other.evaluate(() => ({
      session: localStorage.getItem('ov.session'),
      keys: Object.keys(localStorage).sort(),
    }));
    await other.close();
    return held;
  }

  it('keeps the session out of storage in its property forms too', async () => {
    const { page, close } = await sessionPage({ values: { seed: 'seed' } });
    const seen = await page.evaluate(async () => {
      const steps = [];
      const state = () => [localStorage.getItem('ov.session'), localStorage['ov.session'], 'ov.session' in localStorage];
      steps.push(['seed', state()]);
      localStorage['ov.session'] = 'by-property';
      steps.push(['assigned', state()]);
      Object.defineProperty(localStorage, 'ov.session', { value: 'by-define', writable: true, enumerable: true, configurable: true });
      steps.push(['defined', state(), Object.getOwnPropertyDescriptor(localStorage, 'ov.session').value]);
      Reflect.set(localStorage, 'ov.session', 'by-reflect');
      steps.push(['reflected', state()]);
      delete localStorage['ov.session'];
      steps.push(['deleted', state(), Object.getOwnPropertyDescriptor(localStorage, 'ov.session')]);
      Storage.prototype.setItem.call(localStorage, 'ov.session', 'by-prototype');
      steps.push(['prototype', state()]);
      let accessor = 'accepted';
      try {
        Object.defineProperty(localStorage, 'ov.session', { get: () => 'x', configurable: true });
      } catch (e) {
        accessor = e.name;
      }
      steps.push(['accessor', state(), accessor]);
      // Other keys and the storage's own members are the browser's.
      localStorage['ov.theme'] = 'dark';
      steps.push(['other', [localStorage.getItem('ov.theme'), Object.keys(localStorage), localStorage.length,
        localStorage.key(0), localStorage instanceof Storage, JSON.stringify(localStorage)]]);
      await window.__ovFlushSessionStorage();
      return steps;
    });
    assert.deepEqual(seen, [
      ['seed', ['seed', 'seed', true]],
      ['assigned', ['by-property', 'by-property', true]],
      ['defined', ['by-define', 'by-define', true], 'by-define'],
      ['reflected', ['by-reflect', 'by-reflect', true]],
      ['deleted', [null, undefined, false], undefined],
      ['prototype', ['by-prototype', 'by-prototype', true]],
      ['accessor', ['by-prototype', 'by-prototype', true], 'TypeError'],
      ['other', ['dark', ['ov.theme'], 1, 'ov.theme', true, '{"ov.theme":"dark"}']],
    ]);
    assert.deepEqual(await invokes(page), [
      { command: 'keyring_set', args: { value: 'by-property' } },
      { command: 'keyring_set', args: { value: 'by-define' } },
      { command: 'keyring_set', args: { value: 'by-reflect' } },
      { command: 'keyring_delete', args: {} },
      { command: 'keyring_set', args: { value: 'by-prototype' } },
    ]);
    assert.deepEqual(await realStorage(), { session: null, keys: ['ov.theme'] });
    await close();
  });

  it('signs out on clear(), which empties the rest of the storage as the browser does', async () => {
    const { page, close } = await sessionPage({ values: { seed: 'seed' } });
    const seen = await page.evaluate(async () => {
      localStorage.setItem('ov.theme', 'dark');
      const returned = localStorage.clear();
      const after = [localStorage.getItem('ov.session'), localStorage['ov.session'], Object.keys(localStorage)];
      localStorage.setItem('ov.session', 'again');
      Storage.prototype.clear.call(localStorage);
      await window.__ovFlushSessionStorage();
      return { returned, after, second: localStorage.getItem('ov.session') };
    });
    assert.deepEqual(seen, { returned: undefined, after: [null, undefined, []], second: null });
    assert.deepEqual(await invokes(page), [
      { command: 'keyring_delete', args: {} },
      { command: 'keyring_set', args: { value: 'again' } },
      { command: 'keyring_delete', args: {} },
    ]);
    assert.deepEqual(await realStorage(), { session: null, keys: [] });
    await close();
  });

  // Frames of the page's origin share its storage: the key is the page's
  // there too, in every form, and never reaches the storage itself.
  it('shadows the key in every frame of the shell origin, for the page', async () => {
    const { page, close } = await sessionPage({ values: { seed: 'seed' } });
    const seen = await page.evaluate(async () => {
      const frame = (setup, parent = document) =>
        new Promise((resolve) => {
          const f = parent.createElement('iframe');
          f.onload = () => resolve(f.contentWindow);
          setup(f);
          parent.body.appendChild(f);
        });
      const framed = await frame((f) => {
        f.src = '/';
      });
      const srcdoc = await frame((f) => {
        f.srcdoc = '<p>srcdoc</p>';
      });
      // (Another address than its parent's: a browser loads no frame of an
      // address one of its ancestors shows.)
      const nested = await frame((f) => {
        f.src = '/?nested';
      }, framed.document);
      const steps = [framed.localStorage.getItem('ov.session'), nested.localStorage['ov.session']];
      framed.localStorage.setItem('ov.session', 'from-frame');
      steps.push(localStorage.getItem('ov.session'));
      srcdoc.localStorage['ov.session'] = 'from-srcdoc';
      steps.push(nested.localStorage.getItem('ov.session'));
      nested.localStorage.setItem('ov.session', 'from-nested');
      steps.push([localStorage['ov.session'], 'ov.session' in srcdoc.localStorage]);
      framed.localStorage.setItem('ov.theme', 'dark');
      steps.push(Object.keys(nested.localStorage));
      delete srcdoc.localStorage['ov.session'];
      steps.push(localStorage.getItem('ov.session'));
      nested.localStorage.setItem('ov.session', 'again');
      framed.localStorage.clear();
      steps.push([localStorage.getItem('ov.session'), Object.keys(localStorage)]);
      await window.__ovFlushSessionStorage();
      return steps;
    });
    assert.deepEqual(seen, [
      'seed',
      'seed',
      'from-frame',
      'from-srcdoc',
      ['from-nested', true],
      ['ov.theme'],
      null,
      [null, []],
    ]);
    assert.deepEqual(await invokes(page), [
      { command: 'keyring_set', args: { value: 'from-frame' } },
      { command: 'keyring_set', args: { value: 'from-srcdoc' } },
      { command: 'keyring_set', args: { value: 'from-nested' } },
      { command: 'keyring_delete', args: {} },
      { command: 'keyring_set', args: { value: 'again' } },
      { command: 'keyring_delete', args: {} },
    ]);
    assert.deepEqual(await realStorage(), { session: null, keys: [] });
    await close();
  });

  it('leaves the session storage, other keys and other calls to the browser', async () => {
    const { page, close } = await sessionPage({ values: { seed: 'seed' } });
    const seen = await page.evaluate(() => {
      sessionStorage.setItem('ov.session', 'tab-only');
      localStorage.setItem('ov.theme', 'dark');
      let missingArgument;
      try {
        localStorage.setItem('ov.session');
      } catch (e) {
        missingArgument = e.name;
      }
      return {
        tab: sessionStorage.getItem('ov.session'),
        tabProperty: sessionStorage['ov.session'],
        theme: [localStorage.getItem('ov.theme'), localStorage['ov.theme']],
        viaCall: Storage.prototype.getItem.call(sessionStorage, 'ov.session'),
        missingArgument,
        session: localStorage.getItem('ov.session'),
      };
    });
    assert.deepEqual(seen, {
      tab: 'tab-only',
      tabProperty: 'tab-only',
      theme: ['dark', 'dark'],
      viaCall: 'tab-only',
      missingArgument: 'TypeError',
      session: 'seed',
    });
    assert.deepEqual(await invokes(page), []);
    await page.evaluate(() => sessionStorage.clear());
    await close();
  });

  it('removes the session through keyring_delete', async () => {
    const { page, close } = await sessionPage({ values: { seed: 'seed' } });
    const seen = await page.evaluate(async () => {
      localStorage.removeItem('ov.session');
      const read = localStorage.getItem('ov.session');
      await window.__ovFlushSessionStorage();
      return read;
    });
    assert.equal(seen, null);
    assert.deepEqual(await invokes(page), [{ command: 'keyring_delete', args: {} }]);
    await close();
  });

  it('runs writes one after another in the order the page made them', async () => {
    const { page, close } = await sessionPage({
      stub: { answers: { keyring_set: { ok: null, delayMs: 60 }, keyring_delete: { ok: null, delayMs: 10 } } },
    });
    const log = await page.evaluate(async () => {
      localStorage.setItem('ov.session', 'a');
      localStorage.setItem('ov.session', 'b');
      localStorage.removeItem('ov.session');
      await window.__ovFlushSessionStorage();
      return window.__ovShellStub.log.filter((l) => !l.includes(' pending_deep_links '));
    });
    assert.deepEqual(log, [
      'start keyring_set {"value":"a"}',
      'end keyring_set {"value":"a"}',
      'start keyring_set {"value":"b"}',
      'end keyring_set {"value":"b"}',
      'start keyring_delete {}',
      'end keyring_delete {}',
    ]);
    await close();
  });

  it('forgets a failed write once a newer write succeeds', async () => {
    const { page, close } = await sessionPage({
      stub: { answers: { keyring_set: [{ err: STORE_ERROR }, { ok: null }] } },
    });
    await page.evaluate(() => {
      localStorage.setItem('ov.session', 'first');
      localStorage.setItem('ov.session', 'second');
    });
    assert.deepEqual(await flush(page), { ok: true });
    assert.deepEqual(
      (await invokes(page)).map((i) => i.args.value),
      ['first', 'second'],
      'no retry once superseded',
    );
    await close();
  });

  it("keeps a newer failure when an older write succeeds", async () => {
    const { page, close } = await sessionPage({
      stub: { answers: { keyring_set: [{ ok: null }, { err: STORE_ERROR }, { ok: null }] } },
    });
    await page.evaluate(() => {
      localStorage.setItem('ov.session', 'older');
      localStorage.setItem('ov.session', 'newer');
    });
    assert.deepEqual(await flush(page), { ok: true });
    assert.deepEqual((await invokes(page)).map((i) => i.args.value), ['older', 'newer', 'newer']);
    await close();
  });

  it('retries a failed write once when flushing', async () => {
    const { page, close } = await sessionPage({
      stub: { answers: { keyring_set: [{ err: STORE_ERROR }, { ok: null }] } },
    });
    const seen = await page.evaluate(() => {
      localStorage.setItem('ov.session', 'token');
      return localStorage.getItem('ov.session');
    });
    assert.equal(seen, 'token', 'the failure never reaches the storage call');
    assert.deepEqual(await flush(page), { ok: true });
    assert.deepEqual((await invokes(page)).map((i) => i.args.value), ['token', 'token']);
    await close();
  });

  it('rejects the flush when the retry fails too', async () => {
    const { page, close } = await sessionPage({
      stub: { answers: { keyring_set: [{ err: 'first failure' }, { err: STORE_ERROR }] } },
    });
    await page.evaluate(() => localStorage.setItem('ov.session', 'token'));
    assert.deepEqual(await flush(page), { err: STORE_ERROR });
    assert.equal((await invokes(page)).length, 2, 'one write and one retry');
    await close();
  });

  it('names a failure that carries no value', async () => {
    const { page, close } = await sessionPage({ stub: { answers: { keyring_delete: { err: null } } } });
    await page.evaluate(() => localStorage.removeItem('ov.session'));
    assert.deepEqual(await flush(page), { err: 'Error: desktop session storage write failed' });
    await close();
  });

  it('waits for writes queued while it flushes', async () => {
    const { page, close } = await sessionPage({
      stub: { answers: { keyring_set: { ok: null, delayMs: 80 } } },
    });
    const log = await page.evaluate(async () => {
      localStorage.setItem('ov.session', 'a');
      const flushed = window.__ovFlushSessionStorage();
      // While the write of "a" waits for its answer (80 ms away: a timer due
      // later than the page's next turns, however slow the machine).
      while (!window.__ovShellStub.log.some((l) => l.startsWith('start keyring_set'))) {
        await new Promise((r) => setTimeout(r, 0));
      }
      localStorage.setItem('ov.session', 'b');
      await flushed;
      return window.__ovShellStub.log.slice();
    });
    assert.equal(log.at(-1), 'end keyring_set {"value":"b"}');
    await close();
  });

  it('resolves a flush with nothing queued at once', async () => {
    const { page, close } = await sessionPage();
    assert.deepEqual(await flush(page), { ok: true });
    assert.deepEqual(await invokes(page), []);
    await close();
  });
});
