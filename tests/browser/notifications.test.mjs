// Notifications, the unread badge and incoming calls in the bridge: the
// opt-in, the badge totals that feed set_unread and the message card, the
// live-message path, the ordered native calls per card, the call card's
// focus rules and retries, and the call-action event.
//
// The page's focus and the bridge's long timers are under the test's hand:
// `document.hasFocus()` answers `window.__focus`, and every timer of 250 ms
// or more is recorded in `window.__timers` instead of being armed (fired with
// `__fireTimer(index)`); shorter ones (the stub's answers) run as usual.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, launchBrowser, openPage, settle, startServer } from './harness.mjs';

const CONTROL = `
  window.__focus = false;
  Document.prototype.hasFocus = function () { return window.__focus === true; };
  const realSetTimeout = window.setTimeout.bind(window);
  const realClearTimeout = window.clearTimeout.bind(window);
  window.__timers = [];
  window.setTimeout = function (fn, delay, ...rest) {
    if (typeof delay === 'number' && delay >= 250) {
      window.__timers.push({ fn, delay, cancelled: false, fired: false });
      return -window.__timers.length;
    }
    return realSetTimeout(fn, delay, ...rest);
  };
  window.clearTimeout = function (id) {
    if (typeof id === 'number' && id < 0) {
      const timer = window.__timers[-id - 1];
      if (timer) timer.cancelled = true;
      return;
    }
    realClearTimeout(id);
  };
  window.__fireTimer = function (index) {
    const timer = window.__timers[index];
    if (!timer || timer.cancelled || timer.fired) return false;
    timer.fired = true;
    timer.fn();
    return true;
  };
`;

function control({ enabled = false } = {}) {
  const storage = enabled
    ? "localStorage.setItem('ov.desktop.notifications.enabled', '1');"
    : "localStorage.removeItem('ov.desktop.notifications.enabled');";
  return { content: CONTROL + storage };
}

describe('notifications, badge and incoming calls', () => {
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

  async function open({ enabled = false, os = 'linux', answers = {} } = {}) {
    const page = await openPage(browser.context, {
      values: { os },
      stub: { answers },
      before: control({ enabled }),
    });
    return page;
  }
  async function close(page) {
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }
  const invokes = (page, command) =>
    page.evaluate((c) => window.__ovShellStub.invokes.filter((i) => c === undefined || i.command === c), command);
  const argsOf = async (page, command) => (await invokes(page, command)).map((i) => i.args);
  const run = (page, body, arg) => page.evaluate(body, arg);

  // ---- Opt-in ------------------------------------------------------------------

  it('is off by default: badges reach set_unread and nothing is painted', async () => {
    const page = await open();
    const seen = await run(page, async () => {
      const n = window.__OV_NATIVE;
      const enabled = await n.desktopSystem.getNotifications();
      await navigator.setAppBadge(3);
      await navigator.setAppBadge();
      await navigator.setAppBadge('7');
      await navigator.clearAppBadge();
      n.notifications.message({ chatId: 5 });
      return { enabled };
    });
    await settle(page);
    assert.equal(seen.enabled, false);
    assert.deepEqual(await argsOf(page, 'set_unread'), [{ count: 3 }, { count: 1 }, { count: 1 }, { count: 0 }]);
    assert.deepEqual(await invokes(page, 'notify_unread'), []);
    assert.deepEqual(await invokes(page, 'notification_permission'), []);
    await close(page);
  });

  it('switches on only when the permission is granted, in any letter case', async () => {
    const page = await open({
      answers: { request_notification_permission: [{ ok: 'GRANTED' }, { ok: 'denied' }], notification_permission: { ok: 'Granted' } },
    });
    const seen = await run(page, async () => {
      const s = window.__OV_NATIVE.desktopSystem;
      await s.setNotifications(true);
      const stored = localStorage.getItem('ov.desktop.notifications.enabled');
      const get = await s.getNotifications();
      const denied = await s.setNotifications(true).then(() => 'resolved', (e) => e.message);
      const afterDenied = localStorage.getItem('ov.desktop.notifications.enabled');
      await s.setNotifications(false);
      return { stored, get, denied, afterDenied, off: localStorage.getItem('ov.desktop.notifications.enabled'), getOff: await s.getNotifications() };
    });
    assert.deepEqual(seen, {
      stored: '1',
      get: true,
      denied: 'desktop notification permission denied',
      afterDenied: '1',
      off: '0',
      getOff: false,
    });
    await close(page);
  });

  it('lets a newer choice win over a late permission answer', async () => {
    const page = await open({ answers: { request_notification_permission: { ok: 'granted', delayMs: 100 } } });
    const seen = await run(page, async () => {
      const s = window.__OV_NATIVE.desktopSystem;
      const first = s.setNotifications(true);
      await s.setNotifications(false);
      await first;
      return localStorage.getItem('ov.desktop.notifications.enabled');
    });
    assert.equal(seen, '0');
    await close(page);
  });

  it('reads a stored opt-in at start and rejects a failed permission request without change', async () => {
    const page = await open({ enabled: true, answers: { request_notification_permission: { err: 'no notifier' }, notification_permission: { ok: 'granted' } } });
    const seen = await run(page, async () => {
      const s = window.__OV_NATIVE.desktopSystem;
      const error = await s.setNotifications(true).then(() => null, (e) => e);
      return { error, enabled: await s.getNotifications() };
    });
    assert.deepEqual(seen, { error: 'no notifier', enabled: true });
    await close(page);
  });

  // ---- Message card --------------------------------------------------------------

  it('paints a live message at once and does not paint its badge again', async () => {
    const page = await open({ enabled: true });
    await run(page, async () => {
      await navigator.setAppBadge(3);
      window.__OV_NATIVE.notifications.message({ chatId: 42, sender: '  Анна ', preview: 'привет\n мир' });
    });
    await settle(page);
    await run(page, () => navigator.setAppBadge(4));
    await settle(page);
    // The rise to 3 paints; the live message on a total of 3 paints 4 at once.
    assert.deepEqual(await argsOf(page, 'notify_unread'), [
      { count: 3, chatId: null, sender: null, preview: null },
      { count: 4, chatId: 42, sender: 'Анна', preview: 'привет мир' },
    ]);
    await run(page, () => navigator.setAppBadge(6));
    await settle(page);
    assert.deepEqual((await argsOf(page, 'notify_unread'))[2], { count: 6, chatId: null, sender: null, preview: null });
    await close(page);
  });

  it('paints nothing when the total falls, and notifies the next rise', async () => {
    const page = await open({ enabled: true });
    await run(page, async () => {
      await navigator.setAppBadge(5);
      await navigator.setAppBadge(2);
    });
    await settle(page);
    assert.deepEqual((await argsOf(page, 'notify_unread')).map((a) => a.count), [5]);
    await run(page, () => navigator.setAppBadge(3));
    await settle(page);
    assert.deepEqual((await argsOf(page, 'notify_unread')).map((a) => a.count), [5, 3]);
    await close(page);
  });

  it('uses a marked chat for the next rise only', async () => {
    const page = await open({ enabled: true });
    await run(page, async () => {
      window.__OV_NATIVE.notifications.markChat({ chatId: '42', sender: 'x'.repeat(100), preview: ' \n\t ' });
      await navigator.setAppBadge(1);
      await navigator.setAppBadge(2);
    });
    await settle(page);
    assert.deepEqual(await argsOf(page, 'notify_unread'), [
      { count: 1, chatId: 42, sender: `${'x'.repeat(72)}…`, preview: null },
      { count: 2, chatId: null, sender: null, preview: null },
    ]);
    await close(page);
  });

  it('refuses chat ids that are not safe positive integers given as numbers or texts', async () => {
    const page = await open({ enabled: true });
    const cases = await run(page, async () => {
      const out = [];
      const ids = [true, [42], 0, -5, 2 ** 53, 1.5, null, { id: 1 }, 'abc', 7, ' 8 ', 9007199254740991];
      let total = 0;
      for (const id of ids) {
        window.__OV_NATIVE.notifications.markChat({ chatId: id });
        total += 1;
        await navigator.setAppBadge(total);
        await window.__ovShellStub.idle();
      }
      window.__OV_NATIVE.notifications.markChat(11); // a bare chat id
      await navigator.setAppBadge(total + 1);
      await window.__ovShellStub.idle();
      for (const i of window.__ovShellStub.invokes) if (i.command === 'notify_unread') out.push(i.args.chatId);
      return out;
    });
    assert.deepEqual(cases, [null, null, null, null, null, null, null, null, null, 7, 8, 9007199254740991, 11]);
    await close(page);
  });

  it('counts code points when it cuts a text', async () => {
    const page = await open({ enabled: true });
    await run(page, () => {
      window.__OV_NATIVE.notifications.message({ chatId: 1, sender: '😀'.repeat(73), preview: 'ж'.repeat(180) });
    });
    await settle(page);
    const [args] = await argsOf(page, 'notify_unread');
    assert.equal(args.sender, `${'😀'.repeat(72)}…`);
    assert.equal(args.preview, 'ж'.repeat(180));
    await close(page);
  });

  it('paints nothing while the window has focus', async () => {
    const page = await open({ enabled: true });
    await run(page, async () => {
      window.__focus = true;
      await navigator.setAppBadge(4);
      window.__OV_NATIVE.notifications.message({ chatId: 1 });
    });
    await settle(page);
    assert.deepEqual(await invokes(page, 'notify_unread'), []);
    assert.deepEqual(await argsOf(page, 'set_unread'), [{ count: 4 }]);
    await close(page);
  });

  it('chains message paints, goes on after a failure and checks focus at delivery', async () => {
    const page = await open({
      enabled: true,
      answers: { notify_unread: [{ err: 'window layer failed', delayMs: 60 }, { ok: null, delayMs: 200 }] },
    });
    await run(page, async () => {
      const starts = () => window.__ovShellStub.log.filter((l) => l.startsWith('start notify_unread')).length;
      await navigator.setAppBadge(1);
      await navigator.setAppBadge(2);
      await navigator.setAppBadge(3);
      // The first paint fails after 60 ms; the second starts only then.
      while (starts() < 2) await new Promise((r) => setTimeout(r, 5));
      window.__focus = true; // the third paint waits behind the slow second one
    });
    await page.waitForFunction(() => window.__ovShellStub.log.filter((l) => l.startsWith('end notify_unread')).length >= 2);
    await settle(page);
    const log = (await run(page, () => window.__ovShellStub.log)).filter((l) => l.includes('notify_unread'));
    assert.deepEqual(log.map((l) => l.split(' {')[0]), [
      'start notify_unread',
      'end notify_unread',
      'start notify_unread',
      'end notify_unread',
    ]);
    assert.deepEqual((await argsOf(page, 'notify_unread')).map((a) => a.count), [1, 2]);
    await close(page);
  });

  it('resets the coverage of a failed live paint', async () => {
    const page = await open({ enabled: true, answers: { notify_unread: [{ err: 'no window' }, { ok: null }] } });
    await run(page, () => window.__OV_NATIVE.notifications.message({ chatId: 3 }));
    await settle(page);
    await run(page, () => navigator.setAppBadge(1));
    await settle(page);
    // The failed live paint of 1 does not count as painted.
    assert.deepEqual((await argsOf(page, 'notify_unread')).map((a) => a.count), [1, 1]);
    await close(page);
  });

  // ---- Call card -----------------------------------------------------------------

  const CALL = { callId: ' call-1 ', peerId: 77, name: 'Мария', video: true };

  it('shows an incoming call while unfocused and withdraws it on focus', async () => {
    const page = await open();
    await run(page, (call) => window.__OV_NATIVE.calls.showIncoming(call), CALL);
    await settle(page);
    await run(page, () => {
      window.__focus = true;
      window.dispatchEvent(new Event('focus'));
    });
    await settle(page);
    await run(page, () => {
      window.__focus = false;
      window.dispatchEvent(new Event('blur'));
    });
    await settle(page);
    const calls = (await invokes(page)).filter((i) => i.command.includes('incoming_call'));
    assert.deepEqual(calls, [
      { command: 'show_incoming_call', args: { callId: 'call-1', peerId: 77, name: 'Мария', video: true } },
      { command: 'dismiss_incoming_call', args: { callId: 'call-1' } },
      { command: 'show_incoming_call', args: { callId: 'call-1', peerId: 77, name: 'Мария', video: true } },
    ]);
    await close(page);
  });

  it('only withdraws a call that arrives while the window has focus', async () => {
    const page = await open();
    await run(page, (call) => {
      window.__focus = true;
      window.__OV_NATIVE.calls.showIncoming({ ...call, name: 5, video: 'yes' });
    }, CALL);
    await settle(page);
    const calls = (await invokes(page)).filter((i) => i.command.includes('incoming_call'));
    assert.deepEqual(calls.map((i) => i.command), ['dismiss_incoming_call']);
    await run(page, () => {
      window.__focus = false;
      window.dispatchEvent(new Event('blur'));
    });
    await settle(page);
    assert.deepEqual((await argsOf(page, 'show_incoming_call'))[0], { callId: 'call-1', peerId: 77, name: '', video: false });
    await close(page);
  });

  it('ignores calls without a usable identity', async () => {
    const page = await open();
    await run(page, () => {
      const c = window.__OV_NATIVE.calls;
      for (const details of [null, 'call', 7, { peerId: 5 }, { callId: '  ', peerId: 5 }, { callId: 'a', peerId: 0 },
        { callId: 'a', peerId: -1 }, { callId: 'a', peerId: 2 ** 53 }, { callId: 'a', peerId: '5x' }, { callId: 'a' }]) {
        c.showIncoming(details);
      }
      c.dismiss('');
      c.dismiss('   ');
      c.dismiss(undefined);
      c.showIncoming({ callId: 9, peerId: '12' });
    });
    await settle(page);
    assert.deepEqual(await argsOf(page, 'show_incoming_call'), [{ callId: '9', peerId: 12, name: '', video: false }]);
    assert.deepEqual(await invokes(page, 'dismiss_incoming_call'), []);
    await close(page);
  });

  it('orders call commands: a slow show settles before a later dismiss starts', async () => {
    const page = await open({ answers: { show_incoming_call: { ok: null, delayMs: 80 } } });
    await run(page, (call) => {
      window.__OV_NATIVE.calls.showIncoming(call);
      window.__OV_NATIVE.calls.dismiss('  call-1');
    }, CALL);
    await page.waitForFunction(() => window.__ovShellStub.log.some((l) => l.startsWith('end dismiss_incoming_call')));
    const log = (await run(page, () => window.__ovShellStub.log))
      .map((l) => l.split(' {')[0])
      .filter((l) => l.includes('incoming_call'));
    assert.deepEqual(log, ['start show_incoming_call', 'end show_incoming_call', 'start dismiss_incoming_call', 'end dismiss_incoming_call']);
    // The dismissed call is no longer active: leaving the window paints nothing.
    await run(page, () => window.dispatchEvent(new Event('blur')));
    await settle(page);
    assert.equal((await invokes(page, 'show_incoming_call')).length, 1);
    await close(page);
  });

  it('retries a failing show six times with growing delays', async () => {
    const page = await open({ answers: { show_incoming_call: { err: 'window layer failed' } } });
    await run(page, (call) => window.__OV_NATIVE.calls.showIncoming(call), CALL);
    for (let i = 0; i < 7; i += 1) {
      await settle(page);
      await run(page, (index) => window.__fireTimer(index), i);
    }
    await settle(page);
    const delays = await run(page, () => window.__timers.map((t) => t.delay));
    assert.deepEqual(delays, [250, 500, 1000, 2000, 2000, 2000]);
    assert.equal((await invokes(page, 'show_incoming_call')).length, 7);
    await close(page);
  });

  it('stops retrying once the call is withdrawn or the window gains focus', async () => {
    for (const stop of ['dismiss', 'focus']) {
      const page = await open({ answers: { show_incoming_call: { err: 'window layer failed' } } });
      await run(page, (call) => window.__OV_NATIVE.calls.showIncoming(call), CALL);
      await settle(page);
      await run(page, (how) => {
        if (how === 'dismiss') {
          window.__OV_NATIVE.calls.dismiss('call-1');
        } else {
          window.__focus = true;
          window.dispatchEvent(new Event('focus'));
        }
      }, stop);
      const fired = await run(page, () => window.__fireTimer(0));
      await settle(page);
      assert.equal(fired, false, stop);
      assert.equal((await invokes(page, 'show_incoming_call')).length, 1, stop);
      await close(page);
    }
  });

  it('a succeeding retry resets the attempts', async () => {
    const page = await open({
      answers: { show_incoming_call: [{ err: 'a' }, { err: 'b' }, { ok: null }, { err: 'c' }] },
    });
    await run(page, (call) => window.__OV_NATIVE.calls.showIncoming(call), CALL);
    await settle(page);
    await run(page, () => window.__fireTimer(0)); // 250: fails again
    await settle(page);
    await run(page, () => window.__fireTimer(1)); // 500: succeeds
    await settle(page);
    await run(page, () => window.dispatchEvent(new Event('blur'))); // paints again and fails
    await settle(page);
    const delays = await run(page, () => window.__timers.map((t) => t.delay));
    assert.deepEqual(delays, [250, 500, 250]);
    await close(page);
  });

  it('turns the call card buttons into a window event and forgets the call', async () => {
    const page = await open();
    const detail = await run(page, async (call) => {
      const seen = new Promise((resolve) =>
        window.addEventListener('ov:native-call-notification-action', (e) => resolve(e.detail), { once: true }),
      );
      window.__OV_NATIVE.calls.showIncoming(call);
      await window.__ovShellStub.idle();
      window.__ovShellStub.emit('ov://desktop-call-action', { action: 'answer', chatId: 77 });
      const got = await seen;
      window.dispatchEvent(new Event('blur'));
      await window.__ovShellStub.idle();
      return got;
    }, CALL);
    assert.deepEqual(detail, { action: 'answer', chatId: 77 });
    assert.equal((await invokes(page, 'show_incoming_call')).length, 1);
    assert.equal(await run(page, () => window.__ovShellStub.listenerCount('ov://desktop-call-action')), 1);
    await close(page);
  });

  // ---- Other platforms -------------------------------------------------------------

  it('off the desktop builds leaves calls alone and does not chain message paints', async () => {
    const page = await open({ os: 'android', enabled: true, answers: { notify_unread: { ok: null, delayMs: 200 } } });
    await run(page, async (call) => {
      window.__OV_NATIVE.calls.showIncoming(call);
      window.__OV_NATIVE.calls.dismiss('call-1');
      window.dispatchEvent(new Event('blur'));
      await navigator.setAppBadge(1);
      await navigator.setAppBadge(2);
    }, CALL);
    await page.waitForFunction(() => window.__ovShellStub.log.filter((l) => l.startsWith('end notify_unread')).length >= 2);
    const log = (await run(page, () => window.__ovShellStub.log)).map((l) => l.split(' {')[0]);
    assert.deepEqual(log.filter((l) => l.includes('notify_unread')), [
      'start notify_unread',
      'start notify_unread',
      'end notify_unread',
      'end notify_unread',
    ]);
    assert.deepEqual((await invokes(page)).filter((i) => i.command.includes('incoming_call')), []);
    await close(page);
  });
});
