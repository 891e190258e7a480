// The RTF reader. The lower half scans control words, symbols, braces and text in one pass and keeps
// the state of every open group; the upper half turns paragraph, table, field, picture and footnote
// events into blocks.
#include "doc/rtf_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file_io.h"
#include "doc/blocks.h"
#include "doc/package.h"
#include "doc/picture_budget.h"
#include "doc/pictures.h"
#include "formats/text_decode.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Turns RTF into document blocks in one pass over the bytes. The scanner keeps a formatting state
// that is saved at each opening brace and restored at the closing one; its destination decides
// whether text becomes runs, a name, a field instruction, picture data or nothing. Paragraph, cell
// and row events move the collected runs into the body or the current table, while notes are
// gathered apart and appended at the end. Bytes in a code page wait in a buffer that must be
// flushed before the font, the group or the output changes. A separate streaming check tests the
// header and the brace depth without parsing.
constexpr const char kMissingHeader[] = "This RTF file could not be read.\nmissing {\\rtf header";

enum class Dest : std::uint8_t { Normal, Skip, FontTable, StyleSheet, FieldInstruction, PictureData, ListText, Footnote };

// Copied whole on "{" and put back on "}", so a change of format, link or destination ends with
// its group. A font of -1 stands for no font chosen.
struct GroupState {
  std::optional<std::string> link;
  // How many characters after a Unicode control word are its fallback for older readers and must
  // be dropped.
  std::uint8_t skip_count = 1;
  std::int32_t font = -1;
  bool bold = false, italic = false, underline = false, strike = false;
  bool superscript = false, subscript = false, hidden = false;
  Dest dest = Dest::Normal;
};

struct Font {
  std::uint32_t code_page = 0;  // 0: the document's
  std::string name;
};

// `depth` is the number of open groups when the field began; the field is dropped once fewer are
// open. Fields nest, so the parser keeps them on a stack.
struct Field {
  std::size_t depth = 0;
  std::string instruction;
};

// Hex digits and raw binary data are gathered apart, and raw data wins at the end. An empty `kind`
// means a format that is not taken over, and the picture is dropped.
struct PictureState {
  std::size_t depth = 0;
  std::string hex_text;
  std::vector<std::uint8_t> raw;
  std::optional<std::int32_t> goal_width;  // twentieths of a point
  std::string kind;                        // "", "png" or "jpg"
  std::int32_t scale_x = 100;
};

struct FootnoteState {
  std::vector<DocRun> runs;
  std::size_t depth = 0;
  std::vector<DocBlock> blocks;
};

// What a control word does; every word not in the table does nothing.
enum class Word : std::uint8_t {
  Bold, Italic, Strike, Hidden, Underline, UnderlineNone, Super, Sub, NoSuperSub, Plain, FontNumber, Style,
  OtherStyle, Unicode, UnicodeSkip, AnsiCodePage, Charset, FontTable, StyleSheet, FieldInstruction, ListText,
  Field, FieldResult, Pict, Png, Jpeg, OtherPicture, GoalWidth, ScaleX, Footnote, Par, Pard, ListNumber, ListLevel,
  OutlineLevel, InTable, TableDepth, Cell, Row, Line, Page, Tab, Space, EmDash, EnDash, Bullet, LeftQuote,
  RightQuote, LeftDoubleQuote, RightDoubleQuote, SkipGroup,
};

// Built once on first use; the keys are views of string literals, so they stay valid. Cells and
// rows of nested tables map to a tab and a line break, which flattens an inner table into the text
// of the outer cell.
const std::unordered_map<std::string_view, Word>& word_table() {
  static const std::unordered_map<std::string_view, Word> table = [] {
    std::unordered_map<std::string_view, Word> t = {
        {"b", Word::Bold}, {"i", Word::Italic}, {"strike", Word::Strike}, {"striked", Word::Strike},
        {"v", Word::Hidden}, {"ul", Word::Underline}, {"uld", Word::Underline}, {"ulw", Word::Underline},
        {"uldb", Word::Underline}, {"ulth", Word::Underline}, {"uldash", Word::Underline},
        {"ulwave", Word::Underline}, {"ulnone", Word::UnderlineNone}, {"super", Word::Super}, {"up", Word::Super},
        {"sub", Word::Sub}, {"dn", Word::Sub}, {"nosupersub", Word::NoSuperSub}, {"plain", Word::Plain},
        {"f", Word::FontNumber}, {"s", Word::Style}, {"cs", Word::OtherStyle}, {"ds", Word::OtherStyle},
        {"ts", Word::OtherStyle}, {"u", Word::Unicode}, {"uc", Word::UnicodeSkip}, {"ansicpg", Word::AnsiCodePage},
        {"fcharset", Word::Charset}, {"fonttbl", Word::FontTable}, {"stylesheet", Word::StyleSheet},
        {"fldinst", Word::FieldInstruction}, {"pntext", Word::ListText}, {"listtext", Word::ListText},
        {"field", Word::Field}, {"fldrslt", Word::FieldResult}, {"pict", Word::Pict}, {"pngblip", Word::Png},
        {"jpegblip", Word::Jpeg}, {"emfblip", Word::OtherPicture}, {"wmetafile", Word::OtherPicture},
        {"macpict", Word::OtherPicture}, {"wbitmap", Word::OtherPicture}, {"dibitmap", Word::OtherPicture},
        {"picwgoal", Word::GoalWidth}, {"picscalex", Word::ScaleX}, {"footnote", Word::Footnote},
        {"par", Word::Par}, {"sect", Word::Par}, {"pard", Word::Pard}, {"ls", Word::ListNumber},
        {"ilvl", Word::ListLevel}, {"outlinelevel", Word::OutlineLevel}, {"intbl", Word::InTable},
        {"itap", Word::TableDepth}, {"cell", Word::Cell}, {"row", Word::Row}, {"line", Word::Line},
        {"nestrow", Word::Line}, {"page", Word::Page}, {"tab", Word::Tab}, {"nestcell", Word::Tab},
        {"emspace", Word::Space}, {"enspace", Word::Space}, {"qmspace", Word::Space}, {"emdash", Word::EmDash},
        {"endash", Word::EnDash}, {"bullet", Word::Bullet}, {"lquote", Word::LeftQuote},
        {"rquote", Word::RightQuote}, {"ldblquote", Word::LeftDoubleQuote}, {"rdblquote", Word::RightDoubleQuote},
    };
    // Destinations whose text is never part of the document.
    for (std::string_view w :
         {"xe", "tc", "pn", "info", "falt", "atnid", "fname", "title", "header", "footer", "revtbl", "pntxta",
          "pntxtb", "fchars", "lchars", "author", "docvar", "panose", "headerl", "headerr", "headerf", "footerl",
          "footerr", "footerf", "rsidtbl", "mmathPr", "objdata", "comment", "fldtype", "bkmkend", "shpinst",
          "company", "colortbl", "xmlnstbl", "pgdsctbl", "operator", "template", "pnseclvl", "listtable",
          "generator", "themedata", "datastore", "atnauthor", "bkmkstart", "userprops", "annotation", "nonshppict",
          "background", "listpicture", "latentstyles", "wgrffmtfilter", "listoverridetable", "colorschememapping"})
      t.emplace(w, Word::SkipGroup);
    return t;
  }();
  return table;
}

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code page of a font's "\fcharset"; 0 (the document's) for the rest.
std::uint32_t charset_code_page(std::int32_t charset) {
  switch (charset) {
    case 2: return 42;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
  }
}

// Text set in the Symbol font: Greek small letters, a few symbols, the rest by number.
std::string map_symbol_font_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Small letters move by 848 to the Greek block: "a" is 97 and becomes 945, the Greek alpha.
  for (unsigned char b : bytes) {
    if (b == 0xA8) append_utf8(out, 0x2663);
    else if (b == 0xB7) append_utf8(out, 0x2022);
    else if (b == 0xD8) append_utf8(out, 0x00AC);
    else if (b >= 'a' && b <= 'z') append_utf8(out, char32_t(b) + 848);
    else append_utf8(out, b);
  }
  return out;
}

std::vector<std::uint8_t> decode_hex_pairs(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  // A last digit without a partner is ignored, and a pair with a character that is no hex digit
  // adds no byte.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi >= 0 && lo >= 0) out.push_back(std::uint8_t(hi * 16 + lo));
  }
  return out;
}

bool is_monospace_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "consolas", "courier", "courier new", "lucida console", "cascadia mono", "cascadia code", "menlo", "monaco"};
  const std::string lower = ascii_lower(name);
  return std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

// The web link of a field instruction `HYPERLINK "target"`; nothing for bookmarks, relative
// references and other schemes.
std::optional<std::string> parse_hyperlink_instruction(std::string_view instruction) {
  std::string_view text = trim_white_space(instruction);
  if (text.size() <= 8 || text.substr(0, 9) != "HYPERLINK") return std::nullopt;
  std::string_view rest = trim_white_space(text.substr(9));
  // The "\l" switch marks a target inside the document, which gives no web link.
  if (rest.substr(0, 2) == "\\l") return std::nullopt;
  std::string_view target;
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    // Without a closing quote the rest of the instruction is the target.
    target = rest.substr(0, rest.find('"'));
  } else {
    std::size_t pos = 0;
    while (pos < rest.size()) {
      std::size_t next = pos;
      if (is_white_space(next_code_point(rest, next))) break;
      pos = next;
    }
    target = rest.substr(0, pos);
  }
  return safe_link_target(target);
}

// The heading level a paragraph style name gives ("heading 2"), when it gives one.
std::optional<unsigned> heading_level_of_style(std::string_view name) {
  // Expects a name already in lower case, as the style sheet stores it. "heading 2" gives 2, while
  // "heading 2 char" gives nothing because text is left after the number.
  if (name.substr(0, 8) != "heading ") return std::nullopt;
  std::string_view rest = trim_white_space(name.substr(8));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size() || value > 255) return std::nullopt;
  return value;
}

// Serves one reading: read() moves the collected blocks and title out. The input is held as a
// view, so its bytes must outlive the parser.
class RtfParser {
 public:
  explicit RtfParser(std::string_view input) : in_(input) {}

  Result<DocModel> read() {
    parse_groups();
    // A file cut off inside its header (a font table, a style sheet, ...) before any text: it is
    // damaged, not an empty document, and is not saved as one.
    const bool cut_inside_a_group = stack_.size() >= 2;
    // Text after the last paragraph mark is still in the runs, and a table at the end has seen no
    // later paragraph to close it.
    flush_paragraph();
    finish_table();
    if (!footnotes_.empty()) {
      body_.push_back(Rule{});
      body_.push_back(Heading{2, {plain_run("Notes")}});
      for (std::size_t i = 0; i < footnotes_.size(); ++i) {
        auto& blocks = footnotes_[i];
        if (!blocks.empty()) {
          if (auto* p = blocks.front().get<Paragraph>()) {
            // The index plus one equals the number that was placed in the text, because a note
            // without text keeps its slot in the list.
            TextRun number{std::to_string(i + 1) + " "};
            number.superscript = true;
            p->runs.insert(p->runs.begin(), std::move(number));
          }
        }
        for (auto& block : blocks) body_.push_back(std::move(block));
      }
    }
    if (cut_inside_a_group && body_.empty())
      return fail("This RTF file could not be read.\nthe file ends before its text");
    DocModel model;
    model.blocks = std::move(body_);
    model.title = std::move(title_);
    return model;
  }

 private:
  // ---- scanning ----

  void parse_groups() {
    while (pos_ < in_.size()) {
      const unsigned char c = in_[pos_];
      // Line ends in the source only wrap it and are no text; paragraphs come from control words.
      if (c == '\r' || c == '\n') {
        ++pos_;
      } else if (c == '\\') {
        control();
      } else if (c == '{') {
        ++pos_;
        flush_pending_bytes();
        // At the limit the scan simply stops, and what was read so far still becomes the document.
        if (stack_.size() >= kMaxRtfGroups) return;
        stack_.push_back(state_);
      } else if (c == '}') {
        ++pos_;
        close_group();
      } else {
        ++pos_;
        // Each plain character uses up one fallback place left by the last Unicode control word
        // before characters count as text again.
        if (pending_skip_ > 0) --pending_skip_;
        else add_literal_char(c);
      }
    }
  }

  void close_group() {
    // Must come before the state is restored: the waiting bytes belong to this group's font and
    // format.
    flush_pending_bytes();
    const std::size_t depth = stack_.size();
    // Compared before the stack is popped, so the depth is the one noted when the picture or note
    // began inside this group.
    if (picture_ && picture_->depth == depth) finish_picture();
    if (footnote_ && footnote_->depth == depth) finish_footnote();
    // Saves the name of a last font entry that was not closed by a semicolon.
    if (state_.dest == Dest::FontTable && !name_.empty()) commit_font_name();
    // A closing brace too many leaves the current state in place.
    if (!stack_.empty()) {
      state_ = std::move(stack_.back());
      stack_.pop_back();
    }
    while (!fields_.empty() && fields_.back().depth > stack_.size()) fields_.pop_back();
  }

  void control() {
    ++pos_;  // the backslash
    if (pos_ >= in_.size()) return;
    const unsigned char c = in_[pos_];
    if (is_ascii_letter(c)) {
      control_word();
      return;
    }
    ++pos_;
    switch (c) {
      case '\'': {
        if (in_.size() - pos_ < 2) {
          pos_ = in_.size();
          return;
        }
        const int hi = hex_value(in_[pos_]), lo = hex_value(in_[pos_ + 1]);
        pos_ += 2;
        if (hi < 0 || lo < 0) return;
        // An escaped byte counts as one fallback character. Otherwise it waits with its
        // neighbours, since in a double-byte code page two escapes form one character.
        if (pending_skip_ > 0) --pending_skip_;
        else add_escaped_byte(std::uint8_t(hi * 16 + lo));
        return;
      }
      case '*': ignorable_destination(); return;
      case '\\':
      case '{':
      case '}':
        // The waiting bytes go out first, or the brace or backslash would land ahead of them.
        flush_pending_bytes();
        if (pending_skip_ > 0) --pending_skip_;
        else add_literal_char(c);
        return;
      case '\t':
        flush_pending_bytes();
        append_text("\t");
        return;
      case '~':
        flush_pending_bytes();
        append_text("\u00A0");
        return;
      case '_':
        flush_pending_bytes();
        append_text("\u2011");
        return;
      case '\r':
      case '\n': end_paragraph(); return;
      default: return;
    }
  }

  // "\*": the group is skipped unless the word after it is one whose text the reader wants.
  void ignorable_destination() {
    // Only looks ahead with a copy of the position; the word itself is still read by the main
    // scan. "shppict" has no table entry, so its group stays open to the picture inside, while the
    // duplicate under "nonshppict" is skipped.
    std::size_t p = pos_;
    while (p < in_.size() && (in_[p] == ' ' || in_[p] == '\r' || in_[p] == '\n')) ++p;
    if (p + 1 < in_.size() && in_[p] == '\\' && is_ascii_letter(in_[p + 1])) {
      std::size_t end = p + 1;
      while (end < in_.size() && end - (p + 1) < 32 && is_ascii_letter(in_[end])) ++end;
      const std::string_view word = in_.substr(p + 1, end - (p + 1));
      if (word == "pn" || word == "fldinst" || word == "shppict" || word == "listtext") return;
    }
    state_.dest = Dest::Skip;
  }

  void control_word() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && pos_ - start < 32 && is_ascii_letter(in_[pos_])) ++pos_;
    const std::string_view word = in_.substr(start, pos_ - start);
    std::optional<std::int32_t> param;
    if (pos_ < in_.size() && (in_[pos_] == '-' || is_ascii_digit(in_[pos_]))) {
      const std::size_t p0 = pos_++;
      while (pos_ < in_.size() && pos_ - p0 < 11 && is_ascii_digit(in_[pos_])) ++pos_;
      const std::string_view digits = in_.substr(p0, pos_ - p0);
      // A minus sign without digits is consumed but counts as no parameter, which is not the same
      // as zero: "\b" turns bold on and "\b0" turns it off.
      if (digits != "-") {
        std::int64_t v = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // Ten digits can exceed 32 bits: 9999999999 becomes 2147483647 rather than wrapping.
        v = std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
        param = std::int32_t(v);
      }
    }
    // One space after a control word belongs to the word; a second one is text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;

    // Handled before the fallback and skip tests, because the binary bytes must be jumped over in
    // every destination: a brace among them would upset the groups. The count is cut to what the
    // input still holds.
    if (word == "bin") {
      const std::size_t count = param && *param > 0 ? std::size_t(*param) : 0;
      const std::size_t n = std::min(count, in_.size() - pos_);
      if (picture_) picture_->raw.insert(picture_->raw.end(), in_.begin() + pos_, in_.begin() + pos_ + n);
      pos_ += n;
      return;
    }
    // A control word also counts as one fallback character, but these four still take effect, so
    // the paragraph and table structure is not lost.
    if (pending_skip_ > 0 && word != "par" && word != "row" && word != "pard" && word != "cell") {
      --pending_skip_;
      return;
    }
    const auto& table = word_table();
    const auto found = table.find(word);
    if (found == table.end() || found->second != Word::Unicode) flush_pending_bytes();
    // In a skipped group words are still scanned, which keeps braces and binary data in step, but
    // they change nothing.
    if (state_.dest == Dest::Skip || found == table.end()) return;
    act(found->second, param);
  }

  void act(Word word, std::optional<std::int32_t> param) {
    const std::int32_t n = param.value_or(0);
    const bool on = !param || *param != 0;
    const std::int32_t count = n > 0 ? n : 0;
    auto& s = state_;
    switch (word) {
      case Word::Bold: s.bold = on; break;
      case Word::Italic: s.italic = on; break;
      case Word::Strike: s.strike = on; break;
      case Word::Hidden: s.hidden = on; break;
      case Word::Underline: s.underline = on; break;
      case Word::UnderlineNone: s.underline = false; break;
      case Word::Super:
        s.superscript = on;
        s.subscript = false;
        break;
      case Word::Sub:
        s.subscript = on;
        s.superscript = false;
        break;
      case Word::NoSuperSub: s.superscript = s.subscript = false; break;
      case Word::Plain:
        s.bold = s.italic = s.underline = s.strike = s.superscript = s.subscript = s.hidden = false;
        s.font = -1;
        break;
      case Word::FontNumber:
        // In the font table the word starts a new entry, saving the one before if its semicolon
        // was missing; elsewhere it selects a font.
        if (s.dest == Dest::FontTable) {
          if (!trim_white_space(name_).empty()) commit_font_name();
          font_defined_ = n;
          name_.clear();
        } else {
          s.font = n;
        }
        break;
      case Word::Style:
        if (s.dest == Dest::StyleSheet) {
          style_defined_ = n;
          name_.clear();
        } else {
          paragraph_style_ = n;
        }
        break;
      case Word::OtherStyle:
        if (s.dest == Dest::StyleSheet) {
          // The bitwise complement gives these styles negative keys, so number 2 is stored under
          // -3 and does not overwrite the name of paragraph style 2.
          style_defined_ = param ? ~std::abs(std::int64_t(n)) : -1;
          name_.clear();
        }
        break;
      case Word::Unicode: unicode_char(n); break;
      case Word::UnicodeSkip: s.skip_count = param ? std::uint8_t(std::min(count, 8)) : 1; break;
      case Word::AnsiCodePage: code_page_ = param ? std::uint32_t(count) : 1252; break;
      case Word::Charset:
        if (s.dest == Dest::FontTable) fonts_[font_defined_].code_page = charset_code_page(n);
        break;
      case Word::FontTable: s.dest = Dest::FontTable; break;
      case Word::StyleSheet: s.dest = Dest::StyleSheet; break;
      case Word::FieldInstruction: s.dest = Dest::FieldInstruction; break;
      case Word::ListText:
        s.dest = Dest::ListText;
        list_text_.clear();
        break;
      case Word::Field: fields_.push_back(Field{stack_.size(), {}}); break;
      case Word::FieldResult:
        // The link goes into the state of the result's own group, so text after the field is no
        // longer linked.
        if (!fields_.empty())
          if (auto target = parse_hyperlink_instruction(fields_.back().instruction)) s.link = std::move(target);
        s.dest = Dest::Normal;
        break;
      case Word::Pict:
        picture_ = PictureState{};
        picture_->depth = stack_.size();
        s.dest = Dest::PictureData;
        break;
      case Word::Png:
        if (picture_) picture_->kind = "png";
        break;
      case Word::Jpeg:
        if (picture_) picture_->kind = "jpg";
        break;
      case Word::OtherPicture:
        if (picture_) picture_->kind.clear();
        break;
      case Word::GoalWidth:
        if (picture_) picture_->goal_width = param;
        break;
      case Word::ScaleX:
        if (picture_) picture_->scale_x = param.value_or(100);
        break;
      case Word::Footnote: start_footnote(); break;
      case Word::Par: end_paragraph(); break;
      case Word::Pard:
        // The list label carries its own paragraph reset, which must not undo the list and table
        // settings of the paragraph it belongs to.
        if (s.dest != Dest::ListText) {
          in_list_ = outline_set_ = in_table_ = false;
          paragraph_style_ = 0;
        }
        break;
      case Word::ListNumber:
        // A level given before the list number is kept: level 2 followed by the number stays 2,
        // while a number on its own starts at level 0.
        if (!in_list_) list_level_ = 0;
        in_list_ = true;
        break;
      case Word::ListLevel:
        in_list_ = true;
        list_level_ = std::uint8_t(std::clamp(n, 0, 8));
        break;
      case Word::OutlineLevel:
        outline_set_ = param && n >= 0 && n <= 255;
        outline_level_ = std::uint8_t(std::clamp(n, 0, 255));
        break;
      case Word::InTable: in_table_ = true; break;
      // Depth 0 means outside of a table; without a number the word counts as inside.
      case Word::TableDepth: in_table_ = !param || n > 0; break;
      case Word::Cell: end_cell(); break;
      case Word::Row: end_row(); break;
      case Word::Line: append_line_break(); break;
      case Word::Page:
        flush_paragraph();
        body_.push_back(PageBreak{});
        break;
      case Word::Tab: append_text("\t"); break;
      case Word::Space: append_text(" "); break;
      case Word::EmDash: append_text("\u2014"); break;
      case Word::EnDash: append_text("\u2013"); break;
      case Word::Bullet: append_text("\u2022"); break;
      case Word::LeftQuote: append_text("\u2018"); break;
      case Word::RightQuote: append_text("\u2019"); break;
      case Word::LeftDoubleQuote: append_text("\u201C"); break;
      case Word::RightDoubleQuote: append_text("\u201D"); break;
      case Word::SkipGroup: s.dest = Dest::Skip; break;
    }
  }

  void unicode_char(std::int32_t n) {
    flush_pending_bytes();
    // The parameter is a signed 16-bit number, so larger codes arrive negative: -3913 becomes
    // 61623.
    const std::int64_t code = n < 0 ? std::int64_t(n) + 65536 : n;
    std::string text;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // The first half of a pair is only remembered and adds no text until its partner comes.
      high_surrogate_ = char32_t(code);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      const char32_t high = high_surrogate_.value_or(0xD800);
      high_surrogate_.reset();
      // Joins the two halves: D83D and DE00 give 1F600, from 10000 plus 3D shifted by ten bits
      // plus 200, in hexadecimal.
      append_utf8(text, 0x10000 + ((high - 0xD800) << 10) + (char32_t(code) - 0xDC00));
    } else if (code >= 0 && code <= 0x10FFFF) {
      append_utf8(text, char32_t(code));
    }
    if (state_.dest == Dest::FontTable || state_.dest == Dest::StyleSheet) name_ += text;
    else append_text(text);
    // Set after the character is stored; it replaces the count rather than adding to it.
    pending_skip_ = state_.skip_count;
  }

  // ---- text ----

  void flush_pending_bytes() {
    if (pending_.empty()) return;
    std::uint32_t page = code_page_;
    // The font's own code page goes before the document's; a font without one, or one missing from
    // the table, falls back to the document's.
    if (const auto font = fonts_.find(state_.font); font != fonts_.end() && font->second.code_page != 0)
      page = font->second.code_page;
    const std::string text = page == 42 ? map_symbol_font_text(pending_) : decode_code_page(pending_, int(page));
    pending_.clear();
    append_text(text);
  }

  bool current_font_is_monospace() const {
    const auto font = fonts_.find(state_.font);
    return font != fonts_.end() && !font->second.name.empty() && is_monospace_name(font->second.name);
  }

  void append_text(std::string_view text) {
    // Hidden text is dropped here, so it reaches neither runs, field instructions nor list labels.
    if (text.empty() || state_.hidden) return;
    switch (state_.dest) {
      case Dest::Normal:
      case Dest::Footnote: {
        // An open note receives the text whatever the destination of the inner group, so text in
        // nested groups stays in the note.
        auto& runs = footnote_ ? footnote_->runs : runs_;
        TextRun run;
        run.link = state_.link;
        run.bold = state_.bold;
        run.italic = state_.italic;
        run.underline = state_.underline;
        run.strike = state_.strike;
        run.superscript = state_.superscript;
        run.subscript = state_.subscript;
        run.code = current_font_is_monospace();
        // Neighbours of one format are merged here rather than one character at a time later.
        if (!runs.empty())
          if (auto* last = std::get_if<TextRun>(&runs.back()); last && last->same_format(run)) {
            last->text += text;
            return;
          }
        run.text = std::string(text);
        runs.push_back(std::move(run));
        return;
      }
      case Dest::FieldInstruction:
        if (!fields_.empty()) fields_.back().instruction += text;
        return;
      case Dest::ListText: list_text_ += text; return;
      default: return;
    }
  }

  void add_literal_char(unsigned char c) {
    switch (state_.dest) {
      case Dest::Skip: return;
      case Dest::FontTable:
        if (c == ';') commit_font_name();
        else append_utf8(name_, c);
        // Bytes of names are taken as code points one to one, without the code page of the font.
        return;
      case Dest::StyleSheet:
        if (c == ';') {
          // Stored in lower case and trimmed, as the comparisons with "title", "quote" and
          // "heading " need it.
          styles_[style_defined_] = ascii_lower(trim_white_space(name_));
          name_.clear();
        } else {
          append_utf8(name_, c);
        }
        return;
      case Dest::PictureData:
        // Spaces and other characters that are no hex digits are left out, so the pairs stay
        // aligned.
        if (picture_ && hex_value(c) >= 0) picture_->hex_text += char(c);
        return;
      default:
        // Bytes from 0x80 up wait for the code page; a plain ASCII character first pushes them out
        // to keep the order.
        if (c >= 0x80) {
          pending_ += char(c);
        } else {
          flush_pending_bytes();
          const char ch = char(c);
          append_text(std::string_view(&ch, 1));
        }
    }
  }

  void add_escaped_byte(std::uint8_t b) {
    switch (state_.dest) {
      case Dest::Normal:
      case Dest::FieldInstruction:
      case Dest::ListText:
      case Dest::Footnote: pending_ += char(b); return;
      case Dest::FontTable:
      case Dest::StyleSheet: append_utf8(name_, b); return;
      default: return;
    }
  }

  void commit_font_name() {
    fonts_[font_defined_].name = std::string(trim_white_space(name_));
    name_.clear();
  }

  // ---- blocks ----

  void end_paragraph() {
    // Inside a note a paragraph mark ends a paragraph of the note and leaves the body's list and
    // table state alone.
    if (footnote_) {
      auto runs = tidy_runs(std::move(footnote_->runs));
      footnote_->runs.clear();
      if (!runs.empty()) footnote_->blocks.push_back(Paragraph{std::move(runs)});
      return;
    }
    // An escaped line end comes here directly, without passing the skip test of control words, so
    // the destination is checked again.
    if (state_.dest != Dest::Skip && state_.dest != Dest::PictureData) flush_paragraph();
  }

  void flush_paragraph() {
    std::vector<DocRun> runs = tidy_runs(std::move(runs_));
    // The vector was moved from and is cleared to have a known empty state; the same holds for the
    // other members cleared after a move in this class.
    runs_.clear();
    std::string list_text = std::move(list_text_);
    list_text_.clear();
    // A paragraph outside the table closes it before its own text is added, which keeps the order.
    // An empty paragraph does so too, because this comes before the test for runs.
    if (!in_table_) finish_table();
    if (runs.empty()) return;

    std::string style;
    if (const auto found = styles_.find(paragraph_style_); found != styles_.end()) style = found->second;
    std::optional<unsigned> level = heading_level_of_style(style);
    // Outline levels count from 0, so 0 becomes heading 1; from 9 on the paragraph is body text. A
    // heading style goes first.
    if (!level && outline_set_ && outline_level_ < 9) level = outline_level_ + 1u;

    std::erase(list_text, '\t');
    const std::string_view marker = trim_white_space(list_text);

    auto& out = in_table_ ? cell_blocks_ : body_;
    if (level) {
      if (style == "title" && !title_) title_ = join_run_text(runs);
      // The model gets levels 1 to 6: "heading 0" becomes 1 and "heading 9" becomes 6.
      out.push_back(Heading{std::uint8_t(std::clamp(*level, 1u, 6u)), std::move(runs)});
    } else if (style == "title") {
      if (!title_) title_ = join_run_text(runs);
      out.push_back(Heading{1, std::move(runs)});
    } else if (!marker.empty() || in_list_) {
      ListItem item;
      item.runs = std::move(runs);
      item.level = in_list_ ? list_level_ : 0;
      // The label decides the kind: "3." holds a digit and gives an ordered item starting at 3,
      // "a)" is ordered without a start, and a bare bullet is unordered.
      item.ordered = std::any_of(marker.begin(), marker.end(), [](char c) {
        return is_ascii_letter(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c));
      });
      if (item.ordered) {
        const std::string digits = keep_ascii_digits(marker);
        std::uint32_t start = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
        // A number too large for 32 bits leaves the start unset.
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) item.start = start;
      }
      out.push_back(std::move(item));
    } else if (style.find("quote") != std::string::npos) {
      Quote quote;
      quote.blocks.push_back(Paragraph{std::move(runs)});
      out.push_back(std::move(quote));
    } else {
      out.push_back(Paragraph{std::move(runs)});
    }
  }

  void end_cell() {
    // Set before the flush, so that the text goes into the cell and the table is not closed.
    in_table_ = true;
    flush_paragraph();
    // A cell without text is added as well, since dropping it would shift the later cells one
    // column to the left.
    row_.push_back(DocCell{std::move(cell_blocks_), 1});
    cell_blocks_.clear();
  }

  void end_row() {
    // Text after the last cell mark becomes a cell of its own instead of leaking into the next
    // row.
    if (!runs_.empty()) end_cell();
    if (!row_.empty()) rows_.push_back(std::move(row_));
    row_.clear();
  }

  void finish_table() {
    // Takes in a row whose end mark is missing; without rows there is no table and nothing is
    // added.
    if (!row_.empty()) {
      rows_.push_back(std::move(row_));
      row_.clear();
    }
    if (rows_.empty()) return;
    Table table;
    table.rows = std::move(rows_);
    rows_.clear();
    table.column_widths.emplace();
    body_.push_back(std::move(table));
  }

  void append_line_break() {
    if (state_.dest != Dest::Normal && state_.dest != Dest::Footnote) return;
    (footnote_ ? footnote_->runs : runs_).emplace_back(std::in_place_type<LineBreak>);
  }

  void finish_picture() {
    PictureState pic = std::move(*picture_);
    // Reset before the early returns, so a dropped picture does not remain open and swallow later
    // data.
    picture_.reset();
    if (pic.kind.empty()) return;
    std::vector<std::uint8_t> bytes = pic.raw.empty() ? decode_hex_pairs(pic.hex_text) : std::move(pic.raw);
    // Charged before the bytes are recognised. A refusal drops the picture here and marks the
    // thread's budget as exceeded.
    if (!check_picture_budget(bytes.size())) return;
    // The format is taken from the bytes themselves; the control word only decided whether the
    // picture is considered.
    const auto info = sniff_picture(bytes);
    if (!info) return;
    Picture picture;
    picture.format = info->format;
    picture.pixel_width = info->pixel_width;
    picture.pixel_height = info->pixel_height;
    picture.data = std::move(bytes);
    if (pic.goal_width) {
      const float scale = float(std::clamp(pic.scale_x, 1, 1000));
      // Twentieths of a point times percent: a goal of 2880 at scale 50 gives 144 points and then
      // 72.
      picture.width = scale * (float(*pic.goal_width) / 20.0f) / 100.0f;
    }
    // The text before the picture becomes a paragraph of its own, so the picture keeps its place
    // between the text before and after it.
    std::vector<DocRun> before = tidy_runs(std::move(runs_));
    runs_.clear();
    if (in_table_) {
      if (!before.empty()) cell_blocks_.push_back(Paragraph{std::move(before)});
      cell_blocks_.push_back(std::move(picture));
    } else {
      finish_table();
      if (!before.empty()) body_.push_back(Paragraph{std::move(before)});
      body_.push_back(std::move(picture));
    }
  }

  void start_footnote() {
    // A footnote inside a footnote replaces it; the body text saved by the first stays saved.
    if (!footnote_) saved_runs_ = std::move(runs_);
    runs_.clear();
    footnote_ = FootnoteState{};
    footnote_->depth = stack_.size();
    state_.dest = Dest::Footnote;
  }

  void finish_footnote() {
    // Moved out and reset first, so that the runs added below belong to the body again.
    FootnoteState note = std::move(*footnote_);
    footnote_.reset();
    auto runs = tidy_runs(std::move(note.runs));
    if (!runs.empty()) note.blocks.push_back(Paragraph{std::move(runs)});
    footnotes_.push_back(std::move(note.blocks));
    runs_ = std::move(saved_runs_);
    saved_runs_.clear();
    // The note is already in the list, so the size is its number: the first note leaves a raised 1
    // where it stood in the text.
    TextRun number{std::to_string(footnotes_.size())};
    number.superscript = true;
    runs_.push_back(std::move(number));
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  GroupState state_;
  std::vector<GroupState> stack_;
  std::size_t pending_skip_ = 0;
  // Decoded with the font in force at the flush, so it has to be emptied before that font changes.
  std::string pending_;  // 8-bit text not yet decoded
  std::string name_;     // font or style name being read
  std::map<std::int32_t, Font> fonts_;
  std::int32_t font_defined_ = 0;
  std::map<std::int64_t, std::string> styles_;
  // Wider than 32 bits so that the complement of each possible style number fits.
  std::int64_t style_defined_ = 0;
  std::uint32_t code_page_ = 1252;
  std::optional<char32_t> high_surrogate_;

  bool in_list_ = false;
  std::uint8_t list_level_ = 0;
  std::int32_t paragraph_style_ = 0;
  bool outline_set_ = false;
  std::uint8_t outline_level_ = 0;
  bool in_table_ = false;

  std::vector<DocRun> runs_;
  std::string list_text_;
  std::vector<DocBlock> body_;
  std::vector<DocCell> row_;
  std::vector<DocBlock> cell_blocks_;
  std::vector<std::vector<DocCell>> rows_;
  std::vector<Field> fields_;
  std::vector<std::vector<DocBlock>> footnotes_;
  // The body's runs from before an open note, put back when it ends.
  std::vector<DocRun> saved_runs_;
  std::optional<FootnoteState> footnote_;
  std::optional<PictureState> picture_;
  std::optional<std::string> title_;
};

}  // namespace

Result<DocModel> read_rtf(std::string_view bytes) {
  if (bytes.size() < 5 || bytes.substr(0, 5) != "{\\rtf") return fail(kMissingHeader);
  // The view is parsed in place, and the parser does not outlive this call.
  return RtfParser(bytes).read();
}

}  // namespace quorla

namespace quorla {

// Reads in blocks of 64 KiB, so memory use does not grow with the file. A file that cannot be
// opened or read gives no error here; only a wrong header or too many open groups does.
Status check_rtf_first(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  std::uint64_t depth = 0, offset = 0;
  bool escaped = false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    // Fewer than five bytes can match the start of the header and still lack the rest of it.
    if (n == 0) return offset < 5 ? fail(kMissingHeader) : Status{};
    for (ssize_t i = 0; i < n; ++i, ++offset) {
      // The reader's first test: the bytes begin with "{\rtf".
      if (offset < 5 && buffer[i] != "{\\rtf"[offset]) return fail(kMissingHeader);
      const char c = buffer[i];
      // The character after a backslash is passed over, so "\{" opens no group; after "\\" the
      // next brace counts again. The flag lies outside the loop, so an escape split between two
      // blocks still works.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '{') {
        // Fails on the first group beyond the limit, the same one at which the parser stops.
        if (++depth > kMaxRtfGroups) return fail("This document is too complex to read.");
      } else if (c == '}' && depth > 0) {
        --depth;
      }
    }
  }
}

}  // namespace quorla
