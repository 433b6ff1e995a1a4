// API traffic of the page: the replaced fetch and WebSocket send /v1 requests
// to the server origin with the desktop identity headers, and leave
// everything else alone.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, OTHER_ORIGIN, VERSION, launchBrowser, openPage, startServer } from './harness.mjs';

const CLIENT = `desktop/${VERSION}`;
const DEVICE = `Orvella Desktop Linux x86_64 ${VERSION}`;

// Runs before the bridge: records the addresses handed to the browser's own
// fetch (the fragment of an address never reaches a server).
function recordBrowserFetch() {
  const browserFetch = window.fetch;
  window.__fetched = [];
  window.fetch = function (input, init) {
    window.__fetched.push(input instanceof Request ? `Request ${input.url}` : String(input));
    return browserFetch.call(this, input, init);
  };
}

describe('server requests', () => {
  let pages;
  let apiServer;
  let browser;
  let page;
  before(async () => {
    pages = await startServer({ pages: { '/': BLANK_PAGE } });
    apiServer = await startServer();
    browser = await launchBrowser({ pagePort: pages.port });
    page = await openPage(browser.context, {
      values: { serverOrigin: apiServer.origin },
      before: recordBrowserFetch,
    });
  });
  after(async () => {
    await browser.close();
    await apiServer.close();
    await pages.close();
  });

  const fetchInPage = (target, init) =>
    page.evaluate(
      async ([t, i]) => {
        const response = await fetch(t, i);
        return { status: response.status, body: await response.text() };
      },
      [target, init],
    );
  const fresh = () => {
    apiServer.clear();
    pages.clear();
    return page.evaluate(() => {
      window.__fetched.length = 0;
    });
  };
  const identity = (request) => [request.headers['x-ov-client'], request.headers['x-device']];

  it('sends /v1 paths to the server origin with the identity headers', async () => {
    await fresh();
    const answer = await fetchInPage('/v1/me');
    assert.deepEqual(JSON.parse(answer.body), { method: 'GET', url: '/v1/me' });
    const [request] = await apiServer.waitFor((r) => r.url === '/v1/me');
    assert.deepEqual(identity(request), [CLIENT, DEVICE]);
    await fetchInPage('/v1');
    const [bare] = await apiServer.waitFor((r) => r.url === '/v1');
    assert.deepEqual(identity(bare), [CLIENT, DEVICE]);
    assert.deepEqual(pages.requests, []);
  });

  it('leaves paths that only look like /v1 on the page origin', async () => {
    await fresh();
    for (const path of ['/v10/x', '/v1x', '/api/v1/x']) await fetchInPage(path);
    assert.deepEqual(
      pages.requests.map((r) => [r.url, r.headers['x-ov-client']]),
      [['/v10/x', undefined], ['/v1x', undefined], ['/api/v1/x', undefined]],
    );
    assert.deepEqual(apiServer.requests, []);
  });

  it('leaves /v1 paths of other hosts unchanged', async () => {
    await fresh();
    await fetchInPage(`${OTHER_ORIGIN}/v1/x`);
    assert.deepEqual(
      pages.requests.map((r) => [r.host, r.url, r.headers['x-ov-client']]),
      [['other.localhost', '/v1/x', undefined]],
    );
    assert.deepEqual(apiServer.requests, []);
  });

  it('keeps addresses on the server origin and adds the headers', async () => {
    await fresh();
    await fetchInPage(`${apiServer.origin}/v1/direct?q=1`);
    const [request] = await apiServer.waitFor((r) => r.url === '/v1/direct?q=1');
    assert.deepEqual(identity(request), [CLIENT, DEVICE]);
    assert.deepEqual(await page.evaluate(() => window.__fetched), [`${apiServer.origin}/v1/direct?q=1`]);
  });

  it('keeps the query and fragment of page-relative addresses', async () => {
    await fresh();
    await fetchInPage('/v1/search?q=a%20b#results');
    await fetchInPage('v1/items?x=1#top');
    await page.evaluate(() => fetch(new URL('/v1/url-object?k=v', location.href)));
    await page.evaluate(() => fetch('ovshell://localhost/v1/scheme?s=1#f'));
    assert.deepEqual(await page.evaluate(() => window.__fetched), [
      `${apiServer.origin}/v1/search?q=a%20b#results`,
      `${apiServer.origin}/v1/items?x=1#top`,
      `${apiServer.origin}/v1/url-object?k=v`,
      `${apiServer.origin}/v1/scheme?s=1#f`,
    ]);
    await apiServer.waitFor(() => true, 4);
    assert.deepEqual(
      apiServer.requests.map((r) => r.url),
      ['/v1/search?q=a%20b', '/v1/items?x=1', '/v1/url-object?k=v', '/v1/scheme?s=1'],
    );
  });

  it("replaces the application's own client header and keeps its other headers", async () => {
    await fresh();
    await fetchInPage('/v1/h', { headers: { 'x-ov-client': 'web/2.0.0', 'X-Device': 'browser', 'x-app': 'a' } });
    const [request] = await apiServer.waitFor((r) => r.url === '/v1/h');
    assert.deepEqual(identity(request), [CLIENT, DEVICE]);
    assert.equal(request.headers['x-app'], 'a');
  });

  it('keeps the headers of a request object unless the options bring their own', async () => {
    await fresh();
    await page.evaluate(() => fetch(new Request('/v1/own', { headers: { 'x-app': 'a' } })));
    await page.evaluate(() =>
      fetch(new Request('/v1/replaced', { headers: { 'x-app': 'a' } }), { headers: { 'x-other': 'b' } }),
    );
    const [own] = await apiServer.waitFor((r) => r.url === '/v1/own');
    const [replaced] = await apiServer.waitFor((r) => r.url === '/v1/replaced');
    assert.deepEqual([own.headers['x-app'], ...identity(own)], ['a', CLIENT, DEVICE]);
    assert.deepEqual(
      [replaced.headers['x-app'], replaced.headers['x-other'], ...identity(replaced)],
      [undefined, 'b', CLIENT, DEVICE],
    );
  });

  it('sends the bodies of requests and request objects', async () => {
    await fresh();
    await fetchInPage('/v1/post', { method: 'POST', body: '{"a":1}', headers: { 'content-type': 'application/json' } });
    await page.evaluate(() =>
      fetch(new Request('/v1/request-post', { method: 'PUT', body: 'hello', headers: { 'content-type': 'text/plain' } })),
    );
    const [post] = await apiServer.waitFor((r) => r.url === '/v1/post');
    const [put] = await apiServer.waitFor((r) => r.url === '/v1/request-post');
    assert.deepEqual([post.method, post.body, post.headers['content-type']], ['POST', '{"a":1}', 'application/json']);
    assert.deepEqual([put.method, put.body, put.headers['content-type'], put.headers['x-ov-client']], [
      'PUT',
      'hello',
      'text/plain',
      CLIENT,
    ]);
  });

  it('hands requests it cannot rewrite to the browser unchanged', async () => {
    await fresh();
    const error = await page.evaluate(() =>
      fetch('/v1/bad-headers', { headers: [['only-a-name']] }).then(
        () => 'resolved',
        (e) => e.name,
      ),
    );
    assert.equal(error, 'TypeError');
    assert.deepEqual(await page.evaluate(() => window.__fetched), ['/v1/bad-headers']);
    assert.deepEqual(apiServer.requests, []);
  });

  it('connects API WebSockets to the server with the sub-protocols given', async () => {
    apiServer.clear();
    const seen = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const ws = new WebSocket('/v1/ws?room=1', ['chat.v2', 'chat.v1']);
          ws.onopen = () => {
            resolve({ url: ws.url, protocol: ws.protocol, isWebSocket: ws instanceof WebSocket });
            ws.close();
          };
          ws.onerror = () => resolve({ error: ws.url });
        }),
    );
    assert.deepEqual(seen, { url: `ws://127.0.0.1:${apiServer.port}/v1/ws?room=1`, protocol: 'chat.v2', isWebSocket: true });
    const [upgrade] = apiServer.upgrades;
    assert.equal(upgrade.url, '/v1/ws?room=1');
    assert.equal(upgrade.headers['sec-websocket-protocol'], 'chat.v2, chat.v1');
    assert.equal(upgrade.headers['x-ov-client'], undefined, 'WebSockets get no added headers');

    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const ws = new WebSocket('/v1/plain');
          ws.onopen = ws.onerror = () => resolve(ws.close());
        }),
    );
    const plain = apiServer.upgrades.find((u) => u.url === '/v1/plain');
    assert.equal(plain.headers['sec-websocket-protocol'], undefined);
  });

  it('keeps the WebSocket interface of the browser', async () => {
    const seen = await page.evaluate(() => {
      const ws = new WebSocket(`ws://other.localhost/socket`);
      ws.close();
      return {
        url: ws.url,
        sameProto: Object.getPrototypeOf(ws) === WebSocket.prototype,
        constants: [WebSocket.CONNECTING, WebSocket.OPEN, WebSocket.CLOSING, WebSocket.CLOSED],
        badAddress: (() => {
          try {
            new WebSocket('http://[bad');
            return 'constructed';
          } catch (e) {
            return e.name;
          }
        })(),
      };
    });
    assert.deepEqual(seen, {
      url: 'ws://other.localhost/socket',
      sameProto: true,
      constants: [0, 1, 2, 3],
      badAddress: 'SyntaxError',
    });
  });
});

describe('server origin forms', () => {
  let pages;
  let apiServer;
  let browser;
  before(async () => {
    pages = await startServer({ pages: { '/': BLANK_PAGE } });
    apiServer = await startServer();
    browser = await launchBrowser({ pagePort: pages.port });
  });
  after(async () => {
    await browser.close();
    await apiServer.close();
    await pages.close();
  });

  it('drops trailing slashes of the server address', async () => {
    const page = await openPage(browser.context, { values: { serverOrigin: `${apiServer.origin}///` } });
    await page.evaluate(() => fetch('/v1/me'));
    const [request] = await apiServer.waitFor((r) => r.url === '/v1/me');
    assert.equal(request.headers['x-ov-client'], CLIENT);
    await page.close();
  });

  it('uses the wss form of an https server address', async () => {
    for (const serverOrigin of ['https://api.localhost', 'HTTPS://api.localhost/']) {
      const page = await openPage(browser.context, { values: { serverOrigin } });
      const url = await page.evaluate(() => {
        const ws = new WebSocket('/v1/ws');
        ws.onerror = () => {};
        return ws.url;
      });
      assert.equal(url, 'wss://api.localhost/v1/ws', serverOrigin);
      await page.close();
    }
  });

  for (const serverOrigin of ['', null]) {
    it(`sends nothing to a server when the server address is ${JSON.stringify(serverOrigin)}`, async () => {
      pages.clear();
      const page = await openPage(browser.context, { values: { serverOrigin } });
      const status = await page.evaluate(() => fetch('/v1/me').then((r) => r.status));
      assert.equal(status, 200);
      assert.deepEqual(
        pages.requests.filter((r) => r.url === '/v1/me').map((r) => r.headers['x-ov-client']),
        [undefined],
      );
      await page.close();
    });
  }

  it('keeps running the later sections when the server address is no absolute URL', async () => {
    pages.clear();
    const page = await openPage(browser.context, { values: { serverOrigin: 'not a url' } });
    const seen = await page.evaluate(async () => ({
      flush: typeof window.__ovFlushSessionStorage,
      status: await fetch(`${location.origin}/v1/me`).then((r) => r.status, (e) => e.name),
    }));
    assert.deepEqual(seen, { flush: 'function', status: 200 });
    await page.close();
  });
});
