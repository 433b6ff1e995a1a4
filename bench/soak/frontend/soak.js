// The soak benchmark's page: drives the client through the page API (the
// shell's `window.__OVSHELL__.core.invoke` and the page bridge's window
// globals), in lanes that run side by side for the time the plan gives:
//   ping      a no-op command (app_version) after another, each timed;
//   vault     N lanes of claim, write, read (must give the value written),
//             remove, release through the bridge's vault object;
//   cards     message cards (notify_unread) and call cards
//             (show_incoming_call, dismissed again);
//   voice     one clip after another through the bridge's transcription
//             client;
//   tdlib     TDLib clients (claim, telegram_create, getAuthorizationState
//             and its answer, close, release);
// and counts the deep links the driver hands to second starts as the route
// changes they make. Before the lanes start, once start-up has settled, the
// first voice commands run alone (firstVoice). The control server is the
// page's server origin (OV_SERVER): GET /plan, GET /settled, POST /report
// (samples every plan.reportMs, marks, the end). plan.lanes names the lanes
// that run.
(function () {
  'use strict';

  const shell = window.__OVSHELL__;
  const core = shell && shell.core;
  if (!core) return;
  const invoke = (command, args) => core.invoke(command, args || {});
  const now = () => performance.now();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));

  let control = null;
  let running = true;
  const counters = {
    pings: 0,
    vaultRounds: 0,
    vaultErrors: 0,
    readMismatches: 0,
    messageCards: 0,
    callCards: 0,
    cardErrors: 0,
    voiceSessions: 0,
    voiceErrors: 0,
    tdlibClients: 0,
    tdlibErrors: 0,
    deepLinks: 0,
  };
  const errors = []; // the latest few texts
  let pingSamples = [];
  let vaultSamples = { write: [], read: [], remove: [] };

  function note(what, err) {
    errors.push(what + ': ' + String(err));
    if (errors.length > 20) errors.shift();
  }

  function post(body) {
    return fetch(control + '/report', { method: 'POST', body: JSON.stringify(body) }).then(
      (answer) => answer.text(),
      () => undefined,
    );
  }

  async function pace(started, period) {
    await sleep(period - (now() - started));
  }

  async function timed(samples, work) {
    const t0 = now();
    const value = await work();
    samples.push(Math.round((now() - t0) * 100) / 100);
    return value;
  }

  function randomValue() {
    const bytes = new Uint8Array(32);
    crypto.getRandomValues(bytes);
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text);
  }

  // One second of a 440 Hz tone: 16 kHz, mono, 16-bit PCM in WAV.
  function toneWav() {
    const rate = 16000;
    const samples = rate;
    const bytes = new Uint8Array(44 + samples * 2);
    const view = new DataView(bytes.buffer);
    const text = (at, s) => {
      for (let i = 0; i < s.length; ++i) bytes[at + i] = s.charCodeAt(i);
    };
    text(0, 'RIFF');
    view.setUint32(4, 36 + samples * 2, true);
    text(8, 'WAVE');
    text(12, 'fmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 1, true);
    view.setUint32(24, rate, true);
    view.setUint32(28, rate * 2, true);
    view.setUint16(32, 2, true);
    view.setUint16(34, 16, true);
    text(36, 'data');
    view.setUint32(40, samples * 2, true);
    for (let i = 0; i < samples; ++i) {
      view.setInt16(44 + i * 2, Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), true);
    }
    return bytes;
  }

  async function pingLane(plan) {
    while (running) {
      await timed(pingSamples, () => invoke('app_version'));
      counters.pings += 1;
      await sleep(plan.pingPauseMs);
    }
  }

  async function vaultLane(plan, vault, lane) {
    const scope = 'soak.vault.lane' + lane;
    while (running) {
      const started = now();
      let lease = null;
      try {
        lease = await vault.claim(scope);
        const value = randomValue();
        await timed(vaultSamples.write, () => vault.write(lease, 'secret', value));
        const back = await timed(vaultSamples.read, () => vault.read(lease, 'secret'));
        if (back !== value) {
          counters.readMismatches += 1;
          note('vault read', 'read ' + back + ' after writing ' + value);
        }
        await timed(vaultSamples.remove, () => vault.remove(lease, 'secret'));
        const gone = await vault.read(lease, 'secret');
        if (gone !== null) {
          counters.readMismatches += 1;
          note('vault read', 'read ' + gone + ' after removing it');
        }
        const released = lease;
        lease = null;
        await vault.release(released);
        counters.vaultRounds += 1;
      } catch (err) {
        counters.vaultErrors += 1;
        note('vault', err);
        if (lease !== null) await vault.release(lease).catch(() => {});
      }
      await pace(started, plan.vaultPeriodMs);
    }
  }

  async function cardLane(plan) {
    let n = 0;
    while (running) {
      const started = now();
      n += 1;
      try {
        if (n % plan.callEvery === 0) {
          const callId = 'soak-call-' + n;
          await invoke('show_incoming_call', { callId, peerId: n, name: 'Soak caller', video: false });
          counters.callCards += 1;
          setTimeout(() => {
            invoke('dismiss_incoming_call', { callId }).catch((err) => note('call dismiss', err));
          }, plan.callShownMs);
        } else {
          await invoke('notify_unread', {
            count: 1 + (n % 50),
            chatId: n % 1000,
            sender: 'Soak sender ' + (n % 7),
            preview: 'Soak message number ' + n,
          });
          counters.messageCards += 1;
        }
      } catch (err) {
        counters.cardErrors += 1;
        note('card', err);
      }
      await pace(started, plan.cardPeriodMs);
    }
  }

  async function voiceLane(plan) {
    const client = window.__ovVoiceTranscription;
    const clip = toneWav();
    while (running) {
      const started = now();
      try {
        await client.transcribe({ bytes: clip });
        counters.voiceSessions += 1;
      } catch (err) {
        // The stand-in model recognises nothing: a clip without a match is
        // a finished session too.
        const code = err && err.message ? String(err.message) : String(err);
        if (code.indexOf('VOICE_TRANSCRIPTION_NO_MATCH') >= 0) {
          counters.voiceSessions += 1;
        } else {
          counters.voiceErrors += 1;
          note('voice', code);
        }
      }
      await pace(started, plan.voicePeriodMs);
    }
  }

  function firstMessage(telegram, clientId, timeoutMs) {
    return new Promise((resolve, reject) => {
      let stop = null;
      const timer = setTimeout(() => {
        if (stop) stop();
        reject(new Error('no TDLib answer'));
      }, timeoutMs);
      stop = telegram.onMessage(clientId, (text) => {
        if (text.indexOf('"@extra":"soak"') < 0) return;
        clearTimeout(timer);
        stop();
        resolve(text);
      });
    });
  }

  async function tdlibLane(plan, vault) {
    const telegram = window.__ovTelegramTdlibBridge;
    while (running) {
      const started = now();
      let lease = null;
      let clientId = null;
      try {
        lease = await vault.claim('soak.tdlib');
        const created = await telegram.create({ logVerbosity: 0, vaultCapability: lease });
        clientId = created.clientId;
        const answered = firstMessage(telegram, clientId, 20000);
        await telegram.send(
          clientId,
          JSON.stringify({ '@type': 'getAuthorizationState', '@extra': 'soak' }),
        );
        await answered;
        const closing = clientId;
        clientId = null;
        await telegram.close(closing);
        counters.tdlibClients += 1;
      } catch (err) {
        counters.tdlibErrors += 1;
        note('tdlib', err);
      }
      if (clientId !== null) await telegram.close(clientId).catch(() => {});
      if (lease !== null) await vault.release(lease).catch(() => {});
      await pace(started, plan.tdlibPeriodMs);
    }
  }

  async function reporter(plan) {
    const end = now() + plan.seconds * 1000;
    while (now() < end) {
      await sleep(Math.min(plan.reportMs, end - now()));
      const body = {
        kind: 'sample',
        counters,
        errors: errors.slice(),
        ping: pingSamples,
        vault: vaultSamples,
      };
      pingSamples = [];
      vaultSamples = { write: [], read: [], remove: [] };
      await post(body);
    }
    running = false;
  }

  // The first voice commands of the process, before anything else runs and
  // once the driver has seen the main loop settle (GET /settled answers
  // then): voice_transcription_status alone, then a first clip through the
  // transcription client (status, begin on the clip, append, finish), each
  // timed and marked so the driver can read the main loop's gaps meanwhile.
  async function firstVoice() {
    await (await fetch(control + '/settled')).text();
    await post({ kind: 'mark', what: 'voice-first-start' });
    const t0 = now();
    let status = null;
    try {
      status = await invoke('voice_transcription_status');
    } catch (err) {
      note('voice status', err);
    }
    const firstMs = now() - t0;
    await post({ kind: 'mark', what: 'voice-first-done', ms: firstMs, status });

    await post({ kind: 'mark', what: 'voice-clip-start' });
    const t1 = now();
    let outcome = 'transcript';
    try {
      await window.__ovVoiceTranscription.transcribe({ bytes: toneWav() });
    } catch (err) {
      const code = err && err.message ? String(err.message) : String(err);
      outcome = code;
      if (code.indexOf('VOICE_TRANSCRIPTION_NO_MATCH') < 0) note('voice first clip', code);
    }
    await post({ kind: 'mark', what: 'voice-clip-done', ms: now() - t1, outcome });
  }

  async function main() {
    const identity = await invoke('desktop_identity');
    control = identity.serverOrigin;
    const plan = await (await fetch(control + '/plan')).json();
    window.addEventListener('hashchange', () => {
      counters.deepLinks += 1;
    });
    const vault = window.__ovTakeConnectorSecretVault();
    await post({ kind: 'mark', what: 'started' });
    await firstVoice();

    // The mixed loop.
    await post({ kind: 'mark', what: 'mixed-start' });
    const runs = (lane) => plan.lanes.indexOf(lane) >= 0;
    const lanes = [reporter(plan)];
    if (runs('ping')) lanes.push(pingLane(plan));
    if (runs('cards')) lanes.push(cardLane(plan));
    if (runs('vault')) for (let i = 0; i < plan.vaultLanes; ++i) lanes.push(vaultLane(plan, vault, i));
    if (runs('tdlib') && plan.tdlibPeriodMs > 0) lanes.push(tdlibLane(plan, vault));
    if (runs('voice') && plan.voicePeriodMs > 0) lanes.push(voiceLane(plan));

    await Promise.all(lanes);
    await post({ kind: 'done', counters, errors });
  }

  main().catch((err) => post({ kind: 'done', failed: String(err), counters, errors }));
})();
