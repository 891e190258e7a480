// SRT and WebVTT reading and the three subtitle writers.
#include "formats/unicode.h"
#include "data/subtitles.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "data/cue_text.h"
#include "data/text.h"

namespace quorla {
namespace {


// The word must stand alone: "NOTE" and "NOTE by me" match, "NOTES" does not. Case matters,
// leading white space does not.
bool is_block_header(std::string_view line) {
  line = trim_white_space_start(line);
  for (std::string_view word : {"WEBVTT", "NOTE", "STYLE", "REGION"}) {
    if (!line.starts_with(word)) continue;
    if (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t') return true;
  }
  return false;
}

// An empty text is not a number, so a lone sign or a missing time piece is refused by the callers.
bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The first white-space character of the text (its byte index), or the size.
std::size_t first_space(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t from = at;
    if (is_unicode_space(next_char(s, at))) return from;
  }
  return s.size();
}

// 3723004 ms with a comma gives 01:02:03,004. Hours are not wrapped, so from 100 on they simply
// take more digits. SRT passes a comma and WebVTT a dot.
void append_time(std::string& out, std::uint64_t t, char separator) {
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}{}{:03}", t / 3600000, t / 60000 % 60, t / 1000 % 60,
                 separator, t % 1000);
}

// Whether WebVTT cue settings place the cue at the top ("line:0" to "line:3", or a percentage below 30).
bool placed_at_top(std::string_view settings) {
  while (!settings.empty()) {
    settings = trim_white_space_start(settings);
    std::size_t end = first_space(settings);
    std::string_view token = settings.substr(0, end);
    settings.remove_prefix(end);
    // Every path that goes on has already removed the token, so the loop always moves forward.
    // Trailing white space yields an empty token, which ends up here too.
    if (token.size() < 5 || !token.starts_with("line:")) continue;
    std::string_view value = token.substr(5);
    // Drops an alignment after the comma: "line:10%,start" leaves "10%".
    value = value.substr(0, value.find(','));
    if (value.empty()) continue;
    if (value.back() == '%') {
      std::string_view number = value.substr(0, value.size() - 1);
      // std::from_chars accepts a minus but no plus sign, so the plus is removed by hand.
      if (!number.empty() && number.front() == '+') number.remove_prefix(1);
      double v = 0;
      auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
      // The number must use up the whole text, so "12x%" does not count. A token that fails does
      // not settle the answer: a later "line:" token may still match.
      if (ec == std::errc() && p == number.data() + number.size() && !number.empty() && v < 30) return true;
      continue;
    }
    std::string_view digits = value;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    if (!all_ascii_digits(digits)) continue;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc()) continue;  // beyond the signed 64-bit range
    // Negative line numbers count from the bottom, so "line:-1" is not at the top, while "-0"
    // becomes 0 and is.
    if (negative) v = -v;
    if (v >= 0 && v <= 3) return true;
  }
  return false;
}

// Builds each cue's lines first and writes only when some are left. The number goes up at the
// moment of writing, so skipped cues leave no gap in the numbering.
void srt_to(std::span<const SubtitleCue> cues, bool from_vtt, SubtitleOut& out) {
  std::vector<std::string> lines;
  std::uint64_t number = 0;
  for (const SubtitleCue& cue : cues) {
    lines.clear();
    for (std::string_view line : cue.lines) {
      std::string text = from_vtt ? srt_cue_line(line) : std::string(line);
      // A blank line would end the cue early when the file is read again, so none is passed on.
      if (!is_blank(text)) lines.push_back(std::move(text));
    }
    if (lines.empty()) continue;
    // The tag \an8 means top centre. It stands once, on the first line, and applies to the whole
    // cue; it is all that is kept of the WebVTT settings.
    if (from_vtt && placed_at_top(cue.settings)) lines.front().insert(0, "{\\an8}");
    std::string& t = out.text;
    fmt::format_to(std::back_inserter(t), "{}\r\n", ++number);
    append_time(t, cue.start_ms, ',');
    t += " --> ";
    append_time(t, cue.end_ms, ',');
    t += "\r\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) t += "\r\n";
      t += lines[i];
    }
    t += "\r\n\r\n";
    out.after_cue();
  }
}

// Lines from WebVTT are copied as they stand with their settings. Lines from SRT go through
// vtt_cue_line, which returns the text and any alignment digit separately, and the digit is turned
// into a setting. The header is written even when no cue follows.
void vtt_to(std::span<const SubtitleCue> cues, bool from_vtt, SubtitleOut& out) {
  out.text += "WEBVTT\n\n";
  std::vector<std::string> lines;
  for (const SubtitleCue& cue : cues) {
    lines.clear();
    std::optional<int> digit;
    for (std::string_view line : cue.lines) {
      std::string text;
      if (from_vtt) {
        text = line;
      } else {
        StrippedLine s = vtt_cue_line(line);
        // The first line that carries an alignment decides for the whole cue.
        if (!digit && s.alignment) digit = s.alignment;
        text = std::move(s.text);
      }
      if (!is_blank(text)) lines.push_back(std::move(text));
    }
    if (lines.empty()) continue;
    std::string_view settings;
    if (from_vtt) settings = cue.settings;
    else if (digit && *digit >= 7) settings = "line:0";
    else if (digit && *digit >= 4) settings = "line:50%,center";
    std::string& t = out.text;
    append_time(t, cue.start_ms, '.');
    t += " --> ";
    append_time(t, cue.end_ms, '.');
    if (!settings.empty()) {
      t += ' ';
      t += settings;
    }
    t += '\n';
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) t += '\n';
      t += lines[i];
    }
    t += "\n\n";
    out.after_cue();
  }
}

// Writes one row of text per cue and leaves out what the cue repeats from the one before, as
// rolling captions do. After the lines A, B a cue with B, C adds only "C"; a cue with B alone adds
// no row.
void txt_to(std::span<const SubtitleCue> cues, SubtitleOut& out) {
  std::vector<std::string> previous, lines;
  for (const SubtitleCue& cue : cues) {
    lines.clear();
    for (std::string_view line : cue.lines) {
      std::string text = plain_cue_line(line);
      if (!text.empty()) lines.push_back(std::move(text));
    }
    if (lines.empty()) continue;
    // Looks for the largest k where the last k lines of the previous cue equal the first k of this
    // one. Starting from the longest possible overlap makes sure that no repeated line is written.
    // At k = 0 the whole cue is new.
    std::size_t k = std::min(previous.size(), lines.size());
    for (; k > 0; --k) {
      if (std::equal(previous.end() - static_cast<std::ptrdiff_t>(k), previous.end(), lines.begin())) break;
    }
    if (k < lines.size()) {
      std::string& t = out.text;
      for (std::size_t i = k; i < lines.size(); ++i) {
        if (i > k) t += ' ';
        t += lines[i];
      }
      t += "\r\n";
    }
    // Keeps all lines of this cue, not just the new ones, because the next cue may repeat any tail
    // of them. Cues without text are skipped earlier and leave the comparison as it was.
    previous.swap(lines);
    out.after_cue();
  }
}

}  // namespace

// Takes plain digits only, with no sign or space. A value beyond 64 bits gives nothing, not a
// wrapped number.
std::optional<std::uint64_t> parse_digits(std::string_view text) {
  if (!all_ascii_digits(text)) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Accepts two or three pieces, with hours optional: "01:02.345" is 1 minute, 2 seconds and 345 ms,
// so 62345. Comma and dot are both taken, whichever format the file claims to be.
std::optional<std::uint64_t> parse_timestamp(std::string_view text) {
  text = trim_white_space(text);
  std::string_view pieces[3];
  std::size_t count = 0;
  for (;;) {
    std::size_t colon = text.find(':');
    // Reached with three pieces stored and text still left, so a fourth piece refuses the whole
    // time.
    if (count == 3) return std::nullopt;
    pieces[count++] = text.substr(0, colon);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (count < 2) return std::nullopt;
  std::string_view hours = count == 3 ? pieces[0] : std::string_view("0");
  std::string_view minutes = pieces[count - 2], seconds = pieces[count - 1], fraction;
  if (std::size_t sep = seconds.find_first_of(",."); sep != std::string_view::npos) {
    fraction = seconds.substr(sep + 1);
    seconds = seconds.substr(0, sep);
  }
  auto h = parse_digits(hours), m = parse_digits(minutes), s = parse_digits(seconds);
  if (!h || !m || !s || *m > 59 || *s > 59) return std::nullopt;
  std::uint64_t ms = 0;
  // A separator with nothing after it counts as 0 ms.
  if (!fraction.empty()) {
    auto f = parse_digits(first_chars_padded(fraction, "000", 3));
    if (!f) return std::nullopt;
    ms = *f;
  }
  // Hours beyond what milliseconds can count are refused rather than wrapped.
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(*h, 60u, &total) || __builtin_add_overflow(total, *m, &total) ||
      __builtin_mul_overflow(total, 60u, &total) || __builtin_add_overflow(total, *s, &total) ||
      __builtin_mul_overflow(total, 1000u, &total) || __builtin_add_overflow(total, ms, &total))
    return std::nullopt;
  return total;
}

// "00:01 --> 00:04 line:0" gives 1000, 4000 and "line:0". The order of the two times is not
// checked. The settings are a view into the line.
std::optional<TimingLine> parse_timing_line(std::string_view line) {
  std::size_t arrow = line.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;
  auto start = parse_timestamp(line.substr(0, arrow));
  if (!start) return std::nullopt;
  // Without this trim the space after the arrow would be found first and the end time would be
  // empty.
  std::string_view rest = trim_white_space_start(line.substr(arrow + 3));
  std::size_t end_at = first_space(rest);
  auto end = parse_timestamp(rest.substr(0, end_at));
  if (!end) return std::nullopt;
  return TimingLine{*start, *end, trim_white_space(rest.substr(end_at))};
}

// Walks the text line by line in one of three states: between cues, inside a skipped block, or
// inside an open cue. A timing line opens a cue, and a blank line, the next timing line or the end
// of the text closes it. Cues without text lines are kept here; the writers drop them.
SubtitleCues parse_cues(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  SubtitleCues result;
  // Sized once from upper bounds (lines, arrows), so a large file is never copied by growth.
  std::size_t lines = 1, arrows = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++lines;
  for (std::size_t at = text.find("-->"); at != std::string_view::npos; at = text.find("-->", at + 3)) ++arrows;
  result.line_store.reserve(lines);
  result.cues.reserve(arrows);

  // While parsing, a cue's span holds no pointer and counts from `first_line`; the pointers are
  // set once the line store stops growing.
  struct Open {
    TimingLine timing;
    std::size_t first_line;
  };
  std::vector<std::size_t> first_lines;
  first_lines.reserve(arrows);
  std::optional<Open> open;
  bool skipping_block = false;
  auto close_cue = [&] {
    std::size_t count = result.line_store.size() - open->first_line;
    result.cues.push_back({open->timing.settings, std::span<const std::string_view>(
                                                      static_cast<const std::string_view*>(nullptr), count),
                           open->timing.start_ms, open->timing.end_ms});
    // Stays in step with the cues: entry i is the index of the first stored line of cue i.
    first_lines.push_back(open->first_line);
    open.reset();
  };

  std::size_t at = 0;
  // The position may equal the size once, so a last line without a newline is still read. After it
  // the position becomes size + 1, which ends the loop.
  while (at <= text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = nl == std::string_view::npos ? text.size() + 1 : nl + 1;

    if (skipping_block) {
      // A line with an arrow ends the block even without a blank line before it, and is then
      // handled below, so it can open a cue.
      if (is_blank(line) || line.find("-->") != std::string_view::npos) skipping_block = false;
      else continue;
    }
    if (!open) {
      if (is_blank(line)) continue;
      if (auto timing = parse_timing_line(line)) {
        open = Open{*timing, result.line_store.size()};
      } else if (is_block_header(line)) {
        skipping_block = true;
      }
      // Other lines between cues, such as cue numbers and identifiers, are passed over.
      continue;
    }
    if (is_blank(line)) {
      close_cue();
      continue;
    }
    if (auto timing = parse_timing_line(line)) {
      std::size_t count = result.line_store.size() - open->first_line;
      // When the blank line between cues is missing, the number of the next cue has been stored as
      // text of this one. After "Hello", "2" and a timing line, the "2" is removed. With "2" as
      // the only line it stays, since it may be the spoken text.
      if (count >= 2 && all_ascii_digits(trim_white_space(result.line_store.back()))) result.line_store.pop_back();
      close_cue();
      open = Open{*timing, result.line_store.size()};
      continue;
    }
    result.line_store.push_back(line);
  }
  if (open) close_cue();

  // Each span already has its right length, so only the pointer is added. The pointers survive
  // moving the result, because a moved vector hands over its storage; a copy would point into the
  // old one.
  for (std::size_t i = 0; i < result.cues.size(); ++i)
    result.cues[i].lines = std::span<const std::string_view>(result.line_store.data() + first_lines[i],
                                                             result.cues[i].lines.size());
  return result;
}

void write_srt(std::span<const SubtitleCue> cues, bool from_vtt, SubtitleOut& out) { srt_to(cues, from_vtt, out); }
void write_vtt(std::span<const SubtitleCue> cues, bool from_vtt, SubtitleOut& out) { vtt_to(cues, from_vtt, out); }
void write_txt(std::span<const SubtitleCue> cues, SubtitleOut& out) { txt_to(cues, out); }

// The plain SubtitleOut does nothing after a cue, so the whole text gathers in memory.
std::string write_srt(std::span<const SubtitleCue> cues, bool from_vtt) {
  SubtitleOut out;
  srt_to(cues, from_vtt, out);
  // A member of a local object is not moved on its own when returned, so without std::move the
  // text would be copied.
  return std::move(out.text);
}
std::string write_vtt(std::span<const SubtitleCue> cues, bool from_vtt) {
  SubtitleOut out;
  vtt_to(cues, from_vtt, out);
  return std::move(out.text);
}
std::string write_txt(std::span<const SubtitleCue> cues) {
  SubtitleOut out;
  txt_to(cues, out);
  return std::move(out.text);
}

}  // namespace quorla
