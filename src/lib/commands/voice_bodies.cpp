// Voice transcription.
#include "src/lib/commands/bodies.h"
#include "src/voice_transcription/voice_transcription.h"

namespace ov::commands::body {
namespace {

using voice::VoiceTranscriptionState;

VoiceTranscriptionState& state(Call& call) { return call.app.state<VoiceTranscriptionState>(); }

}  // namespace

Result<Json> voice_transcription_status(Call& call) {
  return as_answer(voice::voice_transcription_status(state(call)));
}

Result<Json> voice_transcription_begin(Call& call) {
  return as_answer(voice::voice_transcription_begin(state(call)));
}

Result<Json> voice_transcription_append(Call& call) {
  OV_TRY(auto session_id, call.args.text("sessionId"));
  OV_TRY(auto data, call.args.text("data"));
  return as_answer(voice::voice_transcription_append(state(call), session_id, data));
}

void voice_transcription_finish(Call& call, shell::Responder responder) {
  auto session_id = call.args.text("sessionId");
  if (!session_id) return responder.reject(std::move(session_id).error());
  voice::voice_transcription_finish(
      state(call), std::move(session_id).value(),
      [responder = std::move(responder)](auto answer) mutable {
        responder.answer(as_answer(std::move(answer)));
      },
      call.app.tasks());
}

Result<Json> voice_transcription_cancel(Call& call) {
  OV_TRY(auto session_id, call.args.text("sessionId"));
  return as_answer(voice::voice_transcription_cancel(state(call), session_id));
}

}  // namespace ov::commands::body
