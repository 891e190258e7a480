// The settings record: defaults, the forgiving reader with its problem texts, and the text forms.
#include "settings/settings.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/menu_order.h"

namespace quorla {
namespace {

using ordered_json = nlohmann::ordered_json;

// Both limits are inclusive, and this one counts bytes rather than characters: read_folder still
// accepts a text of exactly 4096 bytes.
constexpr std::size_t kMaxFolderBytes = 4096;
constexpr std::size_t kMaxHidden = 300;

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_lower(c) || (c >= 'A' && c <= 'Z') || is_ascii_digit(c); }

// Changes only A to Z, by arithmetic, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Gives null both for an absent key and for an `object` that is not a JSON object, so the readers
// need a single check. A member that holds JSON null is found and therefore counts as present. The
// pointer leads into `object`, so it must not outlive it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// "<key> None" when the value is missing or not a text, "<key> Some("...")" for a refused text.
std::string option_problem(std::string_view key, const json* value) {
  // A value of another type reads like a missing one: a style of 5 gives "style None", while the
  // text "matte" gives "style Some("matte")".
  if (value == nullptr || !value->is_string()) return fmt::format("{} None", key);
  return fmt::format("{} Some({})", key, quoted_literal(value->get_ref<const std::string&>()));
}

// Prints the value whatever its type, so the wrong type stays visible in the text: a theme of 5
// gives "theme 5", and a null gives "theme null".
std::string json_problem(std::string_view key, const json& value) {
  return fmt::format("{} {}", key, dump_json(value));
}

// A text key that must be one of `words`; missing or refused values report in the option form.
std::string read_word(const json& input, std::string_view key, std::initializer_list<std::string_view> words,
                      std::string fallback, std::string_view problem_key, std::vector<std::string>& problems) {
  const json* v = member(input, key);
  if (v != nullptr && v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (std::find(words.begin(), words.end(), s) != words.end()) return s;
  }
  // `problem_key` is separate from `key` because a nested member is looked up by its short name
  // but reported with its path, as with "color_mode" and "quor.color_mode".
  problems.push_back(option_problem(problem_key, v));
  return fallback;
}

// An accepted colour is stored in lower case, so "#F2EEE8" and "#f2eee8" become the same value and
// records that differ only in case compare equal. The fallback is returned as given.
std::string read_color(const json& input, std::string_view key, std::string fallback, std::string_view problem_key,
                       std::vector<std::string>& problems) {
  const json* v = member(input, key);
  if (v != nullptr && v->is_string() && is_hex_color(v->get_ref<const std::string&>())) {
    return ascii_lower(v->get<std::string>());
  }
  problems.push_back(option_problem(problem_key, v));
  return fallback;
}

// A flag that reports when it is missing or not a boolean.
bool read_required_flag(const json& input, std::string_view key, bool fallback, std::string_view problem_key,
                        std::vector<std::string>& problems) {
  const json* v = member(input, key);
  if (v != nullptr && v->is_boolean()) return v->get<bool>();
  problems.emplace_back(problem_key);
  return fallback;
}

// A flag that reports only a present value that is not a boolean.
bool read_optional_flag(const json& input, std::string_view key, bool fallback, std::string_view problem_key,
                        std::vector<std::string>& problems) {
  const json* v = member(input, key);
  if (v == nullptr) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  problems.emplace_back(problem_key);
  return fallback;
}

// A flag that falls back without a word.
bool read_silent_flag(const json& input, std::string_view key, bool fallback) {
  const json* v = member(input, key);
  return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

// The length check counts bytes, which equals characters here because the accepted set is plain
// ASCII. Upper case is refused, not converted.
bool is_part_id(const std::string& text) {
  if (text.empty() || text.size() > 24) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_lower(c) || is_ascii_digit(c) || c == '-'; });
}

bool is_section_word(std::string_view word) { return word == "convert" || word == "tools" || word == "actions"; }

// "<section>:<group>:<label>" with a known section, a group of 1 to 16 a-z and a label of 1 to 40
// blanks, ASCII letters and digits (so a third ":" refuses the key).
bool is_bubble_key(std::string_view key) {
  // For "tools:pdf:Merge 2" the colons are at 5 and 9, so the group is the 3 characters from 6,
  // "pdf", and the label is the rest, "Merge 2".
  auto first = key.find(':');
  if (first == std::string_view::npos) return false;
  auto second = key.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  auto section = key.substr(0, first);
  auto group = key.substr(first + 1, second - first - 1);
  auto label = key.substr(second + 1);
  if (!is_section_word(section)) return false;
  if (group.empty() || group.size() > 16 || !std::all_of(group.begin(), group.end(), is_ascii_lower)) return false;
  if (label.empty() || label.size() > 40) return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return c == ' ' || is_ascii_alnum(c); });
}

// Keeps the accepted keys in their input order and drops the others one by one, so one bad entry
// does not cost the rest of the list. A missing list is empty without a problem; a value that is
// not an array is empty with one.
std::vector<std::string> read_hidden(const json& input, std::vector<std::string>& problems) {
  std::vector<std::string> kept;
  const json* v = member(input, "hidden");
  if (v == nullptr) return kept;
  if (!v->is_array()) {
    problems.emplace_back("hidden");
    return kept;
  }
  // Entries that are not texts share one problem, added after the loop, while each refused text
  // adds its own. The list ["convert:images:PNG", 5, 7, "x"] keeps the first entry and reports
  // "hidden" twice: once for "x" and once for 5 and 7 together.
  bool saw_non_text = false;
  for (const auto& entry : *v) {
    if (!entry.is_string()) {
      saw_non_text = true;
      continue;
    }
    const auto& key = entry.get_ref<const std::string&>();
    // A repeated key is refused as well, so `kept` holds no duplicates; once it has 300 keys,
    // every further text is reported and dropped.
    bool refused = !is_bubble_key(key) || std::find(kept.begin(), kept.end(), key) != kept.end() ||
                   kept.size() >= kMaxHidden;
    if (refused) {
      problems.emplace_back("hidden");
    } else {
      kept.push_back(key);
    }
  }
  if (saw_non_text) problems.emplace_back("hidden");
  return kept;
}

// A missing "quor" gives the defaults silently, but a present value that is not an object is read
// as one with no members. That reports "quor.color_mode None" and "quor.color None", because those
// two readers demand their key; the part and flag readers accept a missing one.
Quor read_quor(const json& input, std::vector<std::string>& problems) {
  const json* v = member(input, "quor");
  if (v == nullptr) return default_quor();
  // Static so that `q` can refer to it: with both branches being const objects, the choice binds a
  // reference and copies nothing.
  static const json kNoMembers = json::object();
  const json& q = v->is_object() ? *v : kNoMembers;
  Quor d = default_quor();
  Quor out;
  out.color_mode = read_word(q, "color_mode", {"random", "match", "fixed"}, d.color_mode, "quor.color_mode", problems);
  out.color = read_color(q, "color", d.color, "quor.color", problems);
  out.eyes = read_part_id(q, "eyes", d.eyes, problems);
  out.mouth = read_part_id(q, "mouth", d.mouth, problems);
  out.top = read_part_id(q, "top", d.top, problems);
  out.cheeks = read_part_id(q, "cheeks", d.cheeks, problems);
  out.random = read_optional_flag(q, "random", d.random, "quor.random", problems);
  return out;
}

// Unlike read_quor, a missing "keys" is not silent: it reads as an empty object, so all three
// flags become true and each adds its problem.
Keys read_keys(const json& input, std::vector<std::string>& problems) {
  const json* v = member(input, "keys");
  static const json kNoMembers = json::object();
  const json& k = v != nullptr && v->is_object() ? *v : kNoMembers;
  Keys out;
  out.shift = read_required_flag(k, "shift", true, "keys.shift", problems);
  out.ctrl = read_required_flag(k, "ctrl", true, "keys.ctrl", problems);
  out.space = read_required_flag(k, "space", true, "keys.space", problems);
  return out;
}

std::uint8_t read_upscale(const json& input, std::uint8_t fallback, std::vector<std::string>& problems) {
  const json* v = member(input, "upscale");
  if (v == nullptr) return fallback;
  // Only a number written as an integer counts: 4.0 and "4" are refused like 3.
  if (v->is_number_integer()) {
    // The JSON library stores signed and unsigned integers apart, so each is compared in its own
    // type and a negative number cannot wrap into a match. Comparing comes before the cast to 8
    // bits; the other way round, 258 would be cut down to 2 and accepted.
    bool two_or_four = v->is_number_unsigned() ? (v->get<std::uint64_t>() == 2 || v->get<std::uint64_t>() == 4)
                                               : (v->get<std::int64_t>() == 2 || v->get<std::int64_t>() == 4);
    if (two_or_four) return static_cast<std::uint8_t>(v->get<std::uint64_t>());
  }
  problems.emplace_back("upscale");
  return fallback;
}

// Refuses without a problem text, so a bad folder alone never makes apply_new_settings reject a
// record; that function puts the stored folder back anyway.
std::string read_folder(const json& input, std::string fallback) {
  const json* v = member(input, "last_save_folder");
  if (v == nullptr || !v->is_string()) return fallback;
  const auto& s = v->get_ref<const std::string&>();
  // JSON can carry a zero character as an escape, and a system call that takes a C string would
  // end the path there.
  if (s.size() > kMaxFolderBytes || s.find('\0') != std::string::npos) return fallback;
  return s;
}

// Silent for the same reason as read_folder: apply_new_settings replaces this member with the
// stored one.
std::string read_section(const json& input, std::string fallback) {
  const json* v = member(input, "last_section");
  if (v != nullptr && v->is_string() && is_section_word(v->get_ref<const std::string&>())) return v->get<std::string>();
  return fallback;
}

// One builder for both layouts: `json` sorts members (value form), `ordered_json` keeps the
// order set here (file order, for the texts).
template <class J>
J quor_form(const Quor& q) {
  J o = J::object();
  o["color_mode"] = q.color_mode;
  o["color"] = q.color;
  o["eyes"] = q.eyes;
  o["mouth"] = q.mouth;
  o["top"] = q.top;
  o["cheeks"] = q.cheeks;
  o["random"] = q.random;
  return o;
}

template <class J>
J keys_form(const Keys& k) {
  J o = J::object();
  o["shift"] = k.shift;
  o["ctrl"] = k.ctrl;
  o["space"] = k.space;
  return o;
}

// The order of these assignments is the member order of the settings file and of the command
// replies, because `ordered_json` keeps insertion order. The nested forms are built with the same
// `J`, so they follow the same layout rule.
template <class J>
J settings_form(const Settings& s) {
  J o = J::object();
  o["version"] = s.version;
  o["color"] = s.color;
  o["style"] = s.style;
  o["theme"] = s.theme;
  o["ink"] = s.ink;
  o["keys"] = keys_form<J>(s.keys);
  o["start_with_windows"] = s.start_with_windows;
  o["quor"] = quor_form<J>(s.quor);
  o["ask_save_location"] = s.ask_save_location;
  o["last_save_folder"] = s.last_save_folder;
  o["open_on"] = s.open_on;
  o["last_section"] = s.last_section;
  o["guide_done"] = s.guide_done;
  o["upscale"] = static_cast<unsigned>(s.upscale);
  o["show_terminal"] = s.show_terminal;
  o["show_tabs"] = s.show_tabs;
  // Set before the loop so that an empty list is still written as [] instead of the member being
  // absent.
  o["hidden"] = J::array();
  for (const auto& h : s.hidden) o["hidden"].push_back(h);
  return o;
}

// Decodes one UTF-8 character at `i`; a broken sequence reads as U+FFFD and one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length; 0 marks a byte that cannot start a character, such as a stray
  // continuation byte. The caller must pass `i` below the size of `s`. Every path moves `i` on by
  // at least one, which is what lets quoted_literal's loop end.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte; each continuation byte then adds six. For C3 A9 the
  // start is 3, and (3 << 6) | 0x29 gives U+00E9.
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Smallest code point allowed for each length, indexed by `len`. It refuses overlong forms: C0
  // 80 decodes to 0, below 0x80, so it reads as U+FFFD, and the 80 that follows reads as another
  // one.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// Control, format, separator (other than the space), private-use and non-character code points.
// Unassigned code points are not listed: they print as they are.
bool is_printable(char32_t cp) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr std::array<Range, 41> kHidden = {{
      {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
      {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0x3FFFF}, {0x4FFFE, 0x4FFFF},
      {0x5FFFE, 0x5FFFF}, {0x6FFFE, 0x6FFFF}, {0x7FFFE, 0x7FFFF}, {0x8FFFE, 0x8FFFF}, {0x9FFFE, 0x9FFFF},
      {0xAFFFE, 0xAFFFF}, {0xBFFFE, 0xBFFFF}, {0xCFFFE, 0xCFFFF}, {0xDFFFE, 0xDFFFF}, {0xE0001, 0xE007F},
      {0xEFFFE, 0x10FFFF},
  }};
  return std::none_of(kHidden.begin(), kHidden.end(), [cp](const Range& r) { return cp >= r.lo && cp <= r.hi; });
}

// The reverse of next_code_point: U+00E9 becomes C3 A9 again. It does not check its input;
// quoted_literal passes only code points that is_printable accepted, which leaves out surrogates
// and values a valid character cannot have.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

Settings default_settings() { return Settings{}; }
Quor default_quor() { return Quor{}; }

// Accepts either case, so a caller that stores the text has to lower it itself, as read_color
// does. The size check comes first, which makes reading text[0] valid for an empty text.
bool is_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A missing member is silent, but a present one of the wrong type or form is reported with its
// value: eyes set to 5 gives "quor.eyes 5".
std::string read_part_id(const json& quor, std::string_view member_name, std::string fallback,
                         std::vector<std::string>& problems) {
  const json* v = member(quor, member_name);
  if (v == nullptr) return fallback;
  if (v->is_string() && is_part_id(v->get_ref<const std::string&>())) return v->get<std::string>();
  problems.push_back(json_problem(fmt::format("quor.{}", member_name), *v));
  return fallback;
}

// Differs from read_word in two ways: a missing key is not a problem, and a refused value is shown
// as JSON, so theme "matte" gives "theme "matte"" without the "Some" form.
std::string read_one_of(const json& input, std::string_view key, std::pair<std::string_view, std::string_view> words,
                        std::string fallback, std::vector<std::string>& problems) {
  const json* v = member(input, key);
  if (v == nullptr) return fallback;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s == words.first || s == words.second) return s;
  }
  problems.push_back(json_problem(key, *v));
  return fallback;
}

// Works on whole characters rather than bytes, so readable non-ASCII text stays readable. Broken
// UTF-8 arrives here as U+FFFD, which counts as printable, so the result is valid UTF-8 even when
// the input is not.
std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_printable(cp)) {
          append_utf8(out, cp);
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        }
    }
  }
  out += '"';
  return out;
}

// Each reader adds its own problems to the one list, so the order of the calls below is the order
// of the texts. An empty object gives six: "color None", "style None", the three "keys." flags and
// "start_with_windows". The callers treat the list differently: load_settings logs it and keeps
// the repaired record, while apply_new_settings refuses the whole change when it is not empty.
SettingsRead settings_from_json(const json& value) {
  static const json kNoMembers = json::object();
  const json& in = value.is_object() ? value : kNoMembers;
  SettingsRead read;
  auto& p = read.problems;
  Settings& s = read.settings;
  const Settings d = default_settings();

  s.color = read_color(in, "color", d.color, "color", p);
  s.style = read_word(in, "style", {"pearl", "rainbow", "glossy"}, d.style, "style", p);
  s.theme = read_one_of(in, "theme", {"glossy", "graffiti"}, d.theme, p);
  s.ink = read_one_of(in, "ink", {"black", "white"}, d.ink, p);
  s.keys = read_keys(in, p);
  s.start_with_windows = read_required_flag(in, "start_with_windows", d.start_with_windows, "start_with_windows", p);
  s.quor = read_quor(in, p);
  s.ask_save_location = read_optional_flag(in, "ask_save_location", d.ask_save_location, "ask_save_location", p);
  s.last_save_folder = read_folder(in, d.last_save_folder);
  s.last_section = read_section(in, d.last_section);
  s.guide_done = read_silent_flag(in, "guide_done", d.guide_done);
  s.upscale = read_upscale(in, d.upscale, p);
  s.show_terminal = read_silent_flag(in, "show_terminal", d.show_terminal);
  s.show_tabs = read_silent_flag(in, "show_tabs", d.show_tabs);
  s.hidden = read_hidden(in, p);
  return read;
}

json keys_to_json(const Keys& keys) { return keys_form<json>(keys); }
json quor_to_json(const Quor& quor) { return quor_form<json>(quor); }
json settings_to_json(const Settings& settings) { return settings_form<json>(settings); }

// Builds a fresh array on each call, turning the string views of the menu order into strings that
// the JSON owns.
json bubble_groups_json() {
  json out = json::array();
  for (const MenuOrderEntry& entry : bubble_groups()) {
    json labels = json::array();
    for (std::string_view label : entry.labels) labels.push_back(std::string(label));
    out.push_back(json{{"section", std::string(entry.section)}, {"group", std::string(entry.group)}, {"labels", std::move(labels)}});
  }
  return out;
}

std::string settings_json_text(const Settings& settings) {
  // Indent -1 puts everything on one line. The `replace` handler writes U+FFFD for invalid UTF-8,
  // where the library's default would throw; a folder name can hold such bytes.
  return settings_form<ordered_json>(settings).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string settings_file_text(const Settings& settings) {
  // Uses the same form and error handling as settings_json_text, so the file and the replies
  // differ only in whitespace.
  return settings_form<ordered_json>(settings).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace quorla
