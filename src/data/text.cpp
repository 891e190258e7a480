// Text decoding and name cleaning for the data conversions.
#include "data/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "base/path_text.h"
#include "base/os_error.h"

namespace quorla {
namespace {

// Turns bytes of unknown encoding into UTF-8, and rewrites UTF-8 names so that forbidden
// characters become underscores. A file is read whole, then decode_text_bytes picks one decoder by
// validity and byte order mark; no encoding is reported as an error, only failures to open or read
// are. The helpers that walk characters share next_char, which steps over a malformed sequence as
// U+FFFD, and the decoders build their output with append_char_utf8. Nothing is kept between
// calls, so they can be made in any order.
constexpr char32_t kReplacementCodePoint = 0xFFFD;

// windows-1252 as the WHATWG Encoding Standard has it for 0x80..0x9F; the five unassigned bytes
// keep their own numbers. 0xA0..0xFF are Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Index of the first byte of 0x80 or more, or size.
std::size_t ascii_run(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  // Eight bytes at a time: the mask keeps the top bit of each byte, so a nonzero result means one
  // of them is not ASCII. The loop stops at the start of that word, and the byte loop below finds
  // the exact place and also handles a tail shorter than eight.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

bool valid_utf8_fast(std::string_view s) {
  std::size_t at = ascii_run(s);
  if (at == s.size()) return true;
  // Check the rest in pieces that start on an ASCII byte or a lead byte.
  while (at < s.size()) {
    std::size_t end = std::min(s.size(), at + 65536);
    // Do not cut a sequence: move the end past continuation bytes.
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    if (!is_valid_utf8(s.substr(at, end - at))) return false;
    at = end;
  }
  return true;
}

std::string decode_utf16(std::string_view b, bool little) {
  std::string out;
  // Room for the worst case of whole units: two bytes become at most three in UTF-8, and a
  // surrogate pair's four stay four.
  out.reserve(b.size() * 3 / 2);
  std::size_t i = 0;
  auto unit = [&](std::size_t k) -> char16_t {
    auto lo = static_cast<unsigned char>(b[k]), hi = static_cast<unsigned char>(b[k + 1]);
    return little ? static_cast<char16_t>(lo | hi << 8) : static_cast<char16_t>(hi | lo << 8);
  };
  while (i + 1 < b.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < b.size()) {
        char16_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600.
          append_char_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      // Only the high half has been consumed here, so the unit after it is decoded on its own in
      // the next round and is not lost.
      append_char_utf8(out, kReplacementCodePoint);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_char_utf8(out, kReplacementCodePoint);
    } else {
      append_char_utf8(out, u);
    }
  }
  if (i < b.size()) append_char_utf8(out, kReplacementCodePoint);  // a final odd byte
  return out;
}

std::string decode_cp1252(std::string_view b) {
  std::string out;
  out.reserve(b.size() + b.size() / 4);
  for (char ch : b) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) out.push_back(ch);
    else if (c < 0xA0) append_char_utf8(out, kCp1252High[c - 0x80]);
    else append_char_utf8(out, c);
  }
  return out;
}

template <class Pred>
std::string replace_chars(std::string_view text, Pred replaced) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t from = at;
    char32_t c = next_char(text, at);
    if (replaced(c)) out.push_back('_');
    else out.append(text.substr(from, at - from));
  }
  return out;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string utf16_to_utf8(std::u16string_view w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_char_utf8(out, c);
  }
  return out;
}

// Code points above 0xFFFF split into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
// upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = next_char(text, at);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// The order of the tests matters. Windows-1252 accepts every byte, so it has to come last. UTF-16
// is recognized only by its mark, whose bytes FF and FE never occur in valid UTF-8, so the first
// test cannot claim such text. A UTF-8 mark on text that failed validation still selects UTF-8,
// with the damage replaced.
std::string decode_text_bytes(std::string bytes) {
  if (valid_utf8_fast(bytes)) {
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    return bytes;
  }
  std::string_view b = bytes;
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return lossy_utf8(b.substr(3));
  if (b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE") return decode_utf16(b.substr(2), true);
  if (b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF") return decode_utf16(b.substr(2), false);
  return decode_cp1252(b);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto failure = [&](int e) {
    return fail(fmt::format("This file could not be read.\n{}: {}", lossy_utf8(path.native()), os_error_text(e)));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  struct stat st {};
  std::string bytes;
  // The size is only a hint for the reservation: the loop reads until read returns 0, so a file
  // that grows or shrinks meanwhile, or a pipe, is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    // Read straight into the string's spare room when there is some (the common case: a regular
    // file whose size was known), else through the chunk.
    if (bytes.capacity() - bytes.size() >= sizeof chunk / 4) {
      std::size_t old = bytes.size();
      std::size_t room = bytes.capacity() - old;
      // The string must be resized before read may write into its spare room; it is cut back to
      // the bytes really received on every path, including errors and EINTR.
      bytes.resize(old + room);
      ssize_t n = ::read(fd, bytes.data() + old, room);
      if (n < 0) {
        bytes.resize(old);
        if (errno == EINTR) continue;
        // Saved first because close may change errno.
        int e = errno;
        ::close(fd);
        return failure(e);
      }
      bytes.resize(old + static_cast<std::size_t>(n));
      if (n == 0) break;
      continue;
    }
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return failure(e);
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return decode_text_bytes(std::move(bytes));
}

// Works on bytes, not characters: the length stays the same, and a two-byte UTF-8 letter becomes
// two underscores.
std::string ascii_name_from_bytes(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out)
    if (static_cast<unsigned char>(c) >= 0x80) c = '_';
  return out;
}

std::string clean_sheet_name(std::string_view text) {
  return replace_chars(text, [](char32_t c) {
    return is_control(c) || c == '[' || c == ']' || c == ':' || c == '*' || c == '?' || c == '/' || c == '\\';
  });
}

std::string clean_file_name(std::string_view text) {
  return replace_chars(text, [](char32_t c) {
    return is_control(c) || c == '<' || c == '>' || c == ':' || c == '/' || c == '\\' || c == '|' || c == '?' ||
           c == '*' || c == '"';
  });
}

// Unlike clean_file_name, this keeps both slashes, and also the controls 0x7F to 0x9F.
std::string clean_path_part(std::string_view text) {
  return replace_chars(text, [](char32_t c) {
    return c <= 0x1F || c == '<' || c == '>' || c == ':' || c == '|' || c == '?' || c == '*' || c == '"';
  });
}

// One count runs across both parts, so padding only fills what the text leaves: "ab" with "xyz"
// and n = 3 gives "abx". The padding is not repeated, so the result is shorter than n when both
// run out.
std::string first_chars_padded(std::string_view text, std::string_view padding, std::size_t n) {
  std::string out;
  std::size_t count = 0, at = 0;
  for (std::string_view part : {text, padding}) {
    at = 0;
    while (count < n && at < part.size()) {
      std::size_t from = at;
      next_char(part, at);
      out.append(part.substr(from, at - from));
      ++count;
    }
  }
  return out;
}

std::string save_failure_message(std::string_view error_text) {
  return fmt::format("Could not save the file.\n{}", error_text);
}

bool is_unicode_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Requires at < s.size(), since the first byte is read without a check. It moves at past the
// character read, so loops over it always progress; U8_NEXT reports malformed input as a negative
// value, returned here as U+FFFD.
char32_t next_char(std::string_view s, std::size_t& at) {
  auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) {
    ++at;
    return b;
  }
  UChar32 c;
  int32_t i = static_cast<int32_t>(at);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  at = static_cast<std::size_t>(i);
  return c < 0 ? kReplacementCodePoint : static_cast<char32_t>(c);
}

// Surrogates are not filtered here, so callers replace unpaired ones beforehand. Example: 0x20AC
// takes the three-byte form, E2 82 AC.
void append_char_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string unicode_lower(std::string_view text) {
  if (ascii_run(text) == text.size()) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the process's locale, such as Turkish rules
  // for I. The byte length may change.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Counts the bytes that are not continuation bytes, which equals the number of code points only
// for valid UTF-8.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace quorla
