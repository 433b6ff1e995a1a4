// Voice transcription.
#include "src/lib/commands/bodies.h"
#include "src/voice_transcription/voice_transcription.h"

namespace ov::commands::body {
namespace {

using voice::VoiceTranscriptionState;

VoiceTranscriptionState& voice_state(Call& call) {
  return call.app.state<VoiceTranscriptionState>();
}

// Runs `body` on the state once the engine has been checked: at once after
// that, on the main thread in the callers' order before.
template <class Body>
void after_check(Call& call, shell::Responder responder, Body body) {
  VoiceTranscriptionState& s = voice_state(call);
  shell::App& app = call.app;
  voice::after_engine_check(
      s, app.tasks(), [&app](std::function<void()> work) { app.run_on_main(std::move(work)); },
      [&s, body, responder = std::move(responder)]() mutable {
        responder.answer(as_answer(body(s)));
      });
}

}  // namespace

void voice_transcription_status(Call& call, shell::Responder responder) {
  after_check(call, std::move(responder), voice::voice_transcription_status);
}

void voice_transcription_begin(Call& call, shell::Responder responder) {
  after_check(call, std::move(responder), voice::voice_transcription_begin);
}

Result<Json> voice_transcription_append(Call& call) {
  OV_TRY(auto session_id, call.args.text("sessionId"));
  OV_TRY(auto data, call.args.text("data"));
  return as_answer(voice::voice_transcription_append(voice_state(call), session_id, data));
}

void voice_transcription_finish(Call& call, shell::Responder responder) {
  auto session_id = call.args.text("sessionId");
  if (!session_id) return responder.reject(std::move(session_id).error());
  voice::voice_transcription_finish(
      voice_state(call), std::move(session_id).value(),
      [responder = std::move(responder)](auto answer) mutable {
        responder.answer(as_answer(std::move(answer)));
      },
      call.app.tasks());
}

Result<Json> voice_transcription_cancel(Call& call) {
  OV_TRY(auto session_id, call.args.text("sessionId"));
  return as_answer(voice::voice_transcription_cancel(voice_state(call), session_id));
}

}  // namespace ov::commands::body
