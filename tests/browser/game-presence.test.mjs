// Game presence: the bearer of the application's API requests, the probe
// schedule on a fake clock, the presence posts as the server receives them,
// and the ends of a session (sign-out, 401/403, a token change mid-probe).
import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, VERSION, launchBrowser, openPage, startServer } from './harness.mjs';

const CLIENT = `desktop/${VERSION}`;
const DEVICE = `Orvella Desktop Linux x86_64 ${VERSION}`;
const FIRST = 750;
const REFRESH = 60_000;
const CS2 = { gameId: '730', gameName: 'Counter-Strike 2' };
const CS2_BODY = { active: true, game_id: '730', game_name: 'Counter-Strike 2', detail: '' };
const PRESENCE = '/v1/gaming/presence';

// Runs after the shell stub, before the bridge. Answers `gaming_detect_game`
// from `window.__detect` ({ ok } or { err }, after `delayMs` on the page's
// clock, else at once) and records when each probe asked (on the page's
// clock), each timer the page arms and how many presence posts have had
// their answer, so the test knows when the bridge has settled.
function recordProbes(detect) {
  const core = window.__OVSHELL__.core;
  const stubInvoke = core.invoke;
  window.__detect = detect;
  window.__probes = [];
  core.invoke = function (command, args) {
    if (command !== 'gaming_detect_game') return stubInvoke.call(this, command, args);
    window.__probes.push(Date.now());
    const answer = window.__detect;
    const settle = () => ('err' in answer ? Promise.reject(answer.err) : Promise.resolve(answer.ok));
    if (!answer.delayMs) return settle();
    return new Promise((resolve) => setTimeout(resolve, answer.delayMs)).then(settle);
  };
  const browserFetch = window.fetch;
  window.__answeredPosts = 0;
  window.fetch = function (input, init) {
    const sent = browserFetch.call(this, input, init);
    if (String(input).endsWith('/v1/gaming/presence')) {
      sent.then(
        () => (window.__answeredPosts += 1),
        () => (window.__answeredPosts += 1),
      );
    }
    return sent;
  };
  const fakeSetTimeout = window.setTimeout;
  window.__timers = [];
  window.setTimeout = function (callback, delay, ...rest) {
    window.__timers.push({ delay, at: Date.now() });
    return fakeSetTimeout.call(window, callback, delay, ...rest);
  };
}

describe('game presence', () => {
  let pages;
  let apiServer;
  let browser;
  before(async () => {
    pages = await startServer({ pages: { '/': BLANK_PAGE } });
    apiServer = await startServer();
    browser = await launchBrowser({ pagePort: pages.port });
    // One paused clock for every page of this file: time moves only when a
    // test moves it.
    await browser.context.clock.install({ time: 1_000_000 });
    await browser.context.clock.pauseAt(2_000_000);
  });
  after(async () => {
    await browser.close();
    await apiServer.close();
    await pages.close();
  });

  // One page at a time: a page goes when the next one opens or its test
  // ends, passed or not, so none of them probes on while another moves the
  // shared clock.
  const open = [];
  const closePages = async () => {
    for (const page of open.splice(0)) await page.close();
  };
  afterEach(closePages);

  async function presencePage(detect, values = {}) {
    await closePages();
    apiServer.clear();
    for (const path of Object.keys(apiServer.statuses)) delete apiServer.statuses[path];
    const page = await openPage(browser.context, {
      values: { serverOrigin: apiServer.origin, ...values },
      before: { content: `(${recordProbes})(${JSON.stringify(detect)});` },
    });
    open.push(page);
    const seen = [];
    page.on('console', (message) => seen.push(message.text()));
    return {
      page,
      console: seen,
      now: () => page.evaluate(() => Date.now()),
      run: (ms) => page.clock.runFor(ms),
      apiFetch: (authorization) =>
        page.evaluate(
          (value) => fetch('/v1/me', { headers: { authorization: value } }).then((r) => r.status),
          authorization,
        ),
      probes: () => page.evaluate(() => window.__probes.slice()),
      // The timers the section armed (first probe or refresh), in order.
      timers: () =>
        page.evaluate(
          ([first, refresh]) => window.__timers.filter((t) => t.delay === first || t.delay === refresh),
          [FIRST, REFRESH],
        ),
      // Waits until the section has armed `count` timers in all.
      armed: (count) =>
        page.waitForFunction(
          ([n, first, refresh]) =>
            window.__timers.filter((t) => t.delay === first || t.delay === refresh).length >= n,
          [count, FIRST, REFRESH],
          { polling: 20 },
        ),
      // Waits until `count` presence posts have had their answer.
      answered: (count) =>
        page.waitForFunction((n) => window.__answeredPosts >= n, count, { polling: 20 }),
      detect: (answer) =>
        page.evaluate((a) => {
          window.__detect = a;
        }, answer),
    };
  }

  const posts = () => apiServer.requests.filter((r) => r.url === PRESENCE);
  const postBodies = () => posts().map((r) => JSON.parse(r.body));

  it('probes 750 ms after a new bearer, then every minute, and posts a game and one stop', async () => {
    const p = await presencePage({ ok: CS2 });
    assert.equal(await p.apiFetch('Bearer tok-1'), 200);
    const t0 = await p.now();
    assert.deepEqual(await p.timers(), [{ delay: FIRST, at: t0 }]);
    await p.run(FIRST - 1);
    assert.deepEqual(await p.probes(), []);
    await p.run(1);
    assert.deepEqual(await p.probes(), [t0 + FIRST]);

    const [post] = await apiServer.waitFor((r) => r.url === PRESENCE);
    assert.equal(post.method, 'POST');
    assert.equal(post.headers.authorization, 'Bearer tok-1');
    assert.equal(post.headers['content-type'], 'application/json');
    assert.deepEqual([post.headers['x-ov-client'], post.headers['x-device']], [CLIENT, DEVICE]);
    assert.deepEqual(JSON.parse(post.body), CS2_BODY);
    await p.armed(2);
    assert.deepEqual((await p.timers())[1], { delay: REFRESH, at: t0 + FIRST });

    // Still playing a minute later: posted again.
    await p.run(REFRESH);
    await apiServer.waitFor((r) => r.url === PRESENCE, 2);
    await p.armed(3);
    // The game ends: one stop, then nothing while no game runs.
    await p.detect({ ok: null });
    await p.run(REFRESH);
    await apiServer.waitFor((r) => r.url === PRESENCE, 3);
    await p.armed(4);
    await p.run(REFRESH);
    await p.armed(5);
    assert.deepEqual(await p.probes(), [t0 + FIRST, t0 + FIRST + REFRESH, t0 + FIRST + 2 * REFRESH, t0 + FIRST + 3 * REFRESH]);
    assert.deepEqual(postBodies(), [CS2_BODY, CS2_BODY, { active: false }]);

    // The same bearer again changes nothing; another one restarts the fast probe.
    await p.apiFetch('Bearer tok-1');
    assert.equal((await p.timers()).length, 5);
    await p.detect({ ok: CS2 });
    await p.apiFetch('Bearer tok-2');
    const t1 = await p.now();
    assert.deepEqual((await p.timers())[5], { delay: FIRST, at: t1 });
    await p.run(FIRST);
    const [, , , fourth] = await apiServer.waitFor((r) => r.url === PRESENCE, 4);
    assert.equal(fourth.headers.authorization, 'Bearer tok-2');
    // The minute timer of the old bearer was cancelled: one probe, not two.
    await p.armed(7);
    assert.deepEqual((await p.probes()).slice(4), [t1 + FIRST]);
  });

  it('takes only a Bearer scheme with one token', async () => {
    const p = await presencePage({ ok: CS2 });
    for (const header of ['Basic dXNlcjpwdw==', 'Bearer', 'Bearer ', 'Bearer two tokens', 'Bearertok', 'Token tok']) {
      assert.equal(await p.apiFetch(header), 200, header);
    }
    await p.run(2 * REFRESH);
    assert.deepEqual(await p.timers(), []);
    assert.deepEqual(await p.probes(), []);
    // The scheme's letter case is free.
    await p.apiFetch('bEaReR tok-case');
    await p.run(FIRST);
    const [post] = await apiServer.waitFor((r) => r.url === PRESENCE);
    assert.equal(post.headers.authorization, 'bEaReR tok-case');
  });

  it('reads the detection answer: no game, a failed probe, odd fields', async () => {
    const cases = [
      { answer: { ok: null }, body: null },
      { answer: { err: 'cannot inspect running applications: Permission denied' }, body: null },
      { answer: { ok: { gameId: '', gameName: '   ' } }, body: null },
      { answer: { ok: 'Counter-Strike 2' }, body: null },
      { answer: { ok: { gameId: '', gameName: 'Overwatch 2' } }, body: { active: true, game_id: '', game_name: 'Overwatch 2', detail: '' } },
      { answer: { ok: { gameId: 570, gameName: ' Dota 2 ' } }, body: { active: true, game_id: '', game_name: ' Dota 2 ', detail: '' } },
    ];
    for (const c of cases) {
      const label = JSON.stringify(c.answer);
      const p = await presencePage(c.answer);
      await p.apiFetch('Bearer tok');
      await p.run(FIRST);
      if (c.body !== null) await apiServer.waitFor((r) => r.url === PRESENCE);
      // Probing goes on a minute later either way.
      await p.armed(2);
      assert.deepEqual((await p.timers()).map((t) => t.delay), [FIRST, REFRESH], label);
      assert.deepEqual(postBodies(), c.body === null ? [] : [c.body], label);
    }
  });

  it('stops on 401 and 403 until a bearer comes again, and goes on after other failures', async () => {
    for (const status of [401, 403]) {
      const p = await presencePage({ ok: CS2 });
      apiServer.statuses[PRESENCE] = status;
      await p.apiFetch('Bearer tok-rejected');
      await p.run(FIRST);
      await apiServer.waitFor((r) => r.url === PRESENCE);
      // The page must have read the refusal before the same token comes
      // again, or it still holds that token and takes it for no change.
      await p.answered(1);
      await p.run(3 * REFRESH);
      assert.deepEqual((await p.timers()).map((t) => t.delay), [FIRST], String(status));
      assert.equal((await p.probes()).length, 1);
      // The same token seen again counts as new.
      delete apiServer.statuses[PRESENCE];
      await p.apiFetch('Bearer tok-rejected');
      await p.run(FIRST);
      await apiServer.waitFor((r) => r.url === PRESENCE, 2);
      assert.equal((await p.probes()).length, 2);
      // The token went nowhere but the requests.
      const stored = await p.page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]));
      assert.ok(!stored.includes('tok-rejected'), stored);
      assert.ok(!p.console.some((line) => line.includes('tok-rejected')), p.console.join('\n'));
    }

    // A server error is not a sign-out: the next probe still comes, and
    // since no game was posted, the end of the game is not posted either.
    const p = await presencePage({ ok: CS2 });
    apiServer.statuses[PRESENCE] = 500;
    await p.apiFetch('Bearer tok');
    await p.run(FIRST);
    await apiServer.waitFor((r) => r.url === PRESENCE);
    await p.armed(2);
    await p.detect({ ok: null });
    await p.run(REFRESH);
    await p.armed(3);
    assert.equal((await p.probes()).length, 2);
    assert.equal(posts().length, 1);
  });

  it('drops a probe that settles under a new token and posts under the new one', async () => {
    const p = await presencePage({ ok: CS2, delayMs: 5_000 });
    await p.apiFetch('Bearer tok-old');
    const t0 = await p.now();
    await p.run(FIRST); // the old token's probe starts
    await p.apiFetch('Bearer tok-new');
    await p.run(FIRST); // the new token's first probe starts while the old one runs
    assert.deepEqual(await p.probes(), [t0 + FIRST, t0 + 2 * FIRST]);
    await p.run(5_000 - FIRST); // the old probe settles
    await p.armed(3);
    await p.run(FIRST); // the new one settles
    const [post] = await apiServer.waitFor((r) => r.url === PRESENCE);
    assert.equal(post.headers.authorization, 'Bearer tok-new');
    await p.armed(4);
    // The old probe's result went nowhere, and no probe ran twice.
    assert.deepEqual(posts().map((r) => r.headers.authorization), ['Bearer tok-new']);
    assert.deepEqual((await p.timers()).map((t) => t.delay), [FIRST, FIRST, FIRST, REFRESH]);
    assert.equal((await p.probes()).length, 2);
  });

  it('ignores a post answer that arrives under a new token', async () => {
    const p = await presencePage({ ok: CS2 });
    // The first post is held until the token has changed, then rejected.
    let holdFirst;
    const firstPost = new Promise((resolve) => {
      holdFirst = resolve;
    });
    let seen = 0;
    await p.page.route(`${apiServer.origin}${PRESENCE}`, (route) =>
      (seen += 1) === 1 ? holdFirst(route) : route.continue(),
    );
    await p.apiFetch('Bearer tok-1');
    await p.run(FIRST);
    const held = await firstPost;
    await p.apiFetch('Bearer tok-2');
    await held.fulfill({ status: 401, headers: { 'access-control-allow-origin': '*' }, body: '{}' });
    await p.answered(1);
    // The old session's 401 did not sign the new one out.
    await p.run(FIRST);
    const [post] = await apiServer.waitFor((r) => r.url === PRESENCE);
    assert.equal(post.headers.authorization, 'Bearer tok-2');
    assert.equal(JSON.parse(post.body).active, true);
    await p.answered(2);
    await p.armed(3);
    assert.deepEqual((await p.timers()).map((t) => t.delay), [FIRST, FIRST, REFRESH]);
  });

  it('stops when the application removes its session, also during a probe', async () => {
    for (const during of [false, true]) {
      const p = await presencePage({ ok: CS2, delayMs: 1_000 });
      await p.apiFetch('Bearer tok');
      const t0 = await p.now();
      if (during) await p.run(FIRST);
      await p.page.evaluate(() => localStorage.removeItem('ov.session'));
      await p.run(3 * REFRESH);
      assert.deepEqual(await p.probes(), during ? [t0 + FIRST] : [], String(during));
      assert.deepEqual((await p.timers()).map((t) => t.delay), [FIRST], String(during));
      assert.deepEqual(posts(), []);
    }
  });

  it('does nothing on a system that cannot see games', async () => {
    const p = await presencePage({ ok: CS2 }, { os: 'macos' });
    assert.equal(await p.apiFetch('Bearer tok'), 200);
    await p.run(3 * REFRESH);
    assert.deepEqual(await p.timers(), []);
    assert.deepEqual(await p.probes(), []);
    assert.deepEqual(posts(), []);
  });
});
