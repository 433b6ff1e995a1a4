// The voice transcription client (__ovVoiceTranscription): one clip at a time
// through the five voice commands, with size and queue limits, time limits,
// abort signals and the native session always released.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BLANK_PAGE, bound, launchBrowser, openPage, startServer } from './harness.mjs';

const READY = { ok: { available: true, on_device: true, requires_microphone: false } };
const FOREVER = 3_600_000;

// Answers of a native side that transcribes every clip as "hello".
function happyAnswers(extra = {}) {
  return {
    voice_transcription_status: READY,
    voice_transcription_begin: { ok: { session_id: 's1' } },
    voice_transcription_append: { ok: null },
    voice_transcription_finish: { ok: { text: '  hello  ', language: ' en ', on_device: true } },
    voice_transcription_cancel: { ok: null },
    ...extra,
  };
}

// Date.now() standing still but for the test's moves (the bridge's
// 15-minute budget reads it): what is left of a budget is what the test
// left, however long the page takes.
function shiftableClock() {
  const start = Date.now();
  let offset = 0;
  Date.now = () => start + offset;
  window.__ovShiftNow = (ms) => {
    offset += ms;
  };
}

// In the page: starts transcriptions and keeps their outcomes.
function pageHelpers() {
  window.__outcomes = [];
  window.__start = (size, { fill = 7, controller = null, noSignal = false } = {}) => {
    const bytes = new Uint8Array(size).fill(fill);
    const input = { bytes };
    if (controller) input.signal = controller.signal;
    if (noSignal) delete input.signal;
    const slot = { settled: false };
    window.__outcomes.push(slot);
    window.__ovVoiceTranscription.transcribe(input).then(
      (value) => Object.assign(slot, { settled: true, value, at: Date.now() }),
      (err) =>
        Object.assign(slot, {
          settled: true,
          error: err instanceof Error ? `Error: ${err.message}` : err,
          at: Date.now(),
        }),
    );
    return window.__outcomes.length - 1;
  };
}

describe('voice transcription client', () => {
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

  async function voicePage(answers, { shiftable = false } = {}) {
    const page = await openPage(browser.context, {
      stub: { answers },
      before: shiftable ? shiftableClock : undefined,
    });
    await page.evaluate(pageHelpers);
    return page;
  }
  // The deep-link section's read of the retained queue at start is not this file's concern.
  const invokes = (page) =>
    page.evaluate(() => window.__ovShellStub.invokes.filter((i) => i.command !== 'pending_deep_links'));
  const commands = async (page) => (await invokes(page)).map((i) => i.command.replace('voice_transcription_', ''));
  const log = (page) =>
    page.evaluate(() => window.__ovShellStub.log.filter((l) => !l.includes(' pending_deep_links ')));
  // Transcribes `size` bytes and waits for the outcome.
  const transcribe = (page, size, fill = 7) =>
    page.evaluate(
      ([n, f]) =>
        window.__ovVoiceTranscription.transcribe({ bytes: new Uint8Array(n).fill(f) }).then(
          (value) => ({ value }),
          (err) => ({ error: err instanceof Error ? `Error: ${err.message}` : err }),
        ),
      [size, fill],
    );
  // Scripts fresh answers on a page and forgets the calls so far.
  const rescript = (page, answers) =>
    page.evaluate((a) => {
      const stub = window.__ovShellStub;
      for (const [command, answer] of Object.entries(a)) stub.script(command, answer);
      stub.invokes.length = 0;
      stub.log.length = 0;
    }, answers);
  const outcome = (page, index, timeoutMs = 5000) =>
    page
      .waitForFunction((i) => window.__outcomes[i].settled, index, { timeout: bound(timeoutMs) })
      .then(() => page.evaluate((i) => window.__outcomes[i], index));

  it('is installed as the first global with its flag', async () => {
    const page = await voicePage(happyAnswers());
    const seen = await page.evaluate(() => ({
      keys: Object.keys(window.__ovVoiceTranscription),
      retry: window.__ovVoiceTranscription.retryUnavailable,
      first: Object.keys(window).filter((k) => k.startsWith('__ov') || k === '__OV_NATIVE')[0],
    }));
    assert.deepEqual(seen.keys, ['retryUnavailable', 'transcribe']);
    assert.equal(seen.retry, true);
    assert.equal(seen.first, '__ovVoiceTranscription');
    assert.deepEqual(await invokes(page), []);
    await page.close();
  });

  it('runs status, begin, appends in 192 KiB pieces, finish, and releases the session', async () => {
    const page = await voicePage(happyAnswers());
    const result = await transcribe(page, 196_609, 0xab);
    assert.deepEqual(result, { value: { text: 'hello', onDevice: true, language: 'en' } });
    const calls = await invokes(page);
    assert.deepEqual(
      calls.map((c) => c.command),
      [
        'voice_transcription_status',
        'voice_transcription_begin',
        'voice_transcription_append',
        'voice_transcription_append',
        'voice_transcription_finish',
        'voice_transcription_cancel',
      ],
    );
    assert.deepEqual(calls[0].args, {});
    assert.deepEqual(calls[1].args, {});
    const first = Buffer.from(calls[2].args.data, 'base64');
    const second = Buffer.from(calls[3].args.data, 'base64');
    assert.equal(calls[2].args.sessionId, 's1');
    assert.equal(first.length, 196_608);
    assert.ok(first.every((b) => b === 0xab));
    assert.equal(calls[3].args.data, Buffer.from([0xab]).toString('base64'));
    assert.equal(second.length, 1);
    assert.deepEqual(calls[4].args, { sessionId: 's1' });
    assert.deepEqual(calls[5].args, { sessionId: 's1' });
    // Every chunk is canonical standard Base64.
    for (const c of calls.slice(2, 4)) assert.equal(Buffer.from(c.args.data, 'base64').toString('base64'), c.args.data);
    await page.close();
  });

  it('leaves the caller\'s bytes alone and encodes every byte value', async () => {
    const page = await voicePage(happyAnswers());
    const kept = await page.evaluate(async () => {
      const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) & 0xff);
      await window.__ovVoiceTranscription.transcribe({ bytes });
      return bytes.every((b, i) => b === ((i * 7) & 0xff));
    });
    assert.equal(kept, true);
    const data = (await invokes(page)).find((c) => c.command === 'voice_transcription_append').args.data;
    const decoded = Buffer.from(data, 'base64');
    assert.equal(decoded.length, 70_000);
    assert.ok(decoded.every((b, i) => b === ((i * 7) & 0xff)));
    await page.close();
  });

  it('refuses clips that are not 1..33,554,432 bytes of a Uint8Array', async () => {
    const page = await voicePage(happyAnswers());
    const refused = await page.evaluate(async () => {
      const t = window.__ovVoiceTranscription.transcribe;
      const inputs = [
        undefined,
        null,
        {},
        { bytes: new Uint8Array(0) },
        { bytes: new ArrayBuffer(4) },
        { bytes: [1, 2, 3] },
        { bytes: new Uint8Array(32 * 1024 * 1024 + 1) },
      ];
      const out = [];
      for (const input of inputs) out.push(await t(input).then(() => 'resolved', (e) => `${e.constructor.name}: ${e.message}`));
      return out;
    });
    assert.deepEqual(refused, Array(7).fill('Error: VOICE_TRANSCRIPTION_SIZE_INVALID'));
    assert.deepEqual(await invokes(page), []);
    const largest = await transcribe(page, 32 * 1024 * 1024);
    assert.deepEqual(largest, { value: { text: 'hello', onDevice: true, language: 'en' } });
    const appends = await page.evaluate(
      () => window.__ovShellStub.invokes.filter((i) => i.command === 'voice_transcription_append').length,
    );
    assert.equal(appends, 171);
    await page.close();
  });

  it('passes native codes through and makes its own for bad answers', async () => {
    const cases = [
      [{ voice_transcription_begin: { err: 'VOICE_TRANSCRIPTION_MODEL_MISSING' } }, 'VOICE_TRANSCRIPTION_MODEL_MISSING', false],
      [{ voice_transcription_finish: { err: 'VOICE_TRANSCRIPTION_AUDIO_TRACK_MISSING' } }, 'VOICE_TRANSCRIPTION_AUDIO_TRACK_MISSING', true],
      [{ voice_transcription_append: { err: 'VOICE_TRANSCRIPTION_SIZE_INVALID' } }, 'VOICE_TRANSCRIPTION_SIZE_INVALID', true],
      [{ voice_transcription_status: { ok: { available: false, on_device: false, requires_microphone: false } } }, 'Error: VOICE_TRANSCRIPTION_ON_DEVICE_UNAVAILABLE', false],
      [{ voice_transcription_status: { ok: { available: true, on_device: true, requires_microphone: true } } }, 'Error: VOICE_TRANSCRIPTION_ON_DEVICE_UNAVAILABLE', false],
      [{ voice_transcription_status: { ok: { available: 'yes', on_device: true } } }, 'Error: VOICE_TRANSCRIPTION_ON_DEVICE_UNAVAILABLE', false],
      [{ voice_transcription_status: { ok: null } }, 'Error: VOICE_TRANSCRIPTION_ON_DEVICE_UNAVAILABLE', false],
      [{ voice_transcription_begin: { ok: { session_id: '' } } }, 'Error: VOICE_TRANSCRIPTION_SESSION_INVALID', false],
      [{ voice_transcription_begin: { ok: { session_id: 5 } } }, 'Error: VOICE_TRANSCRIPTION_SESSION_INVALID', false],
      [{ voice_transcription_finish: { ok: { text: '   ', language: 'en', on_device: true } } }, 'Error: VOICE_TRANSCRIPTION_NO_MATCH', true],
      [{ voice_transcription_finish: { ok: { text: 'hi', language: 'en', on_device: false } } }, 'Error: VOICE_TRANSCRIPTION_NO_MATCH', true],
      [{ voice_transcription_finish: { ok: { text: 7, on_device: true } } }, 'Error: VOICE_TRANSCRIPTION_NO_MATCH', true],
    ];
    const page = await voicePage(happyAnswers());
    for (const [answers, expected, released] of cases) {
      await rescript(page, happyAnswers(answers));
      assert.deepEqual(await transcribe(page, 10), { error: expected }, JSON.stringify(answers));
      assert.equal((await commands(page)).at(-1) === 'cancel', released, JSON.stringify(answers));
    }
    await page.close();
  });

  it('leaves out a language that is empty, blank or not text', async () => {
    const page = await voicePage(happyAnswers());
    for (const language of ['  ', null, 3]) {
      await rescript(page, { voice_transcription_finish: { ok: { text: ' hi ', language, on_device: true } } });
      assert.deepEqual(await transcribe(page, 10), { value: { text: 'hi', onDevice: true } });
    }
    await page.close();
  });

  it('keeps at most 8 clips and 64 MiB pending', async () => {
    const page = await voicePage(happyAnswers({ voice_transcription_status: { ...READY, delayMs: FOREVER } }));
    const refused = await page.evaluate(async () => {
      for (let i = 0; i < 8; i += 1) window.__start(10);
      const ninth = window.__start(10);
      await new Promise((r) => setTimeout(r, 20));
      return window.__outcomes[ninth];
    });
    assert.equal(refused.error, 'Error: VOICE_TRANSCRIPTION_BUSY');
    await page.close();

    const big = await voicePage(happyAnswers({ voice_transcription_status: { ...READY, delayMs: FOREVER } }));
    const seen = await big.evaluate(async () => {
      window.__start(32 * 1024 * 1024);
      window.__start(32 * 1024 * 1024 - 1);
      const over = window.__start(2);
      const fits = window.__start(1);
      await new Promise((r) => setTimeout(r, 20));
      return [window.__outcomes[over], window.__outcomes[fits].settled];
    });
    assert.equal(seen[0].error, 'Error: VOICE_TRANSCRIPTION_BUSY');
    assert.equal(seen[1], false);
    await big.close();
  });

  it('cancels a queued clip without touching the native side and frees its place', async () => {
    const page = await voicePage(happyAnswers({ voice_transcription_status: { ...READY, delayMs: FOREVER } }));
    const seen = await page.evaluate(async () => {
      window.__start(10); // runs, holds the lane
      const controller = new AbortController();
      const queued = window.__start(10, { controller });
      for (let i = 0; i < 6; i += 1) window.__start(10);
      controller.abort();
      await new Promise((r) => setTimeout(r, 20));
      const refill = window.__start(10); // the freed place
      const ninth = window.__start(10);
      await new Promise((r) => setTimeout(r, 20));
      return {
        queued: window.__outcomes[queued],
        refill: window.__outcomes[refill].settled,
        ninth: window.__outcomes[ninth].error,
        invokes: window.__ovShellStub.invokes.filter((i) => i.command !== 'pending_deep_links').length,
      };
    });
    assert.equal(seen.queued.error, 'Error: VOICE_TRANSCRIPTION_CANCELLED');
    assert.equal(seen.refill, false);
    assert.equal(seen.ninth, 'Error: VOICE_TRANSCRIPTION_BUSY');
    assert.equal(seen.invokes, 1); // the first clip's status only
    await page.close();
  });

  it('refuses a clip whose signal has already fired', async () => {
    const page = await voicePage(happyAnswers());
    const error = await page.evaluate(() => {
      const controller = new AbortController();
      controller.abort();
      return window.__ovVoiceTranscription
        .transcribe({ bytes: new Uint8Array(4), signal: controller.signal })
        .catch((e) => e.message);
    });
    assert.equal(error, 'VOICE_TRANSCRIPTION_CANCELLED');
    assert.deepEqual(await invokes(page), []);
    await page.close();
  });

  it('cancels a running clip natively when its signal fires during an append', async () => {
    const page = await voicePage(happyAnswers({ voice_transcription_append: { ok: null, delayMs: 2000 } }));
    await page.evaluate(() => {
      window.__controller = new AbortController();
      window.__start(10, { controller: window.__controller });
      window.__start(10); // waits for the lane
    });
    await page.waitForFunction(() => window.__ovShellStub.invokes.some((i) => i.command === 'voice_transcription_append'));
    const abortedAt = await page.evaluate(() => {
      window.__controller.abort();
      return Date.now();
    });
    const first = await outcome(page, 0);
    assert.equal(first.error, 'Error: VOICE_TRANSCRIPTION_CANCELLED');
    // At once: well before the 2 s append would have answered.
    assert.ok(first.at - abortedAt < 1500, `settled ${first.at - abortedAt} ms after the abort`);
    const calls = await invokes(page);
    const cancels = calls.filter((c) => c.command === 'voice_transcription_cancel');
    assert.ok(cancels.length >= 1);
    assert.ok(cancels.every((c) => c.args.sessionId === 's1'));
    // No finish for the cancelled clip; the next clip starts after the final cancel settled.
    const lines = await log(page);
    const firstCancelEnd = lines.findIndex((l) => l.startsWith('end voice_transcription_cancel'));
    const secondStatus = lines.findIndex((l, i) => i > 0 && l.startsWith('start voice_transcription_status'));
    assert.ok(firstCancelEnd >= 0 && secondStatus > firstCancelEnd, lines.join('\n'));
    assert.ok(!lines.slice(0, secondStatus).some((l) => l.startsWith('start voice_transcription_finish')));
    const second = await outcome(page, 1, 10000);
    assert.deepEqual(second.value, { text: 'hello', onDevice: true, language: 'en' });
    await page.close();
  });

  it('waits at most 500 ms for a final cancel that never settles', async () => {
    const page = await voicePage(
      happyAnswers({
        voice_transcription_finish: { err: 'VOICE_TRANSCRIPTION_NO_MATCH' },
        voice_transcription_cancel: { ok: null, delayMs: FOREVER },
      }),
    );
    await page.evaluate(() => {
      window.__start(10);
      window.__start(10);
    });
    const first = await outcome(page, 0);
    assert.equal(first.error, 'VOICE_TRANSCRIPTION_NO_MATCH');
    await page.waitForFunction(
      () => window.__ovShellStub.invokes.filter((i) => i.command === 'voice_transcription_status').length === 2,
    );
    const lines = await log(page);
    assert.ok(lines.indexOf('start voice_transcription_cancel {"sessionId":"s1"}') < lines.lastIndexOf('start voice_transcription_status {}'));
    await page.close();
  });

  it('fails a clip queued for 15 minutes before any native call', async () => {
    const page = await voicePage(happyAnswers({ voice_transcription_status: { ...READY, delayMs: 300 } }), {
      shiftable: true,
    });
    await page.evaluate(() => {
      window.__start(10); // holds the lane for 300 ms
      window.__start(10);
      window.__ovShiftNow(15 * 60 * 1000);
    });
    const second = await outcome(page, 1);
    assert.equal(second.error, 'Error: VOICE_TRANSCRIPTION_OPERATION_TIMEOUT');
    // The second clip never reached the native side.
    assert.deepEqual(await commands(page), ['status']);
    await page.close();
  });

  it('limits a stage to what is left of the budget and reports the budget code', async () => {
    const page = await voicePage(happyAnswers({ voice_transcription_finish: { ok: null, delayMs: FOREVER } }), {
      shiftable: true,
    });
    await page.evaluate(() => {
      window.__start(10);
      window.__ovShiftNow(15 * 60 * 1000 - 400); // 400 ms of the budget left
    });
    const first = await outcome(page, 0);
    assert.equal(first.error, 'Error: VOICE_TRANSCRIPTION_OPERATION_TIMEOUT');
    assert.deepEqual(await commands(page), ['status', 'begin', 'append', 'finish', 'cancel']);
    await page.close();
  });

  it('times out a stage with its own code and releases a session begun too late', async () => {
    const page = await voicePage(
      happyAnswers({ voice_transcription_begin: { ok: { session_id: 'late' }, delayMs: 50_000 } }),
    );
    await page.clock.install();
    await page.evaluate(() => window.__start(10));
    await page.clock.runFor(45_001);
    const first = await outcome(page, 0);
    assert.equal(first.error, 'Error: VOICE_TRANSCRIPTION_BEGIN_TIMEOUT');
    assert.deepEqual(await commands(page), ['status', 'begin']);
    await page.clock.runFor(5_000); // the late answer arrives
    await page.waitForFunction(
      () => window.__ovShellStub.invokes.filter((i) => i.command !== 'pending_deep_links').length === 3,
    );
    assert.deepEqual((await invokes(page))[2], { command: 'voice_transcription_cancel', args: { sessionId: 'late' } });
    await page.close();
  });

  it('gives finish ten minutes', async () => {
    const page = await voicePage(happyAnswers({ voice_transcription_finish: { ok: null, delayMs: FOREVER } }));
    await page.clock.install();
    await page.evaluate(() => window.__start(10));
    await page.clock.runFor(100);
    await page.waitForFunction(() => window.__ovShellStub.invokes.some((i) => i.command === 'voice_transcription_finish'));
    await page.clock.runFor(599_000);
    assert.equal(await page.evaluate(() => window.__outcomes[0].settled), false);
    await page.clock.runFor(1_000);
    const first = await outcome(page, 0);
    assert.equal(first.error, 'Error: VOICE_TRANSCRIPTION_FINISH_TIMEOUT');
    await page.close();
  });
});
