// Gzip decompression over zlib.
#include "data/gzip_stream.h"

#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

namespace quorla {

// Inflates gzip data from a byte reader, refilling one input buffer whenever zlib has used it up.
// read() loops until the output is full or the stream finishes, and steps from one member to the
// next through the member_ended flag. An error is stored and returned again by later reads. zlib
// keeps pointers into this struct, so it must not move in memory, which holding it by unique_ptr
// ensures. The name and time are filled in by inflate, so they appear only after reading has
// begun.
struct GzipReader::State {
  ByteReader& source;
  z_stream z{};
  gz_header header{};
  std::vector<std::uint8_t> in = std::vector<std::uint8_t>(32768);
  // One byte more than zlib may fill: it does not terminate a name that reaches name_max, and the
  // last byte stays zero.
  std::vector<unsigned char> name = std::vector<unsigned char>(4097);
  bool member_ended = false;  // the last member ended; more members may follow
  bool source_ended = false;
  bool finished = false;
  bool first_member = true;
  std::optional<std::string> error;

  explicit State(ByteReader& s) : source(s) {
    // Adding 16 makes zlib expect a gzip wrapper, and MAX_WBITS allows the largest window.
    inflateInit2(&z, 16 + MAX_WBITS);
    header.name = name.data();
    header.name_max = static_cast<uInt>(name.size() - 1);
    inflateGetHeader(&z, &header);
  }
  ~State() { inflateEnd(&z); }

  Status fill() {
    auto n = source.read(in);
    if (!n) return n.take_error();
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(*n);
    if (*n == 0) source_ended = true;
    return {};
  }
};

GzipReader::GzipReader(ByteReader& source) : s_(std::make_unique<State>(source)) {}
// Defined here because unique_ptr needs the complete State to delete it.
GzipReader::~GzipReader() = default;

bool GzipReader::header_read() const { return s_->header.done == 1; }

std::optional<std::string> GzipReader::stored_name() const {
  // zlib sets the name pointer to null when the header stores no name.
  if (s_->header.done != 1 || !s_->header.name) return std::nullopt;
  const char* n = reinterpret_cast<const char*>(s_->name.data());
  return std::string(n, ::strnlen(n, s_->name.size() - 1));
}

std::uint32_t GzipReader::stored_time() const { return s_->header.done == 1 ? static_cast<std::uint32_t>(s_->header.time) : 0; }

Result<std::size_t> GzipReader::read(std::span<std::uint8_t> out) {
  State& s = *s_;
  if (s.error) return fail(*s.error);
  if (s.finished || out.empty()) return std::size_t{0};
  s.z.next_out = out.data();
  s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
  while (s.z.avail_out > 0 && !s.finished) {
    if (s.member_ended) {
      // Another member may follow the one that ended; anything else there ends the stream.
      if (s.z.avail_in == 0 && !s.source_ended) {
        // Keeping the failure in s.error makes later reads report it too instead of resuming.
        if (auto f = s.fill(); !f) return fail(*(s.error = f.error()));
      }
      // 0x1F is the first byte of a gzip member, so zero padding after the last one ends the
      // stream quietly.
      if (s.z.avail_in == 0 || s.z.next_in[0] != 0x1F) {
        s.finished = true;
        break;
      }
      // The reset drops the header pointer, so the first member's name and time stay as read.
      inflateReset(&s.z);
      s.member_ended = false;
      continue;
    }
    if (s.z.avail_in == 0 && !s.source_ended) {
      if (auto f = s.fill(); !f) return fail(*(s.error = f.error()));
    }
    // The source ended before the member did, so the data is truncated; an empty source ends up
    // here as well.
    if (s.z.avail_in == 0 && s.source_ended) {
      s.error = "unexpected end of file";
      return fail(*s.error);
    }
    int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      s.member_ended = true;
      s.first_member = false;
      continue;
    }
    // Z_BUF_ERROR only means that no progress was possible this time, and the loop carries on with
    // more input.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      s.error = fmt::format("corrupt deflate stream ({})", s.z.msg ? s.z.msg : "zlib error");
      return fail(*s.error);
    }
  }
  return out.size() - s.z.avail_out;
}

}  // namespace quorla
