// Cue line conversions between the subtitle formats.
#include "data/cue_text.h"

#include <charconv>
#include <cstdint>

#include "data/text.h"

namespace quorla {
namespace {

// Converts one cue line at a time by chaining small string passes, each returning a new string.
// Override blocks are cut first where the source may hold them, then scan_tags splits the line
// into text and tags and treats both according to the target format. Its text pieces go through
// decode_entities or escape_markup, and plain text has its white space collapsed last. Malformed
// input is not an error: an unclosed tag or block, or an unknown reference, stays in the text.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An unsigned 32-bit number with an optional "+", all of the text.
std::optional<std::uint32_t> reference_number(std::string_view s, int base) {
  // from_chars takes no plus sign, so one is removed here; a second one, as in "++5", still fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The end test refuses trailing characters such as "12x", and ec reports a value beyond 32 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<char32_t> reference_char(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name == "nbsp") return 0xA0;
  if (name == "lrm") return 0x200E;
  if (name == "rlm") return 0x200F;
  // With at least two characters known to be there, name[1] can be read below.
  if (name.size() < 2 || name.front() != '#') return std::nullopt;
  std::optional<std::uint32_t> n;
  if (name[1] == 'x' || name[1] == 'X') n = reference_number(name.substr(2), 16);
  else n = reference_number(name.substr(1), 10);
  // Values past U+10FFFF and the surrogates are not characters, so such a reference is left as
  // written.
  if (!n || *n > 0x10FFFF || (*n >= 0xD800 && *n <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*n);
}

enum class TagRule { keep_bui, plain };

struct Tag {
  std::string_view name;  // as written; compared lower-cased
  bool closing = false;
};

// The name is the run of ASCII letters and digits right after "<" or "</", and the rest is
// ignored: "<font color=red>" gives "font", "<c.loud>" gives "c", and "< b>" gives an empty name.
Tag parse_tag(std::string_view tag) {  // tag starts with '<' and ends with '>'
  Tag t;
  std::size_t at = 1;
  if (at < tag.size() && tag[at] == '/') {
    t.closing = true;
    ++at;
  }
  std::size_t from = at;
  while (at < tag.size() && is_ascii_alnum(tag[at])) ++at;
  t.name = tag.substr(from, at - from);
  return t;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

enum class Target { srt, vtt, plain };

// The tag scan of one line: text pieces and tags, each converted for the target.
std::string scan_tags(std::string_view line, Target target) {
  std::string out;
  out.reserve(line.size());
  auto text_piece = [&](std::string_view piece) {
    if (target == Target::vtt) out += escape_markup(piece);
    else out += decode_entities(piece);
  };
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t open = line.find('<', at);
    // Without a "<" the position is npos as well, so the single test below covers both no tag and
    // an unclosed one, as in "a < b".
    std::size_t close = open == std::string_view::npos ? open : line.find('>', open);
    if (close == std::string_view::npos) {
      text_piece(line.substr(at));
      break;
    }
    text_piece(line.substr(at, open - at));
    std::string_view tag = line.substr(open, close - open + 1);
    Tag t = parse_tag(tag);
    std::string name = lower_ascii(t.name);
    // No name means this is not a tag, as in "<>" or "< 3 >", and it is kept as text.
    if (name.empty()) {
      text_piece(tag);
    } else if (name == "b" || name == "i" || name == "u") {
      // The tag is rebuilt from its lower-cased name, which drops attributes: "<B class=x>"
      // becomes "<b>".
      if (target != Target::plain) out += (t.closing ? "</" : "<") + name + ">";
    } else if (name != "font" && target == Target::vtt) {
      // For WebVTT an unknown tag is escaped so that it shows literally. Font tags for every
      // target, and unknown tags for the other two, fall through and vanish.
      out += escape_markup(tag);
    }
    at = close + 1;
  }
  return out;
}

std::string collapse_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t from = at;
    char32_t c = next_char(text, at);
    if (is_unicode_space(c)) {
      pending = true;
      continue;
    }
    // A run is written only when a later character follows text, so leading and trailing white
    // space disappear.
    if (pending && !out.empty()) out.push_back(' ');
    pending = false;
    out.append(text.substr(from, at - from));
  }
  return out;
}

}  // namespace

StrippedLine strip_override_blocks(std::string_view text) {
  StrippedLine r;
  r.text.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    std::size_t open = text.find("{\\", at);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    r.text.append(text.substr(at, open - at));
    std::string_view block = text.substr(open + 1, close - open - 1);  // from the backslash on
    // For "{\an8}Hi" the block is "\an8", an is 0 and block[3] is '8', giving alignment 8 and text
    // "Hi". A later block with "\an" but no digit after it clears the alignment again.
    std::size_t an = block.find("\\an");
    if (an != std::string_view::npos) {
      char d = an + 3 < block.size() ? block[an + 3] : '\0';
      r.alignment = d >= '0' && d <= '9' ? std::optional<int>(d - '0') : std::nullopt;
    }
    at = close + 1;
  }
  r.text.append(text.substr(at));
  return r;
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    std::size_t end = amp + 1;
    // The name ends at ";", at white space or at the next "&", so a stray ampersand cannot swallow
    // a reference after it.
    while (end < text.size()) {
      char c = text[end];
      if (c == '&' || c == ';') break;
      std::size_t probe = end;
      if (is_unicode_space(next_char(text, probe))) break;
      end = probe;
    }
    std::string_view name = text.substr(amp + 1, end - amp - 1);
    std::optional<char32_t> ch;
    if (!name.empty() && end < text.size() && text[end] == ';') ch = reference_char(name);
    if (ch) {
      append_char_utf8(out, *ch);
      at = end + 1;
    } else {
      // Only the ampersand is written and scanning resumes right behind it: "&&lt;" gives "&<".
      // Decoded output is not scanned again, so "&amp;lt;" gives "&lt;".
      out.push_back('&');
      at = amp + 1;
    }
  }
  return out;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}

std::string srt_cue_line(std::string_view line) { return scan_tags(line, Target::srt); }

StrippedLine vtt_cue_line(std::string_view line) {
  StrippedLine s = strip_override_blocks(line);
  s.text = scan_tags(s.text, Target::vtt);
  return s;
}

std::string plain_cue_line(std::string_view line) {
  // Collapsing comes last so that it also closes gaps left by removed tags and blocks: "a <i> </i>
  // b" becomes "a b".
  return collapse_space(scan_tags(strip_override_blocks(line).text, Target::plain));
}

}  // namespace quorla
