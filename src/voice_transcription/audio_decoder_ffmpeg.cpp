// The audio decoder module: FFmpeg behind the decode contract of
// audio_decoder.h. Built as a shared module and loaded on the first decode.
#include "src/voice_transcription/audio_decoder_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "speech/speech.h"
#include "src/voice_transcription/error_codes.h"

namespace ov::voice {
namespace {

constexpr int kStreamBufferSize = 64 * 1024;
constexpr int kMinRate = 8'000;
constexpr int kMaxRate = 192'000;
constexpr int kMaxChannels = 8;

// libavformat's names of the container readers we accept.
constexpr std::string_view kContainerAllowlist[] = {
    "mov,mp4,m4a,3gp,3g2,mj2",  // ISO base media
    "matroska,webm",
    "ogg",
    "wav",
    "aiff",
    "caf",
    "flac",
    "mp3",  // MPEG audio
    "aac",  // ADTS
};
constexpr char kContainerWhitelistOption[] =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,ogg,wav,aiff,caf,flac,mp3,aac";

bool container_allowed(const AVInputFormat* format) {
  if (format == nullptr || format->name == nullptr) return false;
  return std::find(std::begin(kContainerAllowlist), std::end(kContainerAllowlist),
                   std::string_view(format->name)) != std::end(kContainerAllowlist);
}

constexpr AVCodecID kCodecAllowlist[] = {
    AV_CODEC_ID_AAC,           AV_CODEC_ID_MP1,          AV_CODEC_ID_MP2,
    AV_CODEC_ID_MP3,           AV_CODEC_ID_VORBIS,       AV_CODEC_ID_FLAC,
    AV_CODEC_ID_ALAC,          AV_CODEC_ID_PCM_S8,       AV_CODEC_ID_PCM_U8,
    AV_CODEC_ID_PCM_S16LE,     AV_CODEC_ID_PCM_S16BE,    AV_CODEC_ID_PCM_U16LE,
    AV_CODEC_ID_PCM_U16BE,     AV_CODEC_ID_PCM_S24LE,    AV_CODEC_ID_PCM_S24BE,
    AV_CODEC_ID_PCM_U24LE,     AV_CODEC_ID_PCM_U24BE,    AV_CODEC_ID_PCM_S32LE,
    AV_CODEC_ID_PCM_S32BE,     AV_CODEC_ID_PCM_U32LE,    AV_CODEC_ID_PCM_U32BE,
    AV_CODEC_ID_PCM_F32LE,     AV_CODEC_ID_PCM_F32BE,    AV_CODEC_ID_PCM_F64LE,
    AV_CODEC_ID_PCM_F64BE,     AV_CODEC_ID_PCM_ALAW,     AV_CODEC_ID_PCM_MULAW,
    AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_ADPCM_IMA_QT, AV_CODEC_ID_ADPCM_MS,
};

bool codec_id_allowed(AVCodecID id) {
  return std::find(std::begin(kCodecAllowlist), std::end(kCodecAllowlist), id) !=
         std::end(kCodecAllowlist);
}

bool codec_allowed(const AVCodecParameters& par) {
  if (!codec_id_allowed(par.codec_id)) return false;
  // AAC: low complexity only (plain LC streams often report no profile).
  return par.codec_id != AV_CODEC_ID_AAC || par.profile == FF_PROFILE_AAC_LOW ||
         par.profile == FF_PROFILE_UNKNOWN;
}

// The names of every decoder of an allowed codec, for libavformat's own use of
// decoders while it learns the tracks' parameters.
const std::string& decoder_whitelist_option() {
  static const std::string names = [] {
    std::string out;
    void* it = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&it)) {
      if (!av_codec_is_decoder(codec) || !codec_id_allowed(codec->id)) continue;
      if (!out.empty()) out += ',';
      out += codec->name;
    }
    return out;
  }();
  return names;
}

// FFmpeg's own log lines would only describe private clips; keep them out of
// the standard error stream.
void quiet_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// ---- the clip as a seekable byte stream -------------------------------------

struct MemorySource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
};

int memory_read(void* opaque, std::uint8_t* buf, int buf_size) {
  auto* src = static_cast<MemorySource*>(opaque);
  if (buf_size <= 0) return 0;
  if (src->pos >= src->size) return AVERROR_EOF;
  std::size_t n = std::min(static_cast<std::size_t>(buf_size), src->size - src->pos);
  std::memcpy(buf, src->data + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

std::int64_t memory_seek(void* opaque, std::int64_t offset, int whence) {
  auto* src = static_cast<MemorySource*>(opaque);
  const auto size = static_cast<std::int64_t>(src->size);
  if (whence & AVSEEK_SIZE) return size;
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<std::int64_t>(src->pos);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if ((offset > 0 && base > size - offset) || base + offset < 0) return AVERROR(EINVAL);
  const std::int64_t target = base + offset;
  if (target > size) return AVERROR(EINVAL);
  src->pos = static_cast<std::size_t>(target);
  return target;
}

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    if (io == nullptr) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* fc) const { avformat_close_input(&fc); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* cc) const { avcodec_free_context(&cc); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct ResamplerDeleter {
  void operator()(asr_resampler* r) const { asr_resampler_free(r); }
};
struct DictDeleter {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using IoPtr = std::unique_ptr<AVIOContext, IoDeleter>;
using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using ResamplerPtr = std::unique_ptr<asr_resampler, ResamplerDeleter>;

// A decoder for the stream's codec parameters, or null when none can be made.
CodecPtr make_decoder(const AVStream& stream) {
  const AVCodecParameters& par = *stream.codecpar;
  if (!codec_allowed(par)) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(par.codec_id);
  if (codec == nullptr) return nullptr;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return nullptr;
  if (avcodec_parameters_to_context(ctx.get(), &par) < 0) return nullptr;
  ctx->pkt_timebase = stream.time_base;
  ctx->thread_count = 1;
  // Keep every decoded sample: no trimming of encoder delay or padding.
  ctx->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

bool track_usable(const AVStream& stream) {
  const AVCodecParameters& par = *stream.codecpar;
  if (par.codec_type != AVMEDIA_TYPE_AUDIO || par.codec_id == AV_CODEC_ID_NONE) return false;
  if (par.sample_rate <= 0 || par.ch_layout.nb_channels <= 0) return false;
  return make_decoder(stream) != nullptr;
}

// Decoded frames to resampled 16 kHz mono, one frame at a time.
class FrameSink {
 public:
  explicit FrameSink(std::size_t reserve_hint) {
    out_.reserve(std::min(reserve_hint, kMaxDecodedSamples));
  }

  // Adds one decoded frame; nullopt on success, else the error code.
  std::optional<const char*> add(const AVFrame& frame) {
    const int rate = frame.sample_rate;
    const int channels = frame.ch_layout.nb_channels;
    if (rate < kMinRate || rate > kMaxRate || channels < 1 || channels > kMaxChannels) {
      return kPcmInvalid;
    }
    if (!resampler_) {
      resampler_.reset(asr_resampler_create(rate, channels));
      if (!resampler_) return kPcmInvalid;
      rate_ = rate;
      channels_ = channels;
    } else if (rate != rate_ || channels != channels_) {
      return kAudioReset;
    }

    const float* interleaved = nullptr;
    if (auto code = to_interleaved_float(frame, &interleaved)) return code;
    const std::size_t samples = static_cast<std::size_t>(std::max(frame.nb_samples, 0)) *
                                static_cast<std::size_t>(channels);
    if (samples == 0 || samples % static_cast<std::size_t>(channels) != 0) return kPcmInvalid;
    const std::size_t frames = samples / static_cast<std::size_t>(channels);
    if (frames > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return kPcmTooLong;
    }
    const std::int32_t bound =
        asr_resampler_max_output(resampler_.get(), static_cast<std::int32_t>(frames));
    if (bound <= 0) return kPcmTooLong;
    const std::size_t old_size = out_.size();
    if (old_size + static_cast<std::size_t>(bound) > kMaxDecodedSamples) return kPcmTooLong;

    grow_to(old_size + static_cast<std::size_t>(bound));
    std::int32_t written = 0;
    const std::int32_t rc =
        asr_resampler_process(resampler_.get(), interleaved, static_cast<std::int32_t>(frames),
                              out_.data() + old_size, bound, &written);
    if (rc != 0 || written < 0 || written > bound) {
      out_.resize(old_size);
      return kPcmInvalid;
    }
    out_.resize(old_size + static_cast<std::size_t>(written));
    return std::nullopt;
  }

  std::vector<float> take() && { return std::move(out_); }
  bool empty() const { return out_.empty(); }

 private:
  // Sizes the output without letting the vector's doubling pass the limit.
  void grow_to(std::size_t size) {
    if (size > out_.capacity()) {
      out_.reserve(std::min(std::max(size, out_.capacity() * 2), kMaxDecodedSamples));
    }
    out_.resize(size);
  }

  std::optional<const char*> to_interleaved_float(const AVFrame& frame, const float** data) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    if (format == AV_SAMPLE_FMT_FLT || (format == AV_SAMPLE_FMT_FLTP && channels_ == 1)) {
      *data = reinterpret_cast<const float*>(frame.extended_data[0]);
      return std::nullopt;
    }
    if (!swr_ || swr_format_ != format) {
      // Same layout and rate on both sides: only the sample format changes.
      AVChannelLayout layout{};
      if (av_channel_layout_copy(&layout, &frame.ch_layout) < 0) return kPcmInvalid;
      SwrContext* raw = nullptr;
      const int rc = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, frame.sample_rate,
                                         &layout, format, frame.sample_rate, 0, nullptr);
      av_channel_layout_uninit(&layout);
      swr_.reset(raw);
      if (rc < 0) return kPcmInvalid;
      if (swr_init(swr_.get()) < 0) {
        swr_.reset();
        return kPcmInvalid;
      }
      swr_format_ = format;
    }
    const std::size_t needed = static_cast<std::size_t>(std::max(frame.nb_samples, 0)) *
                               static_cast<std::size_t>(channels_);
    if (scratch_.size() < needed) scratch_.resize(needed);
    auto* out = reinterpret_cast<std::uint8_t*>(scratch_.data());
    const int converted =
        swr_convert(swr_.get(), &out, frame.nb_samples,
                    const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted != frame.nb_samples) return kPcmInvalid;
    *data = scratch_.data();
    return std::nullopt;
  }

  ResamplerPtr resampler_;
  int rate_ = 0;
  int channels_ = 0;
  SwrPtr swr_;
  AVSampleFormat swr_format_ = AV_SAMPLE_FMT_NONE;
  std::vector<float> scratch_;
  std::vector<float> out_;
};

bool asks_for_reset(const AVPacket& packet) {
  for (int i = 0; i < packet.side_data_elems; ++i) {
    const AVPacketSideDataType type = packet.side_data[i].type;
    if (type == AV_PKT_DATA_NEW_EXTRADATA || type == AV_PKT_DATA_PARAM_CHANGE) return true;
  }
  return false;
}

bool cancelled(const DecodeOptions& options) {
  return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

// An estimate of the clip's 16 kHz length from the container, for the first
// reservation of the output.
std::size_t expected_samples(const AVFormatContext& fc, const AVStream& stream) {
  double seconds = 0;
  if (stream.duration > 0 && stream.time_base.den > 0) {
    seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  } else if (fc.duration > 0) {
    seconds = static_cast<double>(fc.duration) / AV_TIME_BASE;
  }
  if (!(seconds > 0) || seconds > 1'000) return 0;
  return static_cast<std::size_t>(seconds * 16'000) + 4'096;
}

Result<std::vector<float>> ffmpeg_decode_to_16k_mono(std::span<const std::uint8_t> clip,
                                                     const DecodeOptions& options) {
  quiet_ffmpeg_log();

  // The byte stream over the clip, with a 64 KiB buffer.
  MemorySource source{clip.data(), clip.size(), 0};
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kStreamBufferSize));
  if (buffer == nullptr) return fail(kAudioFormatUnsupported);
  IoPtr io(
      avio_alloc_context(buffer, kStreamBufferSize, 0, &source, memory_read, nullptr, memory_seek));
  if (!io) {
    av_free(buffer);
    return fail(kAudioFormatUnsupported);
  }

  // Probe without a format hint; only an allowlisted reader may open it.
  const AVInputFormat* format = nullptr;
  if (av_probe_input_buffer2(io.get(), &format, nullptr, nullptr, 0, 0) < 0 ||
      !container_allowed(format)) {
    return fail(kAudioFormatUnsupported);
  }
  AVFormatContext* raw_fc = avformat_alloc_context();
  if (raw_fc == nullptr) return fail(kAudioFormatUnsupported);
  raw_fc->pb = io.get();
  raw_fc->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* raw_opts = nullptr;
  av_dict_set(&raw_opts, "format_whitelist", kContainerWhitelistOption, 0);
  av_dict_set(&raw_opts, "codec_whitelist", decoder_whitelist_option().c_str(), 0);
  const int opened = avformat_open_input(&raw_fc, nullptr, format, &raw_opts);
  std::unique_ptr<AVDictionary, DictDeleter> opts(raw_opts);
  if (opened < 0) return fail(kAudioFormatUnsupported);  // raw_fc was freed
  FormatPtr fc(raw_fc);
  // Readers that learn a track's rate and channels only from its first
  // packets (ADTS, for one) need this before the tracks can be judged.
  avformat_find_stream_info(fc.get(), nullptr);

  // The first usable track, in the reader's order.
  const AVStream* chosen = nullptr;
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    if (track_usable(*fc->streams[i])) {
      chosen = fc->streams[i];
      break;
    }
  }
  if (chosen == nullptr) return fail(kAudioTrackMissing);
  CodecPtr decoder = make_decoder(*chosen);
  if (!decoder) return fail(kAudioFormatUnsupported);
  const int track = chosen->index;
  if (cancelled(options)) return fail(kCancelled);

  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return fail(kAudioCorrupt);
  FrameSink sink(expected_samples(*fc, *chosen));

  // Takes every frame the decoder has ready; nullopt when all went in.
  auto drain = [&]() -> std::optional<const char*> {
    for (;;) {
      const int rc = avcodec_receive_frame(decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      if (rc < 0) return kAudioCorrupt;
      auto code = sink.add(*frame);
      av_frame_unref(frame.get());
      if (code) return code;
    }
  };

  std::size_t packet_index = 0;
  for (;;) {
    const int rc = av_read_frame(fc.get(), packet.get());
    if (rc == AVERROR_EOF || (rc < 0 && avio_feof(fc->pb))) break;  // end of the clip
    if (rc < 0) return fail(kAudioCorrupt);
    if (packet->stream_index != track) {
      av_packet_unref(packet.get());
      if (cancelled(options)) return fail(kCancelled);
      continue;
    }
    if (asks_for_reset(*packet)) return fail(kAudioReset);
    const int sent = avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) return fail(kAudioCorrupt);
    if (auto code = drain()) return fail(*code);
    if (options.on_packet) options.on_packet(packet_index);
    ++packet_index;
    if (cancelled(options)) return fail(kCancelled);
  }
  // Whatever the decoder still holds at the end of the clip.
  if (avcodec_send_packet(decoder.get(), nullptr) == 0) {
    if (auto code = drain()) return fail(*code);
  }

  if (sink.empty()) return fail(kNoMatch);
  return std::move(sink).take();
}

}  // namespace
}  // namespace ov::voice

extern "C" __attribute__((visibility("default"))) ov::voice::DecodeFunction ov_audio_decoder_entry(
    std::uint32_t abi) {
  return abi == ov::voice::kAudioDecoderAbi ? &ov::voice::ffmpeg_decode_to_16k_mono : nullptr;
}
