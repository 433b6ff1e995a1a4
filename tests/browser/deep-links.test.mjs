// Deep links in the bridge: entries from the live "ov://navigate" listener
// and from the retained queue (pending_deep_links) navigate once per id and
// are acknowledged on every arrival; bare routes and routes without "#"; the
// 64-id memory; the retries while the event interface is missing or the
// queue cannot be read, without ever a second listener.
//
// The bridge's retry timers (1 s and longer) are under the test's hand: they
// are recorded in `window.__timers` instead of being armed, and fired with
// `__fireTimer(index)`; shorter ones (the stub's answers) run as usual.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, launchBrowser, openPage, settle, startServer } from './harness.mjs';

const TIMERS = `
  const realSetTimeout = window.setTimeout.bind(window);
  window.__timers = [];
  window.setTimeout = function (fn, delay, ...rest) {
    if (typeof delay === 'number' && delay >= 1000) {
      window.__timers.push({ fn, delay, fired: false });
      return -window.__timers.length;
    }
    return realSetTimeout(fn, delay, ...rest);
  };
  window.__fireTimer = function (index) {
    const timer = window.__timers[index];
    if (!timer || timer.fired) return false;
    timer.fired = true;
    timer.fn();
    return true;
  };
`;

// The shell's event interface is attached only when `__attachEvents()` runs.
const LATE_EVENTS = `
  const events = window.__OVSHELL__.event;
  delete window.__OVSHELL__.event;
  window.__attachEvents = () => { window.__OVSHELL__.event = events; };
`;

// The first registration throws at once; later ones work.
const THROWING_LISTEN = `
  const events = window.__OVSHELL__.event;
  const listen = events.listen;
  let calls = 0;
  events.listen = function (...args) {
    calls += 1;
    if (calls === 1) throw new Error('not yet');
    return listen.apply(this, args);
  };
`;

const entry = (id, hash) => ({ id, hash });

function invokesOf(page, command) {
  return page.evaluate((name) => window.__ovShellStub.invokes.filter((i) => i.command === name), command);
}

async function waitForInvokes(page, command, count) {
  await page.waitForFunction(
    ([name, n]) => window.__ovShellStub.invokes.filter((i) => i.command === name).length >= n,
    [command, count],
  );
  return invokesOf(page, command);
}

const acks = async (page) => (await invokesOf(page, 'ack_pending_deep_link')).map((i) => i.args.id);
const hash = (page) => page.evaluate(() => window.location.hash);
const emit = (page, payload) => page.evaluate((p) => window.__ovShellStub.emit('ov://navigate', p), payload);
const setHash = (page, h) => page.evaluate((value) => { window.location.hash = value; }, h);
const delays = (page) => page.evaluate(() => window.__timers.map((t) => t.delay));
const fireLast = (page) => page.evaluate(() => window.__fireTimer(window.__timers.length - 1));

describe('deep links', () => {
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

  it('navigates once for an entry that comes by the backlog and by the event, acknowledging both', async () => {
    const page = await openPage(browser.context, {
      before: { content: TIMERS },
      stub: { answers: { pending_deep_links: { ok: [entry('7', '#/chat/7')] } } },
    });
    await waitForInvokes(page, 'ack_pending_deep_link', 1);
    assert.equal(await hash(page), '#/chat/7');
    assert.equal(await page.evaluate(() => window.__ovShellStub.listenerCount('ov://navigate')), 1);

    await setHash(page, '#/elsewhere');
    await emit(page, entry('7', '#/chat/7'));
    await waitForInvokes(page, 'ack_pending_deep_link', 2);
    assert.equal(await hash(page), '#/elsewhere');
    assert.deepEqual(await acks(page), ['7', '7']);

    // A new id by the event navigates at once.
    await emit(page, entry('8', '#/user/u'));
    assert.equal(await hash(page), '#/user/u');
    await waitForInvokes(page, 'ack_pending_deep_link', 3);
    // Everything went through the backlog read exactly once: no retry was needed.
    assert.equal((await invokesOf(page, 'pending_deep_links')).length, 1);
    assert.deepEqual(await delays(page), []);
    await page.close();
  });

  it('applies the backlog in order and acknowledges each entry', async () => {
    const page = await openPage(browser.context, {
      before: { content: TIMERS },
      stub: {
        answers: {
          pending_deep_links: { ok: [entry('1', '#/chat/1'), entry('2', '#/settings'), entry('1', '#/chat/1')] },
        },
      },
    });
    await waitForInvokes(page, 'ack_pending_deep_link', 3);
    assert.deepEqual(await acks(page), ['1', '2', '1']);
    assert.equal(await hash(page), '#/settings');
    await page.close();
  });

  it('ignores routes without "#", navigates bare routes every time and never acknowledges them', async () => {
    const page = await openPage(browser.context, { before: { content: TIMERS } });
    await waitForInvokes(page, 'pending_deep_links', 1);
    await setHash(page, '#/start');
    for (const payload of [entry('5', 'chat/5'), 'chat/5', entry('6', 42), null, 17, { id: '9' }]) {
      await emit(page, payload);
    }
    await settle(page);
    assert.equal(await hash(page), '#/start');

    await emit(page, '#/bare');
    assert.equal(await hash(page), '#/bare');
    await setHash(page, '#/start');
    await emit(page, '#/bare');
    assert.equal(await hash(page), '#/bare');
    // An object without a usable id behaves as a bare route.
    await emit(page, { hash: '#/no-id' });
    assert.equal(await hash(page), '#/no-id');
    await emit(page, entry('', '#/empty-id'));
    assert.equal(await hash(page), '#/empty-id');
    await settle(page);
    assert.deepEqual(await acks(page), []);
    await page.close();
  });

  it('forgets an id after 64 newer ones', async () => {
    const page = await openPage(browser.context, { before: { content: TIMERS } });
    await waitForInvokes(page, 'pending_deep_links', 1);
    await emit(page, entry('1', '#/chat/1'));
    await page.evaluate(() => {
      for (let id = 2; id <= 64; id += 1) window.__ovShellStub.emit('ov://navigate', { id: String(id), hash: `#/chat/${id}` });
    });
    // 63 newer ids: still known.
    await setHash(page, '#/start');
    await emit(page, entry('1', '#/chat/1'));
    assert.equal(await hash(page), '#/start');
    // The 64th newer id pushes it out.
    await emit(page, entry('65', '#/chat/65'));
    await setHash(page, '#/start');
    await emit(page, entry('1', '#/chat/1'));
    assert.equal(await hash(page), '#/chat/1');
    // Every arrival was acknowledged.
    await waitForInvokes(page, 'ack_pending_deep_link', 67);
    await page.close();
  });

  it('reads the backlog at 0, 1, 3, 7, 15, 31, 61 ... s until the event interface appears', async () => {
    const page = await openPage(browser.context, {
      before: { content: TIMERS + LATE_EVENTS },
      stub: {
        answers: {
          pending_deep_links: [
            { ok: [entry('1', '#/chat/1')] },
            ...Array(7).fill({ ok: [] }),
            { err: 'busy' }, // the first read after the listener is installed
            { ok: [] },
          ],
        },
      },
    });
    await waitForInvokes(page, 'pending_deep_links', 1);
    // The backlog is delivered even without the event interface.
    await waitForInvokes(page, 'ack_pending_deep_link', 1);
    assert.equal(await hash(page), '#/chat/1');
    for (let read = 2; read <= 8; read += 1) {
      await page.waitForFunction((n) => window.__timers.length === n, read - 1);
      await fireLast(page);
      await waitForInvokes(page, 'pending_deep_links', read);
    }
    await page.waitForFunction(() => window.__timers.length === 8);
    // Each wait twice the last, at most 30 s: reads at 0, 1, 3, 7, 15, 31, 61, 91 s.
    assert.deepEqual(await delays(page), [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
    assert.equal(await page.evaluate(() => window.__ovShellStub.listenerCount('ov://navigate')), 0);

    // The interface appears: the next retry registers the listener, and the
    // delay is back to 1 s for the failed read that follows.
    await page.evaluate(() => window.__attachEvents());
    await fireLast(page);
    await waitForInvokes(page, 'pending_deep_links', 9);
    await page.waitForFunction(() => window.__timers.length === 9);
    assert.equal((await delays(page))[8], 1000);
    assert.equal(await page.evaluate(() => window.__ovShellStub.listenerCount('ov://navigate')), 1);
    await fireLast(page);
    await waitForInvokes(page, 'pending_deep_links', 10);
    await settle(page);
    assert.equal((await delays(page)).length, 9); // read succeeded: no further retry
    assert.equal(await page.evaluate(() => window.__ovShellStub.listenerCount('ov://navigate')), 1);

    await emit(page, entry('2', '#/join/x'));
    assert.equal(await hash(page), '#/join/x');
    await page.close();
  });

  it('retries a failed backlog read after registration without a second listener', async () => {
    const page = await openPage(browser.context, {
      before: { content: TIMERS },
      stub: { answers: { pending_deep_links: [{ err: 'no' }, { err: 'no' }, { ok: [entry('3', '#/chat/3')] }] } },
    });
    await waitForInvokes(page, 'pending_deep_links', 1);
    await page.waitForFunction(() => window.__timers.length === 1);
    await fireLast(page);
    await waitForInvokes(page, 'pending_deep_links', 2);
    await page.waitForFunction(() => window.__timers.length === 2);
    await fireLast(page);
    await waitForInvokes(page, 'ack_pending_deep_link', 1);
    assert.equal(await hash(page), '#/chat/3');
    assert.deepEqual(await delays(page), [1000, 2000]);
    assert.equal(await page.evaluate(() => window.__ovShellStub.listenerCount('ov://navigate')), 1);
    await settle(page);
    assert.equal((await delays(page)).length, 2);
    await page.close();
  });

  it('counts a registration that throws at once as failed and registers on the retry', async () => {
    const page = await openPage(browser.context, {
      before: { content: TIMERS + THROWING_LISTEN },
      stub: { answers: { pending_deep_links: { ok: [] } } },
    });
    await waitForInvokes(page, 'pending_deep_links', 1);
    await page.waitForFunction(() => window.__timers.length === 1);
    assert.equal(await page.evaluate(() => window.__ovShellStub.listenerCount('ov://navigate')), 0);
    await fireLast(page);
    await waitForInvokes(page, 'pending_deep_links', 2);
    await settle(page);
    assert.equal(await page.evaluate(() => window.__ovShellStub.listenerCount('ov://navigate')), 1);
    assert.deepEqual(await delays(page), [1000]);
    await emit(page, entry('4', '#/user/4'));
    assert.equal(await hash(page), '#/user/4');
    await page.close();
  });
});
