// The update prompt of the bridge: the manifest from the server origin, the
// native check's verdict (modal or card), snooze over the fake clock, the
// coalescing of focus, online and visibility signals, the installation flow
// with its texts and failure display, and the artifact address that
// __ovOpenExternal turns into an installation. Screenshots of the card and
// the modal go into the test log.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BLANK_PAGE, VERSION, launchBrowser, openPage, startServer } from './harness.mjs';

const MANIFEST_PATH = '/v1/client/updates/linux/x86_64';
const TARGET = { ok: ['linux', 'x86_64', VERSION] };
const HOUR = 60 * 60 * 1000;

// A native answer of check_update.
function status({ available = '1.0.1', notes = null, min = null, must = false } = {}) {
  return {
    ok: {
      currentVersion: VERSION,
      availableVersion: available,
      notes,
      minSupported: min,
      mustUpdate: must,
    },
  };
}

// document.hidden and navigator.onLine under the test's hand (a browser in
// a network namespace with only loopback reports itself offline):
// window.__setHidden(true|false).
const VISIBILITY = `
  Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => true });
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  window.__setHidden = (value) => { hidden = value; document.dispatchEvent(new Event('visibilitychange')); };
  window.__warnings = [];
  const realWarn = console.warn.bind(console);
  console.warn = (...parts) => { window.__warnings.push(parts.map(String).join(' ')); realWarn(...parts); };
`;

describe('update prompt', () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer({ pages: { '/': BLANK_PAGE } });
    browser = await launchBrowser({ pagePort: server.port });
  });
  after(async () => {
    await browser.close();
    await server.close();
  });

  // The manifest the server answers from now on (null: a body that is not JSON).
  function manifest(value) {
    server.pages[MANIFEST_PATH] = value === null ? '<!doctype html><p>maintenance' : JSON.stringify(value);
  }

  async function open(answers, { clock = false } = {}) {
    return openPage(browser.context, {
      values: { serverOrigin: server.origin },
      stub: { answers: { update_target: TARGET, ...answers } },
      before: { content: VISIBILITY },
      clock,
    });
  }

  const count = (page, command) =>
    page.evaluate((c) => window.__ovShellStub.invokes.filter((i) => i.command === c).length, command);
  const waitCount = (page, command, n) =>
    page.waitForFunction(
      ([c, k]) => window.__ovShellStub.invokes.filter((i) => i.command === c).length >= k,
      [command, n],
    );
  const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  const shown = (page) =>
    page.evaluate(() => ({
      card: document.getElementById('ov-desktop-update-card') !== null,
      modal: document.getElementById('ov-desktop-force-update') !== null,
    }));

  async function screenshot(page, name) {
    const logs = path.join(process.env.OV_BINARY_DIR || '/tmp', 'test-logs');
    fs.mkdirSync(logs, { recursive: true });
    const file = path.join(logs, `${name}.png`);
    const png = await page.screenshot({ path: file });
    console.log(`screenshot of the ${name}: ${file}\nscreenshot-png-base64: ${png.toString('base64')}`);
  }

  it('asks the manifest with the native target and passes its minimum to the native check', async () => {
    server.clear();
    manifest({ version: '1.0.1', min_supported: '0.9.0', minSupported: '5.0.0' });
    const page = await open({ check_update: status() });
    await waitCount(page, 'check_update', 1);
    const [request] = await server.waitFor((r) => r.url.startsWith(MANIFEST_PATH));
    const url = new URL(request.url, server.origin);
    assert.equal(url.searchParams.get('version'), VERSION);
    assert.match(url.searchParams.get('probe'), /^\d+$/);
    assert.equal(request.headers['x-ov-client'], `desktop/${VERSION}`);
    const invokes = await page.evaluate(() =>
      window.__ovShellStub.invokes
        .filter((i) => i.command !== 'pending_deep_links')
        .map((i) => [i.command, i.args]),
    );
    assert.deepEqual(invokes.slice(0, 2), [
      ['update_target', {}],
      ['check_update', { minSupported: '0.9.0' }],
    ]);
    await page.close();
  });

  it('shows the modal when the native check demands the update', async () => {
    manifest({ version: '1.0.1', min_supported: '1.0.0' });
    const page = await open({ check_update: status({ min: '1.0.0', must: true }) });
    await page.waitForSelector('#ov-desktop-force-update');
    const modal = await page.evaluate(() => {
      const m = document.getElementById('ov-desktop-force-update');
      return {
        role: m.getAttribute('role'),
        modal: m.getAttribute('aria-modal'),
        label: m.getAttribute('aria-label'),
        text: m.innerText,
        z: getComputedStyle(m).zIndex,
        focused: document.activeElement && document.activeElement.id,
        card: document.getElementById('ov-desktop-update-card') !== null,
      };
    });
    assert.equal(modal.role, 'alertdialog');
    assert.equal(modal.modal, 'true');
    assert.equal(modal.label, 'Требуется обновление Orvella');
    assert.match(modal.text, /Обновите Orvella/);
    assert.match(
      modal.text,
      /Версия 1\.0\.0-beta\.10 больше не поддерживается\. Доступна актуальная версия 1\.0\.1\./,
    );
    assert.match(modal.text, /Обновить сейчас/);
    assert.equal(modal.z, '2147483647');
    assert.equal(modal.focused, 'ov-force-btn');
    assert.equal(modal.card, false);
    await screenshot(page, 'update-modal');

    // Escape stays in the modal; Tab and Shift+Tab keep focus inside.
    await page.evaluate(() => document.body.focus());
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ov-force-btn');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ov-force-btn');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ov-force-btn');
    await page.close();
  });

  it('shows no modal when the native check finds no package, whatever the manifest says', async () => {
    manifest({ version: '1.0.1', min_supported: '9.0.0' });
    const page = await open({ check_update: status({ available: null, min: '9.0.0' }) });
    await waitCount(page, 'check_update', 1);
    await settle(page);
    assert.deepEqual(await shown(page), { card: false, modal: false });
    await page.close();
  });

  it('shows nothing and asks nothing native without a manifest', async () => {
    manifest(null);
    const page = await open({ check_update: status() });
    await waitCount(page, 'update_target', 1);
    await server.waitFor((r) => r.url.startsWith(MANIFEST_PATH));
    await settle(page);
    assert.equal(await count(page, 'check_update'), 0);
    assert.deepEqual(await shown(page), { card: false, modal: false });
    await page.close();
  });

  for (const [name, notes, description] of [
    ['the notes', 'Быстрее   и\n стабильнее', 'Быстрее и стабильнее'],
    [
      'the default text',
      '  \n ',
      'Свежая версия уже загружена на сервер: быстрее, стабильнее и с последними исправлениями.',
    ],
    ['long notes cut at a space', `${'а'.repeat(218)}  ${'б'.repeat(81)}`, `${'а'.repeat(218)}…`],
    ['300 characters', 'x'.repeat(300), `${'x'.repeat(219)}…`],
  ]) {
    it(`shows the card with ${name}`, async () => {
      manifest({ version: '1.0.1', display_version: '1.0.1 ' });
      const page = await open({ check_update: status({ notes }) });
      await page.waitForSelector('#ov-desktop-update-card');
      const card = await page.evaluate(() => {
        const c = document.getElementById('ov-desktop-update-card');
        const buttons = Array.from(c.querySelectorAll('button')).map((b) => b.textContent);
        return {
          version: c.dataset.version,
          role: c.getAttribute('role'),
          live: c.getAttribute('aria-live'),
          label: c.getAttribute('aria-label'),
          text: c.textContent,
          buttons,
          z: getComputedStyle(c).zIndex,
          right: getComputedStyle(c).right,
          bottom: getComputedStyle(c).bottom,
        };
      });
      assert.equal(card.version, '1.0.1');
      assert.equal(card.role, 'status');
      assert.equal(card.live, 'polite');
      assert.equal(card.label, 'Доступно обновление Orvella 1.0.1');
      assert.match(card.text, /Новое обновление/);
      assert.match(card.text, /Orvella 1\.0\.1 готов/);
      assert.ok(card.text.includes(description), card.text);
      assert.deepEqual(card.buttons, ['Позже', 'Обновить сейчас']);
      assert.deepEqual([card.z, card.right, card.bottom], ['2147483646', '20px', '20px']);
      if (name === 'the notes') await screenshot(page, 'update-card');
      await page.close();
    });
  }

  it('shows the display version the manifest names', async () => {
    manifest({ version: '1.0.1', latest: '1.0.1', display_version: '1.0.1-0.desktop.4.5' });
    const page = await open({ check_update: status() });
    await page.waitForSelector('#ov-desktop-update-card');
    assert.equal(
      await page.$eval('#ov-desktop-update-card', (c) => c.getAttribute('aria-label')),
      'Доступно обновление Orvella 1.0.0',
    );
    await page.close();
  });

  it('puts the card off for six hours, but not a newer version', async () => {
    manifest({ version: '1.0.1' });
    const page = await open({ check_update: status() }, { clock: true });
    await page.waitForSelector('#ov-desktop-update-card');
    await page.click('#ov-desktop-update-card button:first-of-type');
    assert.deepEqual(await shown(page), { card: false, modal: false });
    const stored = await page.evaluate(() => localStorage.getItem('ov.desktop.update-snoozed.1.0.1'));
    assert.match(stored, /^\d+$/);

    const checks = await count(page, 'check_update');
    await page.clock.fastForward(HOUR);
    await waitCount(page, 'check_update', checks + 1);
    await settle(page);
    assert.deepEqual(await shown(page), { card: false, modal: false });

    await page.clock.fastForward(6 * HOUR);
    await waitCount(page, 'check_update', checks + 2);
    await page.waitForSelector('#ov-desktop-update-card');

    // Put off again; a newer version shows at once.
    await page.click('#ov-desktop-update-card button:first-of-type');
    await page.evaluate(() => window.__ovShellStub.script('check_update', {
      ok: { currentVersion: '', availableVersion: '1.0.2', notes: null, minSupported: null, mustUpdate: false },
    }));
    manifest({ version: '1.0.2' });
    await page.clock.fastForward(61 * 1000);
    await page.waitForSelector('#ov-desktop-update-card[data-version="1.0.2"]');
    await page.close();
  });

  it('treats a snooze stored in the future as none', async () => {
    manifest({ version: '1.0.1' });
    const page = await openPage(browser.context, {
      values: { serverOrigin: server.origin },
      stub: { answers: { update_target: TARGET, check_update: status() } },
      before: {
        content: `${VISIBILITY} localStorage.setItem('ov.desktop.update-snoozed.1.0.1', String(Date.now() + 1e9));`,
      },
    });
    await page.waitForSelector('#ov-desktop-update-card');
    assert.equal(await page.evaluate(() => localStorage.getItem('ov.desktop.update-snoozed.1.0.1')), '0');
    await page.close();
  });

  it('coalesces focus within a minute and online signals within five seconds', async () => {
    manifest({ version: '1.0.1' });
    const page = await open({ check_update: status() }, { clock: true });
    await waitCount(page, 'check_update', 1);
    await settle(page);
    const fire = (type) => page.evaluate((t) => window.dispatchEvent(new Event(t)), type);

    await fire('focus');
    await fire('focus');
    await settle(page);
    assert.equal(await count(page, 'check_update'), 1);

    // Online checks at once, even within the minute; a second one within 5 s does not.
    await fire('online');
    await waitCount(page, 'check_update', 2);
    await settle(page);
    await fire('online');
    await settle(page);
    assert.equal(await count(page, 'check_update'), 2);
    // A real offline period resets the window.
    await fire('offline');
    await fire('online');
    await waitCount(page, 'check_update', 3);

    // The minute's poll checks; a focus right after it does not.
    const polled = await count(page, 'check_update');
    await page.clock.fastForward(61 * 1000);
    await waitCount(page, 'check_update', polled + 1);
    await fire('focus');
    await settle(page);
    assert.equal(await count(page, 'check_update'), polled + 1);
    await page.close();
  });

  it('runs no check and no timer while hidden, and checks on becoming visible', async () => {
    manifest({ version: '1.0.1' });
    const page = await open({ check_update: status() }, { clock: true });
    await waitCount(page, 'check_update', 1);
    await settle(page);
    await page.evaluate(() => window.__setHidden(true));
    await page.clock.fastForward(5 * 60 * 1000);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await settle(page);
    assert.equal(await count(page, 'check_update'), 1);

    await page.evaluate(() => window.__setHidden(false));
    await waitCount(page, 'check_update', 2);
    // The timer runs again: one check a minute.
    await page.clock.fastForward(61 * 1000);
    await waitCount(page, 'check_update', 3);
    await page.close();
  });

  it('installs with its progress texts, flushing the session first', async () => {
    manifest({ version: '1.0.1' });
    const page = await open({
      check_update: [status(), { ...status(), delayMs: 150 }],
      keyring_set: { ok: null, delayMs: 200 },
      install_update: { ok: null, delayMs: 100000 },
    });
    await page.waitForSelector('#ov-desktop-update-card');
    await page.evaluate(() => {
      localStorage.setItem('ov.session', 'rotated-token');
      const button = document.querySelectorAll('#ov-desktop-update-card button')[1];
      window.__texts = [];
      new MutationObserver(() => window.__texts.push(button.textContent)).observe(button, {
        childList: true,
        characterData: true,
        subtree: true,
      });
      button.click();
      button.click(); // a second click shares the flow
    });
    await waitCount(page, 'install_update', 1);
    const seen = await page.evaluate(() => ({
      texts: window.__texts.filter((t, i, all) => all.indexOf(t) === i),
      log: window.__ovShellStub.log.filter((l) => !l.includes('update_target')),
      disabled: document.querySelectorAll('#ov-desktop-update-card button')[1].disabled,
    }));
    assert.deepEqual(seen.texts, ['Проверяем пакет…', 'Сохраняем сессию…', 'Устанавливаем…']);
    assert.equal(seen.disabled, true);
    const at = (entry) => seen.log.findIndex((l) => l.startsWith(entry));
    assert.ok(at('end keyring_set') < at('start install_update'), seen.log.join('\n'));
    assert.equal(await count(page, 'check_update'), 2);
    assert.equal(await count(page, 'install_update'), 1);
    await page.close();
  });

  it('shows a failed install with one manual download button', async () => {
    manifest({ version: '1.0.1' });
    const page = await open({
      check_update: status(),
      install_update: { err: 'Download request failed with status: 404' },
      open_update_download: [{ err: 'No such file or directory' }, { ok: null }],
    });
    await page.waitForSelector('#ov-desktop-update-card');
    const install = '#ov-desktop-update-card button:last-of-type';
    await page.click(install);
    await page.waitForSelector('[data-ov-update-error]');
    const failure = () =>
      page.evaluate(() => {
        const card = document.getElementById('ov-desktop-update-card');
        const buttons = Array.from(card.querySelectorAll('button'));
        const retry = buttons[buttons.length - 1];
        const message = card.querySelector('[data-ov-update-error]');
        return {
          buttons: buttons.map((b) => b.textContent),
          title: retry.title,
          disabled: retry.disabled,
          describedBy: retry.getAttribute('aria-describedby'),
          message: message.textContent,
          messageId: message.id,
          messageRole: message.getAttribute('role'),
          warnings: window.__warnings.filter((w) => w.startsWith('[ov] update failed:')).length,
        };
      });
    const first = await failure();
    assert.deepEqual(first.buttons, ['Позже', 'Скачать установщик', 'Повторить']);
    assert.equal(first.title, 'Автообновление не завершилось: Download request failed with status: 404');
    assert.equal(first.disabled, false);
    assert.equal(first.message, 'Не удалось установить обновление. Повторите попытку или скачайте установщик.');
    assert.equal(first.messageId, 'ov-desktop-update-card-error');
    assert.equal(first.describedBy, 'ov-desktop-update-card-error');
    assert.equal(first.messageRole, 'status');
    assert.equal(first.warnings, 1);
    await screenshot(page, 'update-card-failed');

    // A second failure adds no second manual button.
    await page.click(install);
    await waitCount(page, 'install_update', 2);
    await page.waitForFunction(() => window.__warnings.filter((w) => w.startsWith('[ov] update failed:')).length === 2);
    const second = await failure();
    assert.deepEqual(second.buttons, ['Позже', 'Скачать установщик', 'Повторить']);

    // The manual button: enabled again after a failure, disabled after success.
    const manual = '[data-ov-manual-update]';
    await page.click(manual);
    await page.waitForFunction(() =>
      window.__warnings.some((w) => w.startsWith('[ov] could not open update download:')),
    );
    assert.equal(await page.$eval(manual, (b) => b.disabled), false);
    await page.click(manual);
    await waitCount(page, 'open_update_download', 2);
    assert.equal(await page.$eval(manual, (b) => b.disabled), true);
    await page.close();
  });

  it('fails the install when the native check offers nothing at install time', async () => {
    manifest({ version: '1.0.1' });
    const page = await open({ check_update: [status(), status({ available: null })] });
    await page.waitForSelector('#ov-desktop-update-card');
    await page.click('#ov-desktop-update-card button:last-of-type');
    await page.waitForSelector('[data-ov-update-error]');
    assert.equal(
      await page.$eval('#ov-desktop-update-card button:last-of-type', (b) => b.title),
      'Автообновление не завершилось: Error: сервер пока не предоставил установочный пакет',
    );
    assert.equal(await count(page, 'install_update'), 0);
    await page.close();
  });

  it('forces the install from the modal with the check minimum', async () => {
    manifest({ version: '1.0.1', minSupported: '1.0.0' });
    const page = await open({
      check_update: status({ min: '1.0.0', must: true }),
      install_update: { err: 'The signature verification failed' },
    });
    await page.waitForSelector('#ov-force-btn');
    await page.click('#ov-force-btn');
    await page.waitForSelector('#ov-force-btn-error');
    const seen = await page.evaluate(() => ({
      checks: window.__ovShellStub.invokes.filter((i) => i.command === 'check_update').map((i) => i.args),
      warned: window.__warnings.some((w) => w.startsWith('[ov] forced update failed:')),
      describedBy: document.getElementById('ov-force-btn').getAttribute('aria-describedby'),
      manual: document.querySelectorAll('#ov-desktop-force-update [data-ov-manual-update]').length,
    }));
    assert.deepEqual(seen.checks, [{ minSupported: '1.0.0' }, { minSupported: '1.0.0' }]);
    assert.equal(seen.warned, true);
    assert.equal(seen.describedBy, 'ov-force-btn-error');
    assert.equal(seen.manual, 1);
    await page.close();
  });

  it('removes the modal when a later check does not demand the update', async () => {
    manifest({ version: '1.0.1' });
    const page = await open(
      { check_update: [status({ min: '1.0.0', must: true }), status()] },
      { clock: true },
    );
    await page.waitForSelector('#ov-desktop-force-update');
    await page.clock.fastForward(61 * 1000);
    await page.waitForSelector('#ov-desktop-update-card');
    assert.deepEqual(await shown(page), { card: true, modal: false });
    await page.close();
  });

  it('authorises the artifact address only when the manifest and the native check agree', async () => {
    const artifact = `${server.origin}/v1/client/updates/artifact/orvella-1.0.1.tar.gz`;
    manifest({ version: '1.0.1', url: artifact });
    const page = await open(
      { check_update: status(), install_update: { ok: null, delayMs: 100000 } },
      { clock: true },
    );
    await page.waitForSelector('#ov-desktop-update-card');
    await page.evaluate((a) => {
      window.__opened = window.__ovOpenExternal(a).then(() => 'resolved', (e) => e.message);
    }, artifact);
    await waitCount(page, 'install_update', 1);
    assert.equal(await count(page, 'check_update'), 2);

    // Versions differ: the address is an ordinary one (and not https here).
    const other = await openPage(browser.context, {
      values: { serverOrigin: server.origin },
      stub: { answers: { update_target: TARGET, check_update: status({ available: '1.0.2' }) } },
      before: { content: VISIBILITY },
    });
    await other.waitForSelector('#ov-desktop-update-card');
    assert.equal(
      await other.evaluate((a) => window.__ovOpenExternal(a).then(() => 'resolved', (e) => e.message), artifact),
      'external URL must use HTTPS',
    );
    assert.equal(await count(other, 'install_update'), 0);
    await other.close();
    await page.close();
  });

  it('revokes the artifact address when a newer check no longer proves it', async () => {
    const artifact = `${server.origin}/v1/client/updates/artifact/orvella-1.0.1.tar.gz`;
    manifest({ version: '1.0.1', url: artifact });
    const page = await open(
      { check_update: [status(), { ...status({ available: null }) }] },
      { clock: true },
    );
    await page.waitForSelector('#ov-desktop-update-card');
    await page.clock.fastForward(61 * 1000);
    await waitCount(page, 'check_update', 2);
    await page.waitForFunction(() => document.getElementById('ov-desktop-update-card') === null);
    assert.equal(
      await page.evaluate((a) => window.__ovOpenExternal(a).then(() => 'resolved', (e) => e.message), artifact),
      'external URL must use HTTPS',
    );
    assert.equal(await count(page, 'install_update'), 0);
    await page.close();
  });

  it('does nothing without a server origin', async () => {
    manifest({ version: '1.0.1' });
    const page = await openPage(browser.context, {
      values: { serverOrigin: '' },
      stub: { answers: { update_target: TARGET, check_update: status() } },
      before: { content: VISIBILITY },
    });
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await settle(page);
    assert.equal(await count(page, 'update_target'), 0);
    await page.close();
  });
});
