// Desktop facts and the native operations of the bridge: __ovUpdateInfo,
// __OV_NATIVE and __ovOpenExternal.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, SHELL_ORIGIN, VERSION, launchBrowser, openPage, startServer } from './harness.mjs';

describe('desktop globals', () => {
  let pages;
  let browser;
  before(async () => {
    pages = await startServer({
      pages: {
        '/': BLANK_PAGE,
        // Opens an address while the document loads, without a user gesture.
        '/open-on-load':
          '<!doctype html><script>window.openResult = window.__ovOpenExternal("https://shop.localhost/pay")' +
          '.then(() => "opened", (e) => e.message);</script>',
      },
    });
    browser = await launchBrowser({ pagePort: pages.port });
    await browser.context.route('https://shop.localhost/**', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>shop</title>' }),
    );
  });
  after(async () => {
    await browser.close();
    await pages.close();
  });

  it('describes the desktop in __OV_NATIVE and __ovUpdateInfo', async () => {
    const page = await openPage(browser.context);
    const seen = await page.evaluate(() => ({
      info: window.__ovUpdateInfo,
      keys: Object.keys(window.__OV_NATIVE),
      facts: Object.fromEntries(
        Object.entries(window.__OV_NATIVE).filter(([, v]) => typeof v === 'string'),
      ),
      nested: ['desktopSystem', 'gaming', 'notifications', 'calls'].map((k) => Object.keys(window.__OV_NATIVE[k])),
    }));
    assert.deepEqual(seen.info, { platform: 'linux', arch: 'x86_64', version: VERSION, build: 13547 });
    assert.deepEqual(seen.keys, [
      'platform', 'os', 'architecture', 'appVersion', 'nativeVersion', 'deviceLabel',
      'identity', 'peekCrashes', 'ackCrashes', 'desktopSystem', 'gaming', 'notifications', 'calls',
    ]);
    assert.deepEqual(seen.facts, {
      platform: 'desktop',
      os: 'linux',
      architecture: 'x86_64',
      appVersion: '1.0.0-beta.10',
      nativeVersion: VERSION,
      deviceLabel: `Orvella Desktop Linux x86_64 ${VERSION}`,
    });
    assert.deepEqual(seen.nested, [
      ['getNotifications', 'setNotifications', 'getAutostart', 'setAutostart'],
      ['detect'],
      ['markChat', 'message'],
      ['showIncoming', 'dismiss'],
    ]);
    await page.close();
  });

  for (const [version, display, build] of [
    ['1.0.0-beta.10.0.13547', '1.0.0-beta.10', 13547],
    ['1.2.3-0.desktop.4.5', '1.2.2', 5],
    ['1.2.0-0.desktop.4.5', '1.2.0-0.desktop.4.5', 5],
    ['1.2.3', '1.2.3', 3],
    ['1.2.3-beta', '1.2.3-beta', 0],
    ['1.2.3-beta.x.5', '1.2.3-beta.x.5', 5],
    ['  1.0.0-rc.1.2.3 ', '1.0.0-rc.1', 0],
    ['2.0.0-beta', '2.0.0-beta', 0],
    ['1.0.0-beta.10.0.99999999999999999999', '1.0.0-beta.10', 0],
    ['not-a-version', 'not-a-version', 0],
  ]) {
    it(`shows version "${version}" as "${display}" with build ${build}`, async () => {
      const page = await openPage(browser.context, { values: { version } });
      const seen = await page.evaluate(() => [window.__OV_NATIVE.appVersion, window.__ovUpdateInfo.build]);
      assert.deepEqual(seen, [display, build]);
      await page.close();
    });
  }

  for (const [os, label] of [['windows', 'Windows'], ['macos', 'macOS'], ['freebsd', 'Desktop']]) {
    it(`labels the operating system "${os}" as ${label} in the device label`, async () => {
      const page = await openPage(browser.context, { values: { os, arch: 'aarch64', version: '2.0.0' } });
      assert.equal(
        await page.evaluate(() => window.__OV_NATIVE.deviceLabel),
        `Orvella Desktop ${label} aarch64 2.0.0`,
      );
      await page.close();
    });
  }

  it('forwards the native operations to their commands', async () => {
    const page = await openPage(browser.context, {
      stub: {
        answers: {
          desktop_identity: { ok: { platform: 'desktop', os: 'linux' } },
          peek_native_crashes: { ok: null },
          ack_native_crashes: { ok: true },
          autostart_get: [{ ok: true }, { ok: 'true' }],
          gaming_detect_game: { err: 'task list unavailable' },
          notification_permission: { ok: 'GRANTED' },
          request_notification_permission: [{ ok: 'Granted' }, { ok: 'denied' }],
        },
      },
    });
    const seen = await page.evaluate(async () => {
      const n = window.__OV_NATIVE;
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e instanceof Error ? e.message : e }));
      return {
        identity: await settle(n.identity()),
        peek: await settle(n.peekCrashes()),
        ack: await settle(n.ackCrashes(1234)),
        autostartTrue: await settle(n.desktopSystem.getAutostart()),
        autostartText: await settle(n.desktopSystem.getAutostart()),
        setYes: await settle(n.desktopSystem.setAutostart('yes')),
        setTrue: await settle(n.desktopSystem.setAutostart(true)),
        detect: await settle(n.gaming.detect()),
        // Off until the user opts in: no permission question is asked.
        notificationsOff: await settle(n.desktopSystem.getNotifications()),
        enable: await settle(n.desktopSystem.setNotifications(true)),
        notifications: await settle(n.desktopSystem.getNotifications()),
        enableDenied: await settle(n.desktopSystem.setNotifications(true)),
        disable: await settle(n.desktopSystem.setNotifications(false)),
        ackUnprintable: await settle(n.ackCrashes({ toString() { throw new Error('no text'); } })),
        // Without the deep-link section's read of the retained queue at start.
        invokes: window.__ovShellStub.invokes.filter((i) => i.command !== 'pending_deep_links'),
      };
    });
    assert.deepEqual(seen.identity, { ok: { platform: 'desktop', os: 'linux' } });
    assert.deepEqual(seen.peek, { ok: null });
    assert.deepEqual(seen.ack, { ok: true });
    assert.deepEqual([seen.autostartTrue, seen.autostartText], [{ ok: true }, { ok: false }]);
    assert.deepEqual(seen.detect, { err: 'task list unavailable' });
    assert.deepEqual(seen.notificationsOff, { ok: false });
    assert.deepEqual(seen.notifications, { ok: true });
    assert.deepEqual(seen.enable, { ok: undefined });
    assert.deepEqual(seen.enableDenied, { err: 'desktop notification permission denied' });
    assert.deepEqual(seen.disable, { ok: undefined });
    assert.deepEqual(seen.ackUnprintable, { err: 'no text' }, 'a batch id that cannot become text rejects');
    assert.deepEqual(seen.invokes, [
      { command: 'desktop_identity', args: {} },
      { command: 'peek_native_crashes', args: {} },
      { command: 'ack_native_crashes', args: { batchId: '1234' } },
      { command: 'autostart_get', args: {} },
      { command: 'autostart_get', args: {} },
      { command: 'autostart_set', args: { enabled: false } },
      { command: 'autostart_set', args: { enabled: true } },
      { command: 'gaming_detect_game', args: {} },
      { command: 'request_notification_permission', args: {} },
      { command: 'notification_permission', args: {} },
      { command: 'request_notification_permission', args: {} },
    ]);
    await page.close();
  });

  it('refuses external addresses that are missing or not https', async () => {
    const page = await openPage(browser.context);
    const seen = await page.evaluate(async () => {
      const open = window.__ovOpenExternal;
      const settle = (p) => p.then(() => 'resolved', (e) => `${e.name}: ${e.message}`);
      return {
        empty: await settle(open('')),
        number: await settle(open(42)),
        missing: await settle(open()),
        http: await settle(open('http://shop.localhost/pay')),
        relative: await settle(open('/pay')),
        javascript: await settle(open('javascript:alert(1)')),
        artifact: await settle(open(`http://127.0.0.1:1/v1/client/updates/artifact/x`)),
      };
    });
    assert.equal(seen.empty, 'Error: external URL is required');
    assert.equal(seen.number, 'Error: external URL is required');
    assert.equal(seen.missing, 'Error: external URL is required');
    assert.equal(seen.http, 'Error: external URL must use HTTPS');
    assert.match(seen.relative, /^TypeError: /, 'a relative address does not parse on its own');
    assert.equal(seen.javascript, 'Error: external URL must use HTTPS');
    // No update check has authorised an artifact: an ordinary address.
    assert.equal(seen.artifact, 'Error: external URL must use HTTPS');
    await page.close();
  });

  it('opens an https address in a new context cut from its opener', async () => {
    const page = await openPage(browser.context);
    const address = 'https://shop.localhost/pay?sig=a%2Fb&x=1#done';
    const [popup, result] = await Promise.all([
      browser.context.waitForEvent('page'),
      page.evaluate((a) => window.__ovOpenExternal(a).then(() => 'opened', (e) => e.message), address),
    ]);
    assert.equal(result, 'opened');
    await popup.waitForURL(address);
    assert.equal(await popup.evaluate(() => window.opener), null);
    await popup.close();
    await page.close();
  });

  it('reports a blocked pop-up', async () => {
    const opened = [];
    const onPage = (p) => opened.push(p.url());
    browser.context.on('page', onPage);
    const page = await openPage(browser.context, { url: `${SHELL_ORIGIN}/open-on-load` });
    assert.equal(await page.evaluate(() => window.openResult), 'external navigation was blocked');
    browser.context.off('page', onPage);
    assert.deepEqual(opened, ['about:blank'], 'only the test page itself was opened');
    await page.close();
  });
});
