// The mix-down of sound too wide for ffmpeg's filters: decoded by ffmpeg into a FIFO, mixed to 7.1
// by a thread of ours as it arrives, written to a raw file that ffmpeg then encodes.
#include "av/wide_sound.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/thread.h"
#include "core/output.h"
#include "core/progress_lines.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

struct PackedFormat {
  std::string_view sample_fmt;  // as ffprobe names the decoder's samples
  std::string_view codec;       // the PCM encoder that takes them unconverted
  std::string_view raw;         // its raw muxer
  std::size_t bytes;
};
constexpr PackedFormat kPacked[] = {{"u8", "pcm_u8", "u8", 1},         {"s16", "pcm_s16le", "s16le", 2},
                                    {"s32", "pcm_s32le", "s32le", 4},  {"s64", "pcm_s64le", "s64le", 8},
                                    {"flt", "pcm_f32le", "f32le", 4},  {"dbl", "pcm_f64le", "f64le", 8}};

const PackedFormat* packed_format(std::string_view sample_fmt) {
  for (const auto& f : kPacked)
    if (f.sample_fmt == sample_fmt) return &f;
  return nullptr;
}

std::size_t sample_bytes(std::string_view format) {
  const PackedFormat* f = packed_format(format);
  return f ? f->bytes : 0;
}

template <class T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One sample of each kind as a value of full scale 1.
struct U8 {
  static double at(const unsigned char* p) { return (static_cast<double>(*p) - 128.0) / 128.0; }
};
struct S16 {
  static double at(const unsigned char* p) { return load<std::int16_t>(p) / 32768.0; }
};
struct S32 {
  static double at(const unsigned char* p) { return load<std::int32_t>(p) / 2147483648.0; }
};
struct S64 {
  static double at(const unsigned char* p) { return static_cast<double>(load<std::int64_t>(p)) / 9223372036854775808.0; }
};
struct F32 {
  static double at(const unsigned char* p) { return load<float>(p); }
};
struct F64 {
  static double at(const unsigned char* p) { return load<double>(p); }
};

constexpr std::array<std::size_t, 7> kFullRange = {0, 1, 2, 4, 5, 6, 7};

template <class Sample>
std::size_t mix_as(const unsigned char* data, std::size_t size, std::uint32_t channels, std::size_t bytes,
                   std::vector<float>& out) {
  std::array<double, 8> share{};
  for (std::uint32_t c = 0; c < channels; ++c) share[kFullRange[c % kFullRange.size()]] += 1;
  const std::size_t frame = bytes * channels;
  std::size_t used = 0;
  for (; used + frame <= size; used += frame) {
    std::array<double, 8> sum{};
    const unsigned char* p = data + used;
    for (std::uint32_t c = 0; c < channels; ++c, p += bytes) sum[kFullRange[c % kFullRange.size()]] += Sample::at(p);
    for (std::size_t k = 0; k < sum.size(); ++k) out.push_back(share[k] > 0 ? static_cast<float>(sum[k] / share[k]) : 0.0f);
  }
  return used;
}

Status write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(last_os_error_text());
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Reads the FIFO until the decoder has ended and the pipe is empty, mixing as it goes. A failed
// write stops the mixing, never the reading: the decoder must not block on a full pipe.
struct MixReader {
  int fifo = -1;
  int out = -1;
  std::uint32_t channels = 0;
  std::string format;
  std::atomic<bool> decoder_done{false};
  std::string write_error;

  void run() {
    std::vector<unsigned char> pending;
    std::vector<float> mixed;
    std::array<unsigned char, 1 << 16> buf{};
    while (true) {
      const ssize_t n = ::read(fifo, buf.data(), buf.size());
      if (n > 0) {
        if (!write_error.empty()) continue;
        pending.insert(pending.end(), buf.begin(), buf.begin() + n);
        mixed.clear();
        const std::size_t used = mix_frames_to_71(pending.data(), pending.size(), channels, format, mixed);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        if (auto wrote = write_all(out, mixed.data(), mixed.size() * sizeof(float)); !wrote) write_error = wrote.error();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Empty for now: done once the decoder has ended (everything it wrote has been read by then).
      if (decoder_done.load()) break;
      pollfd p{fifo, POLLIN, 0};
      ::poll(&p, 1, 50);
    }
  }
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::size_t mix_frames_to_71(const unsigned char* data, std::size_t size, std::uint32_t channels, std::string_view format,
                             std::vector<float>& out) {
  const std::size_t bytes = sample_bytes(format);
  if (bytes == 0 || channels == 0) return size;
  if (format == "u8") return mix_as<U8>(data, size, channels, bytes, out);
  if (format == "s16") return mix_as<S16>(data, size, channels, bytes, out);
  if (format == "s32") return mix_as<S32>(data, size, channels, bytes, out);
  if (format == "s64") return mix_as<S64>(data, size, channels, bytes, out);
  if (format == "flt") return mix_as<F32>(data, size, channels, bytes, out);
  return mix_as<F64>(data, size, channels, bytes, out);
}

Result<WideSoundMix> mix_wide_sound(const ProbedMedia& probed, const MediaStream& sound, std::string_view failure,
                                    float low, float high, const JobContext& job) {
  const PackedFormat* packed = packed_format(sound.sample_fmt);
  if (!packed)
    return fail(fmt::format("{}\nQuorla can mix down at most {} channels of this kind of sound", failure,
                            kFfmpegFilterChannels));
  auto folder = make_temp_folder();
  if (!folder) return folder.take_error();
  auto cleanup_on_failure = [&](Error e) -> Result<WideSoundMix> {
    remove_folder_quietly(*folder);
    return e;
  };
  const fs::path fifo_path = *folder / "decoded.pipe";
  const fs::path mix_path = *folder / "mixed.f32";
  if (::mkfifo(fifo_path.c_str(), 0600) != 0)
    return cleanup_on_failure(fail(fmt::format("Could not write an intermediate file.\n{}", last_os_error_text())));
  // Read and write at once: the open never waits for the decoder, and no end of file comes before
  // the decoder has ended (that is told apart by `decoder_done`).
  FdCloser fifo{::open(fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
  FdCloser out{::open(mix_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (fifo.fd < 0 || out.fd < 0)
    return cleanup_on_failure(fail(fmt::format("Could not write an intermediate file.\n{}", last_os_error_text())));

  auto reader = std::make_shared<MixReader>();
  reader->fifo = fifo.fd;
  reader->out = out.fd;
  reader->channels = sound.channels;
  reader->format = std::string(sound.sample_fmt);
  auto thread = spawn_thread("quorla-av-mix", kDefaultStack, [reader] { reader->run(); });
  if (!thread) return cleanup_on_failure(fail(fmt::format("{}\n{}", failure, thread.error())));
  auto run = run_ffmpeg_lines({"-i", probed.path.string(), "-map", fmt::format("0:{}", sound.index), "-vn", "-sn", "-dn",
                               "-c:a", std::string(packed->codec), "-f", std::string(packed->raw), "-y",
                               fifo_path.string()},
                              "error", out_time_progress(probed.info.duration, job.progress, low, high), job);
  reader->decoder_done.store(true);
  thread->join();
  if (!run) return cleanup_on_failure(run.take_error());
  if (!run->exit_code || *run->exit_code != 0)
    return cleanup_on_failure(fail(fmt::format("{}\n{}", failure, stderr_tail(*run))));
  if (!reader->write_error.empty())
    return cleanup_on_failure(fail(fmt::format("Could not write an intermediate file.\n{}", reader->write_error)));

  WideSoundMix mix;
  mix.folder = *folder;
  mix.file = mix_path;
  const std::uint32_t rate = sound.sample_rate ? sound.sample_rate : 48000;
  mix.input_args = {"-f", "f32le", "-sample_rate", std::to_string(rate), "-ch_layout", "7.1"};
  mix.info = probed.info;
  MediaStream m = sound;
  m.index = 0;
  m.channels = 8;
  m.channel_layout = "7.1";
  m.sample_fmt = "flt";
  m.codec_name = "pcm_f32le";
  m.bits_per_sample = 32;
  m.sample_rate = rate;
  mix.info.streams = {m};
  return mix;
}

}  // namespace quorla
