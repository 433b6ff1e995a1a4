// The main page of the media tests, as a web application records a voice
// message: a click on the record button asks for the microphone and records
// `window.plan.ms` milliseconds (and on while `window.plan.hold` is true:
// the test looks at the capture meanwhile, however late it gets to it); the
// clip waits in `window.clip` for the page bridge's voice transcription
// client.
//
// Two recorders take the same stream at once: MediaRecorder in the first
// type the voice job reads that it offers, and a Web Audio capture written
// as a 16-bit PCM WAV file. The MediaRecorder clip is used when it has any
// bytes; WebKitGTK's GStreamer recorder writes MP4 only with a fragmented
// MP4 muxer (gst-plugins-rs) and WebM only on GStreamer 1.24.9 and later, so
// on a Debian 12 system it offers no type or records nothing, and the WAV
// capture carries the clip.
window.plan = { ms: 3000, hold: false };
window.outcome = null; // the last click's recording
window.clip = null;
window.frameReports = []; // what the frames inside the page told it
window.lastInput = -1; // performance.now() of the page's last user input
window.clicks = 0; // click events the page saw (each after its button's release)

const RECORDER_TYPES = [
  'audio/mp4;codecs=mp4a.40.2',
  'audio/mp4;codecs=flac',
  'audio/webm;codecs=vorbis',
  'audio/ogg;codecs=vorbis',
];

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A recording's length: `ms`, and then for as long as the plan holds it.
async function recordingLength(ms) {
  await pause(ms);
  while (window.plan.hold) await pause(50);
}

async function recordWithMediaRecorder(stream, ms) {
  const type = RECORDER_TYPES.find((t) => MediaRecorder.isTypeSupported(t));
  if (type === undefined) return { type: null, clip: new Uint8Array(0) };
  const recorder = new MediaRecorder(stream, { mimeType: type });
  const parts = [];
  recorder.ondataavailable = (e) => parts.push(e.data);
  const stopped = new Promise((resolve) => (recorder.onstop = resolve));
  recorder.start();
  await recordingLength(ms);
  recorder.stop();
  await stopped;
  const blob = new Blob(parts);
  return { type, clip: new Uint8Array(await blob.arrayBuffer()) };
}

function wavFile(samples, rate) {
  const bytes = new DataView(new ArrayBuffer(44 + samples.length * 2));
  const text = (at, s) => [...s].forEach((c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  bytes.setUint32(4, 36 + samples.length * 2, true);
  text(8, 'WAVEfmt ');
  bytes.setUint32(16, 16, true);
  bytes.setUint16(20, 1, true); // PCM
  bytes.setUint16(22, 1, true); // mono
  bytes.setUint32(24, rate, true);
  bytes.setUint32(28, rate * 2, true);
  bytes.setUint16(32, 2, true);
  bytes.setUint16(34, 16, true);
  text(36, 'data');
  bytes.setUint32(40, samples.length * 2, true);
  samples.forEach((s, i) => bytes.setInt16(44 + i * 2, Math.max(-1, Math.min(1, s)) * 0x7fff, true));
  return new Uint8Array(bytes.buffer);
}

async function recordWithWebAudio(stream, ms) {
  const context = new AudioContext();
  await context.resume();
  const source = context.createMediaStreamSource(stream);
  const tap = context.createScriptProcessor(4096, 1, 1);
  const blocks = [];
  tap.onaudioprocess = (e) => blocks.push(new Float32Array(e.inputBuffer.getChannelData(0)));
  source.connect(tap);
  tap.connect(context.destination);
  await recordingLength(ms);
  // A loaded machine's audio comes late or drops blocks: the capture goes
  // on until it holds `ms` of sound.
  const heldMs = () => (blocks.reduce((n, b) => n + b.length, 0) * 1000) / context.sampleRate;
  while (heldMs() < ms) await pause(50);
  source.disconnect();
  tap.disconnect();
  await context.close();
  const samples = new Float32Array(blocks.reduce((n, b) => n + b.length, 0));
  let at = 0;
  for (const b of blocks) {
    samples.set(b, at);
    at += b.length;
  }
  const peak = samples.reduce((m, s) => Math.max(m, Math.abs(s)), 0);
  return { clip: wavFile(samples, context.sampleRate), seconds: samples.length / context.sampleRate, peak };
}

window.recordVoice = async function () {
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (e) {
    return { granted: false, error: e.name };
  }
  const [recorded, captured] = await Promise.all([
    recordWithMediaRecorder(stream, window.plan.ms),
    recordWithWebAudio(stream, window.plan.ms),
  ]);
  stream.getTracks().forEach((t) => t.stop());
  const useRecorder = recorded.clip.length > 0;
  window.clip = useRecorder ? recorded.clip : captured.clip;
  return {
    granted: true,
    device: stream.getAudioTracks()[0].label,
    recorderType: recorded.type,
    recorderBytes: recorded.clip.length,
    path: useRecorder ? 'MediaRecorder' : 'Web Audio WAV',
    bytes: window.clip.length,
    seconds: captured.seconds,
    peak: captured.peak,
  };
};

// Asks for the microphone and holds it until its track ends, for at most
// `ms` milliseconds (the test's bound): whether it was granted and, if so,
// whether its track was ended (the shell stops a capture its rule did not
// allow).
window.holdMicrophone = async function (ms) {
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (e) {
    return { granted: false, error: e.name };
  }
  const [track] = stream.getAudioTracks();
  const ended = new Promise((resolve) => track.addEventListener('ended', () => resolve(true)));
  const stopped = await Promise.race([ended, pause(ms).then(() => track.readyState === 'ended')]);
  stream.getTracks().forEach((t) => t.stop());
  return { granted: true, stopped };
};

// The clip through the page bridge: its result, or the code it rejected with.
// The bridge's stage limits (45 seconds a call, ten minutes for the finish)
// are rules of its own, tested in tests/browser on a clock the test moves;
// here they would only measure how fast the machine is. While the clip is
// transcribed, the page's timers of 45 seconds or more are held and never
// fire; shorter ones run as ever.
const HELD_TIMER_MS = 45 * 1000;

window.transcribeClip = async () => {
  const setTimer = window.setTimeout;
  window.setTimeout = (run, ms, ...rest) => (ms >= HELD_TIMER_MS ? 0 : setTimer(run, ms, ...rest));
  try {
    return { result: await window.__ovVoiceTranscription.transcribe({ bytes: window.clip }) };
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e) };
  } finally {
    window.setTimeout = setTimer;
  }
};

for (const type of ['pointerdown', 'pointerup', 'keydown']) {
  window.addEventListener(type, () => (window.lastInput = performance.now()), true);
}
window.addEventListener('click', () => (window.clicks += 1), true);
window.addEventListener('message', (e) => window.frameReports.push(e.data));
document.addEventListener('DOMContentLoaded', () => {
  // index.html?frame=<address>: a frame of that address beside the sandboxed
  // one, part of the document's load.
  const address = new URLSearchParams(location.search).get('frame');
  if (address !== null) {
    const frame = document.createElement('iframe');
    frame.id = 'foreign';
    frame.style.left = '300px';
    frame.src = address;
    document.body.appendChild(frame);
  }
  document.getElementById('record').addEventListener('click', async () => {
    window.outcome = 'recording';
    window.outcome = await window.recordVoice();
  });
});
