// The connector vault getter (__ovTakeConnectorSecretVault) and the TDLib
// bridge (__ovTelegramTdlibBridge): one-shot hand-out, argument conversion,
// promises passed through, and the per-client filtering of "ov://telegram".
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, launchBrowser, openPage, startServer } from './harness.mjs';

const EVENT = 'ov://telegram';

// In the page, before the bridge: the shell's listen answers only when the
// test says so (window.__settleListen()), and records unlisten calls.
function heldListen() {
  const events = window.__OVSHELL__.event;
  const original = events.listen;
  const held = [];
  window.__unlistened = 0;
  events.listen = (name, handler) =>
    new Promise((resolve) => {
      held.push(() =>
        original(name, handler).then((stop) =>
          resolve(() => {
            window.__unlistened += 1;
            return stop();
          }),
        ),
      );
    });
  window.__settleListen = () => {
    for (const settle of held.splice(0)) settle();
  };
}

describe('connector vault and TDLib bridge objects', () => {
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

  // The calls of this section's commands (other sections make their own).
  const invokes = async (page) =>
    (await page.evaluate(() => window.__ovShellStub.invokes)).filter(
      (i) => i.command.startsWith('telegram_') || i.command.startsWith('connector_vault_'),
    );
  const emit = (page, payload) => page.evaluate(([e, p]) => window.__ovShellStub.emit(e, p), [EVENT, payload]);
  const listeners = (page) => page.evaluate((e) => window.__ovShellStub.listenerCount(e), EVENT);

  it('hands the vault object out once and then removes the getter', async () => {
    const page = await openPage(browser.context);
    const seen = await page.evaluate(() => {
      const descriptor = Object.getOwnPropertyDescriptor(window, '__ovTakeConnectorSecretVault');
      const take = window.__ovTakeConnectorSecretVault;
      const first = take();
      return {
        enumerable: descriptor.enumerable,
        configurable: descriptor.configurable,
        listed: Object.keys(window).includes('__ovTakeConnectorSecretVault'),
        methods: Object.keys(first),
        again: take(),
        global: typeof window.__ovTakeConnectorSecretVault,
        present: '__ovTakeConnectorSecretVault' in window,
      };
    });
    assert.deepEqual(seen, {
      enumerable: false,
      configurable: true,
      listed: false,
      methods: ['claim', 'read', 'write', 'remove', 'wipe', 'release'],
      again: null,
      global: 'undefined',
      present: false,
    });
    // A new document gets a fresh getter.
    await page.reload();
    assert.equal(await page.evaluate(() => typeof window.__ovTakeConnectorSecretVault()), 'object');
    await page.close();
  });

  it('converts every vault argument with String and passes the promises through', async () => {
    const page = await openPage(browser.context, {
      stub: {
        answers: {
          connector_vault_claim: { ok: 'lease.1' },
          connector_vault_read: { ok: null },
          connector_vault_write: { err: 'invalid connector vault value' },
        },
      },
    });
    const seen = await page.evaluate(async () => {
      const vault = window.__ovTakeConnectorSecretVault();
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e instanceof Error ? `Error: ${e.message}` : e }));
      const hostile = { toString() { throw new Error('no text'); } };
      let thrown = false;
      let hostileOutcome;
      try {
        hostileOutcome = await settle(vault.claim(hostile));
      } catch (_) {
        thrown = true;
      }
      return {
        claim: await settle(vault.claim(7)),
        read: await settle(vault.read('lease.1', 42)),
        write: await settle(vault.write('lease.1', 'name')),
        remove: await settle(vault.remove(null, 'name')),
        wipe: await settle(vault.wipe(undefined)),
        release: await settle(vault.release('lease.1')),
        hostile: hostileOutcome,
        thrown,
      };
    });
    assert.deepEqual(seen, {
      claim: { ok: 'lease.1' },
      read: { ok: null },
      write: { err: 'invalid connector vault value' },
      remove: { ok: null },
      wipe: { ok: null },
      release: { ok: null },
      hostile: { err: 'Error: no text' },
      thrown: false,
    });
    assert.deepEqual(await invokes(page), [
      { command: 'connector_vault_claim', args: { scope: '7' } },
      { command: 'connector_vault_read', args: { lease: 'lease.1', name: '42' } },
      { command: 'connector_vault_write', args: { lease: 'lease.1', name: 'name', valueBase64: 'undefined' } },
      { command: 'connector_vault_remove', args: { lease: 'null', name: 'name' } },
      { command: 'connector_vault_wipe', args: { lease: 'undefined' } },
      { command: 'connector_vault_release', args: { lease: 'lease.1' } },
    ]);
    await page.close();
  });

  it('forwards the TDLib bridge methods to their commands', async () => {
    const page = await openPage(browser.context, {
      stub: {
        answers: {
          telegram_info: { ok: { available: true, configured: false, version: '1.8.67', reason: null } },
          telegram_create: { ok: { clientId: 'tdc.1' } },
          telegram_send: { err: 'TDLib request exceeds 4 MiB' },
        },
      },
    });
    const seen = await page.evaluate(async () => {
      const bridge = window.__ovTelegramTdlibBridge;
      const descriptor = Object.getOwnPropertyDescriptor(window, '__ovTelegramTdlibBridge');
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
      return {
        keys: Object.keys(bridge),
        platform: bridge.platform,
        descriptor: { enumerable: descriptor.enumerable, writable: descriptor.writable },
        info: await settle(bridge.info()),
        create: await settle(bridge.create({ logVerbosity: 2, vaultCapability: 'lease.1', extra: [1] })),
        send: await settle(bridge.send(5, { toString: () => '{"@type":"getMe"}' })),
        close: await settle(bridge.close('tdc.1')),
        wipeNone: await settle(bridge.wipe()),
        wipeNull: await settle(bridge.wipe(null)),
        wipeZero: await settle(bridge.wipe(0)),
      };
    });
    assert.deepEqual(seen, {
      keys: ['platform', 'info', 'create', 'send', 'onMessage', 'close', 'wipe'],
      platform: 'desktop',
      descriptor: { enumerable: true, writable: true },
      info: { ok: { available: true, configured: false, version: '1.8.67', reason: null } },
      create: { ok: { clientId: 'tdc.1' } },
      send: { err: 'TDLib request exceeds 4 MiB' },
      close: { ok: null },
      wipeNone: { ok: null },
      wipeNull: { ok: null },
      wipeZero: { ok: null },
    });
    assert.deepEqual(await invokes(page), [
      { command: 'telegram_info', args: {} },
      { command: 'telegram_create', args: { options: { logVerbosity: 2, vaultCapability: 'lease.1', extra: [1] } } },
      { command: 'telegram_send', args: { clientId: '5', requestJson: '{"@type":"getMe"}' } },
      { command: 'telegram_close', args: { clientId: 'tdc.1' } },
      { command: 'telegram_wipe', args: { vaultCapability: null } },
      { command: 'telegram_wipe', args: { vaultCapability: null } },
      { command: 'telegram_wipe', args: { vaultCapability: '0' } },
    ]);
    await page.close();
  });

  it("gives a listener its own client's output as text and nothing else", async () => {
    const page = await openPage(browser.context);
    await page.evaluate(() => {
      window.__got = { a: [], five: [] };
      window.__stopA = window.__ovTelegramTdlibBridge.onMessage('tdc.a', (text) => window.__got.a.push(text));
      window.__ovTelegramTdlibBridge.onMessage(5, (text) => window.__got.five.push(text));
    });
    await page.waitForFunction((e) => window.__ovShellStub.listenerCount(e) === 2, EVENT);
    await emit(page, { clientId: 'tdc.b', responseJson: '{"@type":"other"}' });
    await emit(page, { clientId: 'tdc.a', responseJson: { '@type': 'parsed' } });
    await emit(page, { clientId: 'tdc.a' });
    await emit(page, null);
    await emit(page, { clientId: 'tdc.a', responseJson: '{"@type":"ok","@client_id":1}' });
    await emit(page, { clientId: '5', responseJson: '{"n":5}' });
    assert.deepEqual(await page.evaluate(() => window.__got), {
      a: ['{"@type":"ok","@client_id":1}'],
      five: ['{"n":5}'],
    });

    await page.evaluate(() => {
      window.__stopA();
      window.__stopA();  // a second call does no harm
    });
    assert.equal(await listeners(page), 1);
    await emit(page, { clientId: 'tdc.a', responseJson: '{"late":true}' });
    assert.deepEqual(await page.evaluate(() => window.__got.a), ['{"@type":"ok","@client_id":1}']);
    await page.close();
  });

  it('unsubscribing before the listen request settles unlistens as soon as it does', async () => {
    const page = await openPage(browser.context, { before: heldListen });
    await page.evaluate(() => {
      window.__got = [];
      const stop = window.__ovTelegramTdlibBridge.onMessage('tdc.a', (text) => window.__got.push(text));
      stop();
      window.__settleListen();
    });
    await page.waitForFunction(() => window.__unlistened === 1);
    assert.equal(await listeners(page), 0);
    await emit(page, { clientId: 'tdc.a', responseJson: '{}' });
    assert.deepEqual(await page.evaluate(() => window.__got), []);
    await page.close();
  });

  it('without the event API, or with a failing one, onMessage subscribes nothing and never throws', async () => {
    const page = await openPage(browser.context, {
      before: () => {
        delete window.__OVSHELL__.event;
      },
    });
    const seen = await page.evaluate(() => {
      const stop = window.__ovTelegramTdlibBridge.onMessage('tdc.a', () => {});
      stop();
      return typeof stop;
    });
    assert.equal(seen, 'function');
    await page.close();

    const failing = await openPage(browser.context, {
      before: () => {
        const events = window.__OVSHELL__.event;
        events.listen = () => Promise.reject(new Error('listen refused'));
        window.__rejections = 0;
        window.addEventListener('unhandledrejection', () => {
          window.__rejections += 1;
        });
      },
    });
    const outcome = await failing.evaluate(async () => {
      const stop = window.__ovTelegramTdlibBridge.onMessage('tdc.a', () => {});
      await new Promise((r) => setTimeout(r, 50));
      stop();
      return window.__rejections;
    });
    assert.equal(outcome, 0);
    await failing.close();
  });
});
