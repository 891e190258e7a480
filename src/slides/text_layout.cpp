// Laying out and drawing slide text.
#include "slides/text_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/ustring.h>

#include "slides/fonts.h"
#include "slides/number.h"
#include "slides/text_util.h"

namespace quorla {

NoFontsError::NoFontsError() : std::runtime_error(std::string(kNoFonts)) {}

namespace {

// --- text helpers ---

// The full upper-case mapping of one character (ß -> SS).
std::vector<char32_t> upper_case(char32_t c) {
  UChar32 in = static_cast<UChar32>(c);
  // Two units hold any single character, as one outside the basic plane needs a surrogate pair.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, in);
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale asks ICU for its root rules, so the result does not depend on the system's
  // language.
  int32_t len = u_strToUpper(dst, 16, src, src_len, "", &status);
  // On failure, or when the result does not fit, the character stays as it was and no text is
  // lost.
  if (U_FAILURE(status) || len <= 0 || len > 16) return {c};
  std::vector<char32_t> out;
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dst, i, len, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

bool is_east_asian(char32_t c) { return is_east_asian_char(c); }

// Turns a missing face into an exception, so each glyph and bullet built below can rely on having
// one. Nothing in the layout catches it, so it leaves render_text_body.
ResolvedFace face_for(const RunProperties& run, char32_t ch) {
  auto face = select_run_face(run, ch);
  if (!face) throw NoFontsError();
  return *face;
}

// --- layout records ---

struct RunStyle {
  // The resolved look of one run, with the frame's font scale already applied to the size. Glyphs
  // refer to it by index, so neighbouring glyphs with the same index can be drawn together.
  std::optional<SlideColour> highlight;
  float size = 18;
  SlideColour colour = kOpaqueBlack;
  // Points above the baseline; a negative value lowers the text.
  float shift = 0;
  float letter_spacing = 0;
  bool underline = false, strike = false, no_fill = false;
};

// One character after symbol mapping and upper-casing, which can make the glyph count differ from
// the run's character count. A break takes a glyph too, with no advance, so that blank lines can
// find their font size.
struct TextGlyph {
  ResolvedFace face;
  std::size_t style = 0;
  char32_t character = 0;
  float advance = 0;
  bool is_break = false;
  bool fixed = false;  // its advance is final (tabs get theirs while lines are broken)
};

// Ranges into the paragraph's glyphs, with the end excluded. Between visible_end and end lie the
// trailing spaces, which count neither for the width nor for alignment.
struct LaidLine {
  std::size_t start = 0, visible_end = 0, end = 0;
  float width = 0, ascent = 0, descent = 0;
  bool first = false, last = false;
};

struct LaidBullet {
  std::string text;
  ResolvedFace face;
  float size = 0;
  SlideColour colour = kOpaqueBlack;
  float width = 0;
};

// The finished layout of one paragraph, with offsets measured from the left edge of its column. It
// knows no position on the slide, because the anchor needs the height of all paragraphs before the
// first can be drawn.
struct PreparedParagraph {
  std::vector<TextGlyph> glyphs;
  std::vector<RunStyle> styles;
  std::vector<LaidLine> lines;
  std::optional<LaidBullet> bullet;
  std::optional<float> exact_line_height;  // points; else the factor
  float line_factor = 1;
  float first_start = 0, bullet_x = 0, margin_left = 0;
  float space_before = 0, space_after = 0;
  float tab = 72;
  TextAlign align = TextAlign::left;
};

// A count of 0 means that no numbering is running at this level.
struct NumberingCounter {
  std::string scheme;
  std::uint32_t count = 0;
};

float space_in_points(const std::optional<TextSpacing>& spacing, float reference) {
  if (!spacing) return 0;
  // A percentage is a fraction of a line taken as 1.2 times the font size: 0.5 at 20 points gives
  // 12. A value in points is used as it is.
  return spacing->kind == TextSpacing::Kind::percent ? spacing->value * reference * 1.2f : spacing->value;
}

bool is_break_opportunity(char32_t c, char32_t d) {
  // Breaks only after the last of several spaces, so the next line does not begin with one.
  if (c == ' ' && d != ' ') return true;
  if (c == '/' && d != ' ') return true;
  if (c == '-' || c == 0x2014 || c == '\t') return true;
  return is_east_asian(c) || is_east_asian(d);
}

float glyph_advance(const TextGlyph& glyph, float size, float letter_spacing) {
  const char32_t c = glyph.character;
  // A tab's width depends on where it falls on the line, so it is set during line breaking.
  if (c == '\t') return 0;
  if (c == 0x200B || c == 0xFEFF) return letter_spacing;
  // Tries the glyph's own face, then a fallback face, then assumes half the font size: at 20
  // points with letter spacing 1, an unknown character advances 11.
  auto ratio = char_advance_ratio(glyph.face.face, c);
  if (!ratio) ratio = char_advance_ratio(find_fallback_face(glyph.face, c).face, c);
  return size * ratio.value_or(0.5f) + letter_spacing;
}

// Turns one paragraph into measured lines. The steps build on each other: glyphs give the
// reference size, that sizes the bullet, the bullet's width sets where the first line starts, and
// only then can lines be broken. The number matters only for automatic numbering.
PreparedParagraph prepare_paragraph(const TextFrame& frame, const TextParagraph& paragraph, float column_width,
                                    float scale, float default_factor, std::optional<std::uint32_t> number) {
  PreparedParagraph prepared;
  const ParagraphProperties& props = paragraph.props;

  // 3. Run styles and glyphs.
  const TextRun* first_text = nullptr;
  for (const auto& run : paragraph.runs) {
    const RunProperties& rp = run.props;
    RunStyle style;
    const float unreduced = rp.size.value_or(18) * scale;
    style.size = unreduced;
    // Raised and lowered text is drawn at 0.67 of its size, while the shift is taken from the full
    // size: at 20 points, a baseline of 0.3 gives size 13.4 and shift 6.
    if (rp.baseline && *rp.baseline != 0) style.size *= 0.67f;
    style.shift = rp.baseline.value_or(0) * unreduced;
    style.colour = rp.colour.value_or(kOpaqueBlack);
    style.letter_spacing = rp.letter_spacing.value_or(0);
    style.highlight = rp.highlight;
    style.underline = rp.underline == TriState::on;
    style.strike = rp.strike == TriState::on;
    style.no_fill = rp.no_fill == TriState::on;
    const std::size_t index = prepared.styles.size();
    prepared.styles.push_back(style);
    auto add_break = [&] {
      prepared.glyphs.push_back({face_for(rp, ' '), index, U'\n', 0, true, true});
    };
    if (run.is_break) {
      add_break();
      continue;
    }
    // The first run with text lends its size and look to the bullet; breaks and empty runs are
    // passed over.
    if (!first_text && !run.text.empty()) first_text = &run;
    std::vector<char32_t> chars = decode_utf8(run.text);
    if (rp.latin_font) {
      // Mapping comes before the face is chosen, so that a face is sought for the symbol to be
      // shown and not for the letter that stood for it.
      const std::string font = ascii_lower(*rp.latin_font);
      if (font.starts_with("wingdings") || font == "symbol") {
        for (auto& c : chars) {
          if (auto mapped = map_symbol_font_char(*rp.latin_font, c)) c = *mapped;
        }
      }
    }
    if (rp.caps == TriState::on) {
      std::vector<char32_t> upper;
      for (char32_t c : chars) {
        for (char32_t u : upper_case(c)) upper.push_back(u);
      }
      chars = std::move(upper);
    }
    for (char32_t c : chars) {
      if (c == '\n' || c == 0x0B || c == '\r') {
        add_break();
        continue;
      }
      // Only a tab starts without a final advance.
      TextGlyph glyph{face_for(rp, c), index, c, 0, false, c != '\t'};
      glyph.advance = glyph_advance(glyph, style.size, style.letter_spacing);
      prepared.glyphs.push_back(std::move(glyph));
    }
  }

  // 4. Reference size and bullet.
  float reference = 18;
  if (first_text) reference = first_text->props.size.value_or(18);
  else if (paragraph.end_props.size) reference = *paragraph.end_props.size;
  else if (props.run_defaults.size) reference = *props.run_defaults.size;
  const float r_s = reference * scale;
  const bool has_visible = std::any_of(prepared.glyphs.begin(), prepared.glyphs.end(), [](const TextGlyph& g) { return !g.is_break; });
  // A paragraph of nothing but breaks gets no bullet.
  if (has_visible && props.bullet && props.bullet->kind != quorla::Bullet::Kind::none) {
    LaidBullet bullet;
    bullet.text = props.bullet->kind == quorla::Bullet::Kind::character
                      ? props.bullet->text
                      : format_autonumber(props.bullet->text, number.value_or(1));
    RunProperties bullet_props = first_text ? clone_run_properties(first_text->props) : RunProperties{};
    if (props.bullet_font.kind == BulletFont::Kind::typeface) {
      const std::string& typeface = props.bullet_font.typeface;
      auto chars = decode_utf8(bullet.text);
      std::optional<char32_t> mapped = chars.empty() ? std::nullopt : map_symbol_font_char(typeface, chars.front());
      // A mapped symbol no longer needs its symbol font, so the bullet becomes that one character
      // in a font chosen for symbols. Otherwise the typeface is kept as given.
      if (mapped) {
        bullet.text.clear();
        append_utf8(bullet.text, *mapped);
        bullet_props.latin_font = "Segoe UI Symbol";
      } else {
        bullet_props.latin_font = typeface;
      }
      bullet_props.bold = TriState::off;
      bullet_props.italic = TriState::off;
    }
    if (props.bullet_colour.kind == BulletColour::Kind::colour) bullet.colour = props.bullet_colour.colour;
    else bullet.colour = bullet_props.colour.value_or(kOpaqueBlack);
    // The size follows the text unless set: with text scaled to 16 points, a factor of 0.75 gives
    // 12. A size in points is still scaled by the frame.
    if (!props.bullet_size) bullet.size = r_s;
    else if (props.bullet_size->kind == TextSpacing::Kind::percent) bullet.size = props.bullet_size->value * r_s;
    else bullet.size = props.bullet_size->value * scale;
    auto chars = decode_utf8(bullet.text);
    bullet.face = face_for(bullet_props, chars.empty() ? U' ' : chars.front());
    // A private-use bullet of a symbol font we do not have (StarBats bullets of LibreOffice decks)
    // would show as a box of hex digits: it is drawn as the common bullet instead.
    if (chars.size() == 1 && chars[0] >= 0xE000 && chars[0] <= 0xF8FF &&
        !char_advance_ratio(find_fallback_face(bullet.face, chars[0]).face, chars[0])) {
      // Both forms must change together: the width below is summed from chars, while drawing uses
      // bullet.text.
      chars = {0x2022};
      bullet.text = "\u2022";
      bullet.face = face_for(bullet_props, chars[0]);
    }
    for (char32_t c : chars) bullet.width += measure_char_advance(find_fallback_face(bullet.face, c), c, bullet.size);
    prepared.bullet = std::move(bullet);
  }

  // 5. Tab size and the first line's start.
  prepared.tab = props.default_tab_size ? std::max(*props.default_tab_size, 1.0f) : 72.0f;
  prepared.margin_left = props.margin_left.value_or(0);
  const float indent = props.indent.value_or(0);
  // The indent is often negative, which hangs the bullet to the left of the margin.
  prepared.bullet_x = prepared.margin_left + indent;
  if (!prepared.bullet) {
    prepared.first_start = prepared.margin_left + indent;
  } else {
    // Where the bullet ends. With margin 27, indent -27 and width 6 it ends at 6, so the text
    // starts at the margin, 27. With margin and indent 0 it passes the margin, and the text moves
    // to the next tab stop, 72.
    const float e = prepared.margin_left + indent + prepared.bullet->width;
    prepared.first_start = e <= prepared.margin_left + 0.01f ? prepared.margin_left
                                                             : prepared.tab * (std::floor(e / prepared.tab) + 1);
  }
  prepared.align = props.align.value_or(TextAlign::left);

  // 6. Line breaking.
  auto& glyphs = prepared.glyphs;
  struct Line {
    std::size_t start, end;
    bool first;
  };
  std::vector<Line> lines;
  std::size_t start = 0;
  float w = 0;
  std::size_t opportunity = 0;  // where the line may break; 0 for none (it always lies past a line's start)
  bool first = true;
  // Closes the current line and forgets its break opportunity. The caller sets w, because glyphs
  // may be carried over to the new line.
  auto new_line = [&](std::size_t end, std::size_t next_start) {
    lines.push_back({start, end, first});
    first = false;
    start = next_start;
    opportunity = 0;
  };
  // Greedy filling: k advances only when a glyph is placed or a break is used up. An overflowing
  // glyph is tried again on the new line, where the first line's offset no longer applies.
  for (std::size_t k = 0; k < glyphs.size();) {
    TextGlyph& g = glyphs[k];
    const float offset = first ? prepared.first_start : prepared.margin_left;
    // Without wrapping the width is infinite, so only explicit breaks end a line. The minimum of 1
    // covers margins wider than the column.
    const float avail = frame.wrap ? std::max(column_width - offset, 1.0f) : std::numeric_limits<float>::infinity();
    if (g.is_break) {
      // The break glyph belongs to neither line: the old one ends before it and the next starts
      // after it.
      new_line(k, k + 1);
      w = 0;
      ++k;
      continue;
    }
    if (g.character == '\t' && !g.fixed) {
      const float p = offset + w;
      // Runs to the next multiple of the tab size, counted from the column's edge: at 30 with tabs
      // of 72 the advance is 42. The 0.01 keeps a position rounded to just below a stop from
      // yielding a tab of almost no width.
      g.advance = prepared.tab * (std::floor((p + 0.01f) / prepared.tab) + 1) - p;
    }
    // The opportunity before this glyph counts for its own overflow: remembered only once the glyph
    // was on the line, it would send the previous word to the next line with this one.
    if (k != start && is_break_opportunity(glyphs[k - 1].character, g.character)) opportunity = k;
    // Spaces may hang over the edge without wrapping. The test on start lets the first glyph of a
    // line stay however wide it is; without it, a glyph wider than the column would loop forever.
    if (g.character != ' ' && k != start && w + g.advance > avail) {
      if (opportunity > start) {
        const std::size_t at = opportunity;
        // Goes back to the last opportunity and sums the carried glyphs again. When the "o" of
        // "one two" overflows, the line ends after the space and "tw" opens the next one.
        new_line(at, at);
        w = 0;
        for (std::size_t j = at; j < k; ++j) w += glyphs[j].advance;
      } else {
        // A word too long for the line is split right before the glyph that did not fit.
        new_line(k, k);
        w = 0;
      }
      continue;  // glyph k again, on the new line
    }
    w += g.advance;
    g.fixed = true;
    ++k;
  }
  // Always adds a line, so an empty paragraph, or text ending in a break, still takes up the
  // height of one.
  lines.push_back({start, glyphs.size(), first});

  // 7. Line measures.
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const auto& line = lines[li];
    LaidLine laid{line.start, line.end, line.end, 0, 0, 0, line.first, li + 1 == lines.size()};
    while (laid.visible_end > laid.start && glyphs[laid.visible_end - 1].character == ' ') --laid.visible_end;
    for (std::size_t j = laid.start; j < laid.visible_end; ++j) laid.width += glyphs[j].advance;
    for (std::size_t j = laid.start; j < laid.end; ++j) {
      const RunStyle& style = prepared.styles[glyphs[j].style];
      // Undoes the reduction for raised and lowered text, so such a run claims the height of its
      // full size: 13.4 / 0.67 = 20.
      const float size = style.shift != 0 ? style.size / 0.67f : style.size;
      const FaceMetrics m = load_cached_face(glyphs[j].face.face);
      laid.ascent = std::max(laid.ascent, size * m.ascent);
      laid.descent = std::max(laid.descent, size * (m.descent + m.line_gap));
    }
    // No glyph gave a height, as on a blank line. One closed by a break takes that break's size;
    // otherwise the end-of-paragraph properties over the run defaults decide.
    if (laid.ascent == 0) {
      RunProperties run = clone_run_properties(props.run_defaults);
      float size;
      if (laid.start == laid.end && laid.end < glyphs.size() && glyphs[laid.end].is_break) {
        size = prepared.styles[glyphs[laid.end].style].size;
      } else {
        merge_run_properties(run, paragraph.end_props);
        size = run.size.value_or(18) * scale;
      }
      const FaceMetrics m = load_cached_face(face_for(run, 'x').face);
      laid.ascent = size * m.ascent;
      laid.descent = size * (m.descent + m.line_gap);
    }
    prepared.lines.push_back(laid);
  }

  // 8. Spacing.
  if (props.line_spacing && props.line_spacing->kind == TextSpacing::Kind::points) {
    // An exact height is taken as it stands, untouched by the font scale and the reduction.
    prepared.exact_line_height = props.line_spacing->value;
  } else if (props.line_spacing) {
    // The reduction is subtracted, not multiplied: 0.9 less 0.2 leaves 0.7. The floor of 0.1 keeps
    // lines from collapsing or running upwards.
    prepared.line_factor = std::max(props.line_spacing->value - frame.line_spacing_reduction, 0.1f);
  } else {
    prepared.line_factor = default_factor;
  }
  prepared.space_before = space_in_points(props.space_before, r_s);
  prepared.space_after = space_in_points(props.space_after, r_s);
  return prepared;
}

// Used both for the total and for drawing, so the anchor computed from one fits the other.
float line_height(const PreparedParagraph& p, const LaidLine& line) {
  return p.exact_line_height ? *p.exact_line_height : (line.ascent + line.descent) * p.line_factor;
}

// --- drawing ---

std::string family_attribute(std::string_view family) {
  // A family name that CSS cannot read unquoted (a word starting with a digit, a comma) is quoted.
  bool quote = false;
  bool word_start = true;
  for (char c : family) {
    if (c == ',' || c == '"' || c == '\'' || c == ';') quote = true;
    if (word_start && c >= '0' && c <= '9') quote = true;
    word_start = c == ' ';
  }
  std::string escaped = escape_svg_text(family);
  // The quotes are entities added after escaping; added before, they would be escaped themselves.
  return quote ? "&apos;" + escaped + "&apos;" : escaped;
}

std::string paint_parts(const SlideColour& colour) {
  std::string out = fmt::format(R"( fill="{}")", format_svg_colour(colour));
  if (colour.alpha < 0.999f) out += fmt::format(R"( fill-opacity="{}")", n(colour.alpha));
  return out;
}

std::string face_parts(const ResolvedFace& face) {
  std::string out;
  if (face.weight != 400) out += fmt::format(R"( font-weight="{}")", face.weight);
  if (face.italic) out += R"( font-style="italic")";
  return out;
}

std::string collect_glyph_text(const std::vector<TextGlyph>& glyphs, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) append_utf8(text, glyphs[i].character);
  return text;
}

void write_rect(std::string& out, float x, float y, float w, float h, const SlideColour& colour) {
  out += fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}" fill="{}"/>)", n(x), n(y), n(w), n(h),
                     format_svg_colour(colour));
}

// Draws a line as stretches of glyphs that share style and face, each placed at an x computed from
// our own advances. Within a stretch, the highlight is written first so that the text lies over
// it.
void draw_line(const PreparedParagraph& p, const LaidLine& line, const TextFrame& frame, float left_edge, float baseline,
               float column_width, std::string& out) {
  const auto& glyphs = p.glyphs;
  const float start_offset = line.first ? p.first_start : p.margin_left;
  const float avail = column_width - start_offset;
  float x = left_edge + start_offset;
  if (p.align == TextAlign::right) x += avail - line.width;
  else if (p.align == TextAlign::centre) x += (avail - line.width) / 2;

  std::size_t spaces = 0;
  for (std::size_t j = line.start; j < line.visible_end; ++j) spaces += glyphs[j].character == ' ';
  const std::size_t count = line.visible_end - line.start;
  float space_extra = 0, glyph_extra = 0;
  bool justify = false, distribute = false;
  // The paragraph's last line stays ragged, but one that ends in a break inside the paragraph is
  // stretched. With 200 available, a width of 180 and 4 spaces, each space grows by 5.
  if (p.align == TextAlign::justify && spaces > 0 && !line.last && frame.wrap && avail > line.width) {
    justify = true;
    space_extra = (avail - line.width) / static_cast<float>(spaces);
  } else if (p.align == TextAlign::distributed && count >= 2 && avail > line.width) {
    distribute = true;
    glyph_extra = (avail - line.width) / static_cast<float>(count - 1);
  }

  float sx = x;
  for (std::size_t s = line.start; s < line.visible_end;) {
    std::size_t e = s + 1;
    const bool tab = glyphs[s].character == '\t';
    if (!distribute) {
      // When justifying, words and spaces become separate stretches, since the widened spaces must
      // show in the x of the next word. When distributing, every glyph stands alone.
      while (e < line.visible_end && !tab && glyphs[e].character != '\t' && glyphs[e].style == glyphs[s].style &&
             glyphs[e].face == glyphs[s].face &&
             (!justify || (glyphs[e].character == ' ') == (glyphs[e - 1].character == ' '))) {
        ++e;
      }
    }
    float advance = 0;
    for (std::size_t j = s; j < e; ++j) {
      advance += glyphs[j].advance;
      if (justify && glyphs[j].character == ' ') advance += space_extra;
      if (distribute) advance += glyph_extra;
    }
    const RunStyle& style = p.styles[glyphs[s].style];
    const ResolvedFace& face = glyphs[s].face;
    if (style.highlight) {
      const FaceMetrics m = load_cached_face(face.face);
      write_rect(out, sx, baseline - m.ascent * style.size, advance, style.size * (m.ascent + m.descent), *style.highlight);
    }
    // Tabs and unfilled text write no glyphs, yet they keep their highlight and still move the
    // position on.
    if (!tab && !style.no_fill) {
      // SVG's y axis points down, so subtracting raises the text.
      const float y = baseline - style.shift;
      out += fmt::format(R"(<text x="{}" y="{}" font-family="{}" font-size="{}"{}{}{} xml:space="preserve">{}</text>)",
                         n(sx), n(y), family_attribute(face.family), n(style.size), face_parts(face),
                         style.letter_spacing != 0 ? fmt::format(R"( letter-spacing="{}")", n(style.letter_spacing))
                                                   : std::string(),
                         paint_parts(style.colour), escape_svg_text(collect_glyph_text(glyphs, s, e)));
      const float thickness = std::max(0.06f * style.size, 0.5f);
      if (style.underline) write_rect(out, sx, y + 0.11f * style.size, advance, thickness, style.colour);
      if (style.strike) write_rect(out, sx, y - 0.3f * style.size, advance, thickness, style.colour);
    }
    sx += advance;
    s = e;
  }
}

}  // namespace

std::optional<char32_t> map_symbol_font_char(std::string_view font, char32_t c) {
  const std::string name = ascii_lower(font);
  // Accepts a plain byte or the same byte in the private range at 0xF000, so 0xFC and 0xF0FC both
  // give 0x2714. Anything else has no mapping, and the callers keep the character.
  if (c >= 0x100 && !(c >= 0xF000 && c <= 0xF0FF)) return std::nullopt;
  const unsigned b = c & 0xFF;
  if (name.starts_with("wingdings")) {
    static constexpr std::pair<unsigned, char32_t> kWingdings[] = {
        {0x3E, 0x2706}, {0x4A, 0x263A}, {0x6C, 0x25CF}, {0x6E, 0x25A0}, {0x6F, 0x25A1}, {0x71, 0x2751},
        {0x75, 0x25C6}, {0x76, 0x2756}, {0x77, 0x2B25}, {0x9F, 0x2022}, {0xA8, 0x25FB}, {0xAB, 0x2605},
        {0xD8, 0x27A2}, {0xE0, 0x2192}, {0xE8, 0x2794}, {0xF0, 0x21E8}, {0xFB, 0x2716}, {0xFC, 0x2714},
    };
    for (auto [byte, mapped] : kWingdings) {
      if (byte == b) return mapped;
    }
    // A byte outside the table still becomes a symbol, as its plain letter would make no sense to
    // the reader.
    return 0x25AA;
  }
  if (name == "symbol") {
    if (b == 0xA8) return 0x2663;
    if (b == 0xAE) return 0x2192;
    if (b == 0xB7) return 0x2022;
    if (b == 0xD8) return 0x00AC;
    return static_cast<char32_t>(b);
  }
  return std::nullopt;
}

std::string format_roman_numeral(std::uint32_t number, bool upper) {
  static constexpr std::pair<std::uint32_t, std::string_view> kParts[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"},
  };
  std::string out;
  // Relies on the table running from large to small with the subtractive pairs in their places:
  // 1994 gives m, cm, xc, iv. Zero gives an empty string.
  for (auto [value, letters] : kParts) {
    while (number >= value) {
      out += letters;
      number -= value;
    }
  }
  if (upper) {
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Splits the scheme into a number style and a suffix: "romanUcParenR" with 4 gives "IV)". An
// unknown style is written as digits with a dot.
std::string format_autonumber(std::string_view scheme, std::uint32_t number) {
  std::string digits;
  std::string_view suffix;
  auto letters = [&](char base) {
    // Past 26 the letter is repeated, not combined: 26 is z, 27 is aa, 28 is bb. Zero is treated
    // as one.
    const std::uint32_t k = number == 0 ? 0 : number - 1;
    return std::string(k / 26 + 1, static_cast<char>(base + k % 26));
  };
  if (scheme.starts_with("arabic")) {
    digits = std::to_string(number);
    suffix = scheme.substr(6);
  } else if (scheme.starts_with("romanUc")) {
    digits = format_roman_numeral(number, true);
    suffix = scheme.substr(7);
  } else if (scheme.starts_with("romanLc")) {
    digits = format_roman_numeral(number, false);
    suffix = scheme.substr(7);
  } else if (scheme.starts_with("alphaUc")) {
    digits = letters('A');
    suffix = scheme.substr(7);
  } else if (scheme.starts_with("alphaLc")) {
    digits = letters('a');
    suffix = scheme.substr(7);
  } else {
    digits = std::to_string(number);
    suffix = "Period";
  }
  if (suffix == "Plain") return digits;
  if (suffix == "ParenR") return digits + ")";
  if (suffix == "ParenBoth") return "(" + digits + ")";
  if (suffix == "Minus") return "- " + digits + " -";
  // Takes in "Period" and any suffix not handled above.
  return digits + ".";
}

// Lays out all paragraphs first, then places and draws them, appending SVG to `out`. The result is
// the height of the text as one stack, even when it is spread over columns.
float render_text_body(const TextFrame& frame, float x, float y, float width, float height, std::string& out) {
  // 1. The box (turned about its centre for vertical text), columns and factors.
  float bx = x, by = y, bw = width, bh = height;
  if (frame.rotation != 0) {
    // Swaps the sides about the same centre, so that turning the result fills the original box:
    // 100 by 40 at the origin becomes 40 by 100 at (30, -30).
    bx = x + width / 2 - height / 2;
    by = y + height / 2 - width / 2;
    std::swap(bw, bh);
  }
  const unsigned columns = std::clamp(frame.columns == 0 ? 1u : frame.columns, 1u, 16u);
  float column_width = std::max(bw - frame.left_inset - frame.right_inset, 1.0f);
  if (columns >= 2) {
    // The gaps between columns come off first: 210 wide with two columns and a gap of 10 gives 100
    // each.
    column_width = std::max((column_width - static_cast<float>(columns - 1) * frame.column_spacing) / columns, 1.0f);
  }
  const float scale = frame.font_scale > 0 ? frame.font_scale : 1;
  const float default_factor = std::max(1 - frame.line_spacing_reduction, 0.1f);

  // 2. to 8. Numbering, then each paragraph prepared in order.
  std::array<NumberingCounter, 10> counters;
  std::vector<PreparedParagraph> paragraphs;
  paragraphs.reserve(frame.paragraphs.size());
  for (const auto& paragraph : frame.paragraphs) {
    const unsigned j = std::min(paragraph.level, 9u);
    std::optional<std::uint32_t> number;
    const auto& bullet = paragraph.props.bullet;
    if (!bullet || bullet->kind != quorla::Bullet::Kind::auto_number) {
      // A paragraph without numbering ends the lists at its level and deeper, while those at
      // shallower levels carry on.
      for (unsigned k = j; k < 10; ++k) counters[k] = {};
    } else {
      // Holds one less than the first number, because the increment below comes before use: a list
      // starting at 5 is set to 4. A change of scheme starts anew.
      if (counters[j].scheme != bullet->text || counters[j].count == 0) counters[j] = {bullet->text, bullet->start_at - 1};
      const bool has_text = std::any_of(paragraph.runs.begin(), paragraph.runs.end(),
                                        [](const TextRun& r) { return !r.is_break && !r.text.empty(); });
      // A paragraph without text uses up no number, so the next one with text follows on without a
      // gap.
      if (has_text) ++counters[j].count;
      for (unsigned k = j + 1; k < 10; ++k) counters[k] = {};
      number = counters[j].count == 0 ? 1 : counters[j].count;
    }
    paragraphs.push_back(prepare_paragraph(frame, paragraph, column_width, scale, default_factor, number));
  }

  // 9. Heights and the vertical anchor.
  float total = 0;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    for (const auto& line : p.lines) total += line_height(p, line);
    // The space before the first paragraph and after the last is left out. The drawing loop below
    // must keep the same rule, or anchored text would shift.
    if (i > 0) total += p.space_before;
    if (i + 1 < paragraphs.size()) total += p.space_after;
  }
  const float inner = bh - frame.top_inset - frame.bottom_inset;
  float top = by + frame.top_inset;
  // Anchoring applies to a single column only; several columns always fill from the top. Centred
  // text taller than the box sticks out equally above and below.
  if (columns == 1 && frame.anchor == 'b') top = by + bh - frame.bottom_inset - total;
  else if (columns == 1 && frame.anchor == 'c') top = by + frame.top_inset + (inner - total) / 2;

  // Drawing.
  std::string drawn;
  // Turned text is gathered apart, since it has to be wrapped in one rotated group at the end.
  std::string& target = frame.rotation != 0 ? drawn : out;
  float cur = top;
  unsigned column = 0;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    if (i > 0) cur += p.space_before;
    for (const auto& line : p.lines) {
      const float lh = line_height(p, line);
      // Moves on when a line would pass the bottom by more than half a point. A line at the top of
      // a column stays there even if too tall, and the last column runs over.
      if (columns >= 2 && cur + lh > top + inner + 0.5f && cur > top + 0.5f && column + 1 < columns) {
        ++column;
        cur = top;
      }
      // An exact height is shared in the ratio of ascent to descent: 15 and 5 in a height of 30
      // put the baseline 22.5 below the line's top. The minimum avoids dividing by zero.
      const float baseline = p.exact_line_height
                                 ? cur + line.ascent * *p.exact_line_height / std::max(line.ascent + line.descent, 0.01f)
                                 : cur + line.ascent * p.line_factor;
      const float left_edge = bx + frame.left_inset + static_cast<float>(column) * (column_width + frame.column_spacing);
      if (line.first && p.bullet) {
        const auto& b = *p.bullet;
        auto chars = decode_utf8(b.text);
        // Picks the fallback face by the first character, as the measuring did, so that the drawn
        // bullet matches the width reserved for it.
        const ResolvedFace face = find_fallback_face(b.face, chars.empty() ? U' ' : chars.front());
        target += fmt::format(R"(<text x="{}" y="{}" font-family="{}" font-size="{}"{}{} xml:space="preserve">{}</text>)",
                              n(left_edge + p.bullet_x), n(baseline), family_attribute(face.family), n(b.size),
                              face_parts(face), paint_parts(b.colour), escape_svg_text(b.text));
      }
      draw_line(p, line, frame, left_edge, baseline, column_width, target);
      cur += lh;
    }
    if (i + 1 < paragraphs.size()) cur += p.space_after;
  }
  if (frame.rotation != 0) {
    out += fmt::format(R"~(<g transform="rotate({} {} {})">{}</g>)~", frame.rotation, n(x + width / 2), n(y + height / 2),
                       drawn);
  }
  return total;
}

}  // namespace quorla
