// The mix-down of sound too wide for ffmpeg's filters: decoded by ffmpeg into a FIFO, mixed to 7.1
// by a thread of ours as it arrives, written to a WAV file that ffmpeg then reads.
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

#include "base/fd_io.h"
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

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

JobContext job_within(const JobContext& job, float low, float high) {
  JobContext part = job;
  if (job.progress)
    part.progress = [progress = job.progress, low, high](float f) { progress(low + (high - low) * f); };
  return part;
}

std::string wide_mix_wav_header(std::uint32_t sample_rate, std::uint64_t data_bytes) {
  constexpr std::uint32_t kChannels = 8, kFrameBytes = kChannels * 4;
  const std::uint64_t riff_bytes = kWideMixHeaderBytes - 8 + data_bytes;
  const bool rf64 = riff_bytes > 0xffffffffu;
  std::string h;
  h += rf64 ? "RF64" : "RIFF";
  put_le(h, rf64 ? 0xffffffffu : riff_bytes, 4);
  h += "WAVE";
  h += rf64 ? "ds64" : "JUNK";
  put_le(h, 28, 4);
  put_le(h, rf64 ? riff_bytes : 0, 8);
  put_le(h, rf64 ? data_bytes : 0, 8);
  put_le(h, rf64 ? data_bytes / kFrameBytes : 0, 8);
  put_le(h, 0, 4);  // no table
  h += "fmt ";
  put_le(h, 40, 4);
  put_le(h, 0xfffe, 2);  // extensible
  put_le(h, kChannels, 2);
  put_le(h, sample_rate, 4);
  put_le(h, std::uint64_t{sample_rate} * kFrameBytes, 4);
  put_le(h, kFrameBytes, 2);
  put_le(h, 32, 2);
  put_le(h, 22, 2);
  put_le(h, 32, 2);
  put_le(h, 0x63f, 4);  // FL FR FC LFE BL BR SL SR
  // IEEE float: 00000003-0000-0010-8000-00aa00389b71
  h += std::string("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
  h += "data";
  put_le(h, rf64 ? 0xffffffffu : data_bytes, 4);
  return h;
}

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
  const fs::path mix_path = *folder / "mixed.wav";
  const std::uint32_t rate = sound.sample_rate ? sound.sample_rate : 48000;
  if (::mkfifo(fifo_path.c_str(), 0600) != 0)
    return cleanup_on_failure(fail(fmt::format("Could not write an intermediate file.\n{}", last_os_error_text())));
  // Read and write at once: the open never waits for the decoder, and no end of file comes before
  // the decoder has ended (that is told apart by `decoder_done`).
  FdCloser fifo{::open(fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
  FdCloser out{::open(mix_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (fifo.fd < 0 || out.fd < 0)
    return cleanup_on_failure(fail(fmt::format("Could not write an intermediate file.\n{}", last_os_error_text())));
  // The header's sizes are written once the samples are in.
  if (auto room = write_all(out.fd, wide_mix_wav_header(rate, 0).data(), kWideMixHeaderBytes); !room)
    return cleanup_on_failure(fail(fmt::format("Could not write an intermediate file.\n{}", room.error())));

  auto reader = std::make_shared<MixReader>();
  reader->fifo = fifo.fd;
  reader->out = out.fd;
  reader->channels = sound.channels;
  reader->format = std::string(sound.sample_fmt);
  auto thread = spawn_thread("quorla-av-mix", kDefaultStack, [reader] { reader->run(); });
  if (!thread) return cleanup_on_failure(fail(fmt::format("{}\n{}", failure, thread.error())));
  auto run = run_ffmpeg_lines({"-max_error_rate", "1", "-i", probed.path.string(), "-map", fmt::format("0:{}", sound.index), "-vn", "-sn", "-dn",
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
  struct stat st {};
  if (::fstat(out.fd, &st) != 0)
    return cleanup_on_failure(fail(fmt::format("Could not write an intermediate file.\n{}", last_os_error_text())));
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(st.st_size) - kWideMixHeaderBytes;
  const std::string header = wide_mix_wav_header(rate, data_bytes);
  if (::pwrite(out.fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
    return cleanup_on_failure(fail(fmt::format("Could not write an intermediate file.\n{}", last_os_error_text())));

  WideSoundMix mix;
  mix.folder = *folder;
  mix.file = mix_path;
  mix.info = probed.info;
  // The source's own codec and depth stay: what is written from the mix keeps them as it would.
  MediaStream m = sound;
  m.index = 0;
  m.channels = 8;
  m.channel_layout = "7.1";
  m.sample_rate = rate;
  mix.info.streams = {m};
  return mix;
}

}  // namespace quorla
