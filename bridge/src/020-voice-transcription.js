    // ---- Voice transcription client: __ovVoiceTranscription ----------------
    // Clips are transcribed on the device, one at a time, through the five
    // voice_transcription_* commands. Every native call is bounded by its
    // stage's time limit and by one 15-minute budget per clip, counted from
    // queueing; the caller's abort signal cancels a queued clip at once and a
    // running one natively. The native session is always released on the way
    // out, and the page's copy of the audio is zeroed once the clip settles.
    // Failures are Error objects whose message is a VOICE_TRANSCRIPTION_* code;
    // a native rejection reaches the caller unchanged (its bare code text).
    const MAX_VOICE_ASR_BYTES = 32 * 1024 * 1024;
    const MAX_VOICE_ASR_QUEUE_BYTES = 64 * 1024 * 1024;
    const MAX_VOICE_ASR_QUEUE_COUNT = 8;
    const VOICE_ASR_CHUNK_BYTES = 192 * 1024;
    const VOICE_ASR_BUDGET_MS = 15 * 60 * 1000;
    const VOICE_ASR_CALL_MS = 45 * 1000;
    const VOICE_ASR_FINISH_MS = 10 * 60 * 1000;
    const VOICE_ASR_CANCEL_MS = 500;
    const VOICE_ASR_BINARY_PIECE = 8192;

    const voiceAsrQueue = [];
    let voiceAsrRunning = false;
    let voiceAsrPendingBytes = 0;
    let voiceAsrPendingRequests = 0;

    function voiceAsrError(suffix) {
      return new Error(`VOICE_TRANSCRIPTION_${suffix}`);
    }

    // Bytes to standard Base64 with "=" padding, as the append command takes it.
    function encodeVoiceAsrChunk(piece) {
      const parts = [];
      for (let at = 0; at < piece.length; at += VOICE_ASR_BINARY_PIECE) {
        parts.push(String.fromCharCode.apply(null, piece.subarray(at, at + VOICE_ASR_BINARY_PIECE)));
      }
      return btoa(parts.join(''));
    }

    // Races `call` (started on the next microtask) against a timer and the
    // abort signal. The call is not stopped by losing the race: a success that
    // arrives afterwards goes to `onLateSuccess`.
    function voiceAsrDeadline(call, limitMs, timeoutCode, signal, onLateSuccess) {
      return new Promise((resolve, reject) => {
        let settled = false;
        let timer = null;
        let onAbort = null;
        const settle = (done, value) => {
          if (settled) return;
          settled = true;
          if (timer !== null) clearTimeout(timer);
          if (onAbort !== null) signal.removeEventListener('abort', onAbort);
          done(value);
        };
        Promise.resolve()
          .then(call)
          .then(
            (value) => {
              if (!settled) {
                settle(resolve, value);
              } else if (typeof onLateSuccess === 'function') {
                promised(() => onLateSuccess(value)).catch(() => {});
              }
            },
            (err) => settle(reject, err),
          );
        timer = setTimeout(() => settle(reject, new Error(timeoutCode)), limitMs);
        if (signal) {
          if (signal.aborted) {
            settle(reject, voiceAsrError('CANCELLED'));
          } else {
            onAbort = () => settle(reject, voiceAsrError('CANCELLED'));
            signal.addEventListener('abort', onAbort, { once: true });
          }
        }
      });
    }

    function cancelVoiceAsrSession(sessionId) {
      return voiceAsrDeadline(
        () => invoke('voice_transcription_cancel', { sessionId }),
        VOICE_ASR_CANCEL_MS,
        'VOICE_TRANSCRIPTION_CANCEL_TIMEOUT',
      ).catch(() => {});
    }

    // The stages of one started clip; resolves with the result or rejects.
    async function runVoiceAsrJob(job) {
      const signal = job.signal;
      let sessionId = null;
      let cancelled = false;
      const cancelActive = () => {
        cancelled = true;
        if (sessionId !== null) invoke('voice_transcription_cancel', { sessionId }).catch(() => {});
      };
      if (signal) signal.addEventListener('abort', cancelActive, { once: true });
      const ensureActive = () => {
        if (cancelled || (signal && signal.aborted)) throw voiceAsrError('CANCELLED');
      };
      const bounded = (command, args, stage, stageMs, onLateSuccess) => {
        ensureActive();
        const remaining = VOICE_ASR_BUDGET_MS - (Date.now() - job.queuedAt);
        if (remaining <= 0) throw voiceAsrError('OPERATION_TIMEOUT');
        const timeoutCode =
          remaining <= stageMs ? 'VOICE_TRANSCRIPTION_OPERATION_TIMEOUT' : `VOICE_TRANSCRIPTION_${stage}_TIMEOUT`;
        return voiceAsrDeadline(
          () => {
            ensureActive();
            return invoke(command, args);
          },
          Math.min(remaining, stageMs),
          timeoutCode,
          signal,
          onLateSuccess,
        );
      };

      try {
        const status = await bounded('voice_transcription_status', {}, 'STATUS', VOICE_ASR_CALL_MS);
        if (
          status == null ||
          status.available !== true ||
          status.on_device !== true ||
          status.requires_microphone === true
        ) {
          throw voiceAsrError('ON_DEVICE_UNAVAILABLE');
        }

        // A session begun after this stage gave up is released at once.
        const releaseLate = (late) => {
          if (late != null && typeof late.session_id === 'string' && late.session_id !== '') {
            return cancelVoiceAsrSession(late.session_id);
          }
          return undefined;
        };
        const begun = await bounded('voice_transcription_begin', {}, 'BEGIN', VOICE_ASR_CALL_MS, releaseLate);
        if (begun == null || typeof begun.session_id !== 'string' || begun.session_id === '') {
          throw voiceAsrError('SESSION_INVALID');
        }
        sessionId = begun.session_id;

        for (let at = 0; at < job.size; at += VOICE_ASR_CHUNK_BYTES) {
          const piece = job.bytes.subarray(at, Math.min(at + VOICE_ASR_CHUNK_BYTES, job.size));
          await bounded(
            'voice_transcription_append',
            { sessionId, data: encodeVoiceAsrChunk(piece) },
            'APPEND',
            VOICE_ASR_CALL_MS,
          );
          ensureActive();
        }

        const answer = await bounded('voice_transcription_finish', { sessionId }, 'FINISH', VOICE_ASR_FINISH_MS);
        ensureActive();
        if (answer == null || answer.on_device !== true || typeof answer.text !== 'string') {
          throw voiceAsrError('NO_MATCH');
        }
        const text = answer.text.trim();
        if (text === '') throw voiceAsrError('NO_MATCH');
        const result = { text, onDevice: true };
        if (typeof answer.language === 'string' && answer.language.trim() !== '') {
          result.language = answer.language.trim();
        }
        return result;
      } finally {
        if (signal) signal.removeEventListener('abort', cancelActive);
        // After a finish the session is already gone and this answers null;
        // after a failure it releases the staged audio at once.
        if (sessionId !== null) await cancelVoiceAsrSession(sessionId);
      }
    }

    function dispatchVoiceAsr() {
      if (voiceAsrRunning || voiceAsrQueue.length === 0) return;
      voiceAsrRunning = true;
      const job = voiceAsrQueue.shift();
      job.started = true;
      const done = () => {
        job.bytes.fill(0);
        voiceAsrPendingBytes -= job.size;
        voiceAsrPendingRequests -= 1;
        voiceAsrRunning = false;
        dispatchVoiceAsr();
      };
      runVoiceAsrJob(job).then(
        (result) => {
          job.resolve(result);
          done();
        },
        (err) => {
          job.reject(err);
          done();
        },
      );
    }

    function transcribeVoice(input) {
      return new Promise((resolve, reject) => {
        const bytes = input == null ? undefined : input.bytes;
        if (!(bytes instanceof Uint8Array) || bytes.byteLength === 0 || bytes.byteLength > MAX_VOICE_ASR_BYTES) {
          throw voiceAsrError('SIZE_INVALID');
        }
        const given = input.signal;
        const signal = given != null && typeof given.addEventListener === 'function' ? given : null;
        if (signal && signal.aborted) throw voiceAsrError('CANCELLED');
        const size = bytes.byteLength;
        if (
          voiceAsrPendingRequests >= MAX_VOICE_ASR_QUEUE_COUNT ||
          voiceAsrPendingBytes + size > MAX_VOICE_ASR_QUEUE_BYTES
        ) {
          throw voiceAsrError('BUSY');
        }

        const job = {
          bytes: new Uint8Array(bytes), // the caller's array is not kept
          size,
          signal,
          queuedAt: Date.now(),
          started: false,
          resolve: null,
          reject: null,
        };
        voiceAsrPendingBytes += size;
        voiceAsrPendingRequests += 1;
        const cancelWhileQueued = () => {
          if (job.started) return;
          const at = voiceAsrQueue.indexOf(job);
          if (at >= 0) voiceAsrQueue.splice(at, 1);
          job.bytes.fill(0);
          voiceAsrPendingBytes -= size;
          voiceAsrPendingRequests -= 1;
          job.reject(voiceAsrError('CANCELLED'));
        };
        const stopListening = () => {
          if (signal) signal.removeEventListener('abort', cancelWhileQueued);
        };
        job.resolve = (value) => {
          stopListening();
          resolve(value);
        };
        job.reject = (err) => {
          stopListening();
          reject(err);
        };
        if (signal) signal.addEventListener('abort', cancelWhileQueued, { once: true });

        voiceAsrQueue.push(job);
        if (signal && signal.aborted) cancelWhileQueued();
        else dispatchVoiceAsr();
      });
    }

    window.__ovVoiceTranscription = {
      retryUnavailable: true,
      transcribe: transcribeVoice,
    };

