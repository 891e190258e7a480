// Step ids, photo keys and step files.
#include "image/ai/erase_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/file_io.h"

namespace quorla {

namespace {

// The array's closing NUL is a ninth byte, so the writer and the header check both pass 8 instead
// of sizeof.
constexpr char kMagic[] = "QUERASE2";
constexpr std::size_t kWriteBuffer = 1 << 20;

// Little-endian on any host: bytes 01 02 00 00 give 513. The caller must know that at + 3 lies
// inside the span.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
         std::uint32_t(bytes[at + 3]) << 24;
}

// The part of a header both readers test: magic, parent id, kind and size.
std::optional<StepHeader> header_of(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
  // The size test comes first so that the fixed offsets need no checks of their own: magic at 0,
  // parent at 8, kind at 24, width at 25, height at 29, patch count at 33.
  if (bytes.size() < kStepHeaderSize || std::memcmp(bytes.data(), kMagic, 8) != 0) return std::nullopt;
  std::string parent(reinterpret_cast<const char*>(bytes.data()) + 8, 16);
  if (!is_step_id(parent) || bytes[24] > 3) return std::nullopt;
  // Patches are placed by picture coordinates, so a step made for another picture size is of no
  // use here.
  if (read_u32(bytes, 25) != width || read_u32(bytes, 29) != height) return std::nullopt;
  return StepHeader{std::move(parent), bytes[24]};
}

}  // namespace

void Fnv1a::bytes(std::span<const std::uint8_t> data) {
  for (std::uint8_t b : data) byte(b);
}
void Fnv1a::text(std::string_view data) {
  for (char c : data) byte(static_cast<std::uint8_t>(c));
}
void Fnv1a::byte(std::uint8_t b) {
  // The xor has to come before the multiplication, which wraps modulo 2^64. Any change here alters
  // every key and id, and step files already on disk would no longer be found.
  value ^= b;
  value *= 0x100000001b3ull;
}
void Fnv1a::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Hashes the exact bit pattern, so 0.0 and -0.0 give different digests although they compare
// equal.
void Fnv1a::f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
std::string Fnv1a::hex() const { return fmt::format("{:016x}", value); }

void hash_file_identity(Fnv1a& digest, const std::filesystem::path& path) {
  digest.text(path.native());
  // 0xff never occurs in valid UTF-8, so it marks where the path ends and the numbers begin.
  digest.byte(0xff);
  struct stat st {};
  // A file that cannot be examined is no error: its digest then rests on the path alone.
  if (::stat(path.c_str(), &st) != 0) return;
  digest.u64(static_cast<std::uint64_t>(st.st_size));
  digest.byte(0xff);
  // Nanoseconds since 1970 as a 128-bit number (0 for earlier times), little-endian.
  unsigned __int128 ns = 0;
  if (st.st_mtim.tv_sec >= 0)
    ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u + static_cast<unsigned>(st.st_mtim.tv_nsec);
  digest.u64(static_cast<std::uint64_t>(ns));
  digest.u64(static_cast<std::uint64_t>(ns >> 64));
  digest.byte(0xff);
}

std::string photo_erase_key(const std::filesystem::path& photo, EraseModel model,
                            const std::optional<std::filesystem::path>& behind) {
  // A separate start value for each model keeps their chains apart, so a step computed by one is
  // not taken for the other's.
  Fnv1a digest{model == EraseModel::lama ? 0x401efc839a409e67ull : 0x0e419d17b0688b1dull};
  hash_file_identity(digest, photo);
  // A cut-out is keyed on both files, so a change to either one starts a new chain.
  if (behind) {
    digest.text("original");
    digest.byte(0xff);
    hash_file_identity(digest, *behind);
  }
  return digest.hex();
}

std::string erase_step_id(std::string_view previous, const EraseStep& step, std::string_view cutout_model) {
  Fnv1a digest;
  // Since the previous id goes in first, changing an early step changes the id of every step after
  // it.
  digest.text(previous);
  digest.byte(0xff);
  digest.byte(static_cast<std::uint8_t>(step.kind));
  digest.byte(0xff);
  // Only this kind is tied to the background remover: another model file name gives new ids to
  // cutout steps and to the steps that follow them.
  if (step.kind == EraseKind::cutout) {
    digest.text(cutout_model);
    digest.byte(0xff);
  }
  for (const EraseStroke& stroke : step.strokes) {
    digest.f64(stroke.radius);
    digest.byte(0xff);
    for (const StrokePoint& p : stroke.points) {
      digest.f64(p.x);
      digest.f64(p.y);
    }
    digest.byte(0xff);
  }
  return digest.hex();
}

// Accepts just what Fnv1a::hex() prints, so upper-case digits fail. header_of() relies on it to
// refuse a damaged parent.
bool is_step_id(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string step_file_name(std::uint64_t index, std::string_view id) { return fmt::format("erase-{}-{}.bin", index, id); }

Status write_erase_step_file(const std::filesystem::path& path, std::string_view parent, std::uint8_t kind,
                             std::uint32_t width, std::uint32_t height, const std::vector<ErasePatch>& patches) {
  // The data goes to a sibling file with the extension "part" and is renamed at the end, so a
  // reader of the final name finds a complete file or none of this one.
  std::filesystem::path part = path;
  part.replace_extension("part");
  // Takes the error by value because unlink may overwrite errno before the message is built.
  const auto failed = [&](int error) {
    ::unlink(part.c_str());
    return fail(fmt::format("Could not keep the erase step.\n{}", std::strerror(error)));
  };
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return failed(errno);
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kWriteBuffer);
  int error = 0;
  // A write may take fewer bytes than asked, hence the loop. The first error sticks: later put and
  // flush calls write nothing, so one test after the last flush covers them all.
  const auto flush = [&] {
    std::size_t done = 0;
    while (done < buffer.size() && error == 0) {
      const ssize_t n = ::write(fd.get(), buffer.data() + done, buffer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 would repeat forever without progress, so it counts as an I/O error.
      if (n <= 0) error = n < 0 ? errno : EIO;
      else done += static_cast<std::size_t>(n);
    }
    buffer.clear();
  };
  const auto put = [&](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Data larger than the buffer goes through in slices; flushing as soon as the buffer is full
    // leaves room for the next round.
    while (size > 0 && error == 0) {
      const std::size_t room = kWriteBuffer - buffer.size();
      const std::size_t take = std::min(room, size);
      buffer.insert(buffer.end(), bytes, bytes + take);
      bytes += take;
      size -= take;
      if (buffer.size() == kWriteBuffer) flush();
    }
  };
  const auto put_u32 = [&](std::uint64_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    put(b, 4);
  };
  // The order must match header_of(): 8 + 16 + 1 + 4 + 4 + 4 = 37 bytes, kStepHeaderSize. No
  // length is stored for the parent, so it must be a 16-character id.
  put(kMagic, 8);
  put(parent.data(), parent.size());
  put(&kind, 1);
  put_u32(width);
  put_u32(height);
  put_u32(patches.size());
  for (const ErasePatch& p : patches) {
    put_u32(p.left);
    put_u32(p.top);
    put_u32(p.width);
    put_u32(p.height);
    const auto bands = static_cast<std::uint8_t>(p.bands);
    put(&bands, 1);
    put(p.pixels.data(), p.width * p.height * p.bands);
  }
  flush();
  if (error != 0) return failed(error);
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return failed(errno);
  // close can still report a write error, so it is called by hand; release() keeps UniqueFd from
  // closing the descriptor a second time.
  if (::close(fd.release()) != 0) return failed(errno);
  if (::rename(part.c_str(), path.c_str()) != 0) return failed(errno);
  return {};
}

std::optional<StepFile> parse_erase_step_file(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                              std::uint32_t height) {
  auto header = header_of(bytes, width, height);
  if (!header) return std::nullopt;
  // The count is read from the file, so it is capped and only up to 4 patches are reserved ahead.
  // Patches beyond the cap stay unread and fail the final length test.
  const std::uint32_t count = std::min(read_u32(bytes, 33), kMaxStepPatches);
  StepFile file{std::move(header->parent), header->kind, {}};
  file.patches.reserve(std::min<std::uint32_t>(count, 4));
  std::size_t at = kStepHeaderSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A patch header is four 32-bit numbers and the band byte, 17 bytes. The position never passes
    // the end, so the subtraction cannot wrap.
    if (bytes.size() - at < 17) return std::nullopt;
    ErasePatch p;
    p.left = read_u32(bytes, at);
    p.top = read_u32(bytes, at + 4);
    p.width = read_u32(bytes, at + 8);
    p.height = read_u32(bytes, at + 12);
    p.bands = bytes[at + 16];
    at += 17;
    if (p.bands != 3 && p.bands != 4) return std::nullopt;
    if (p.left + p.width > width || p.top + p.height > height) return std::nullopt;
    // Two 32-bit sides times 4 bands can need 66 bits, so the product is formed in 128 before the
    // comparison. A 10 x 20 patch of 3 bands needs 600 bytes.
    const unsigned __int128 wide = static_cast<unsigned __int128>(p.width) * p.height * p.bands;
    if (wide > bytes.size() - at) return std::nullopt;
    const auto size = static_cast<std::size_t>(wide);
    p.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    file.patches.push_back(std::move(p));
  }
  if (at != bytes.size()) return std::nullopt;
  return file;
}

std::optional<StepFile> read_erase_step_file(const std::filesystem::path& path, std::uint32_t width,
                                             std::uint32_t height) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // More than any step makes: the patch headers, eight whole pictures of RGBA and room for every
  // patch to hold 16 RGBA pixels of its own.
  const std::uint64_t budget = kStepHeaderSize + static_cast<std::uint64_t>(kMaxStepPatches) * (17 + 64) +
                               32ull * width * height;
  // Tested before the buffer is allocated. For a 1000 x 1000 picture the limit is 37 + 810000 +
  // 32000000 = 32810037 bytes.
  if (ec || size > budget) return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return std::nullopt;
  // Refuses a file that grew after its size was taken; one that shrank already failed the read.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return parse_erase_step_file(bytes, width, height);
}

std::optional<StepHeader> parse_step_header(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                            std::uint32_t height) {
  return header_of(bytes.first(std::min(bytes.size(), kStepHeaderSize)), width, height);
}

// The patches are not looked at, so a file that passes here may still be refused by
// read_erase_step_file().
std::optional<StepHeader> read_step_header(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  std::ifstream in(path, std::ios::binary);
  std::uint8_t bytes[kStepHeaderSize];
  if (!in || !in.read(reinterpret_cast<char*>(bytes), kStepHeaderSize)) return std::nullopt;
  return parse_step_header(bytes, width, height);
}

}  // namespace quorla
