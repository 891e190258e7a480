// The data of a document's PDF: blocks, runs, tables and pictures as the page template reads them.
#include "doc/pdf_data.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/budgets.h"
#include "core/fonts.h"
#include "doc/blocks.h"
#include "doc/locale.h"
#include "doc/long_words.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

constexpr unsigned kMaxNesting = 60;

// Half away from zero, in single precision.
float round_to(float value, float scale) { return std::round(value * scale) / scale; }

nlohmann::json number(float value) {
  if (!std::isfinite(value)) return nullptr;
  return double(value);
}

nlohmann::json text_paragraph(std::string text) {
  return {{"k", "p"}, {"r", nlohmann::json::array({{{"t", std::move(text)}}})}};
}

// Whether the helper can be handed the picture: the engine decodes every picture it is handed
// whole, so the pixels its header claims count against what one document may hand over.
bool within_picture_pixels(SerializeState& state, const Picture& picture) {
  if (picture.format == "svg") return true;  // drawn as shapes, not decoded to pixels
  const std::uint64_t pixels = std::uint64_t{picture.pixel_width} * picture.pixel_height;
  if (pixels > kTypesetPicturePixels - state.picture_pixels) return false;
  state.picture_pixels += pixels;
  return true;
}

nlohmann::json serialize_picture(SerializeState& state, const Picture& picture, float width, float max_height) {
  if (!state.pictures_allowed || !within_picture_pixels(state, picture)) {
    if (picture.alt.empty()) return nullptr;
    return text_paragraph("[" + picture.alt + "]");
  }
  const auto [w, h] = fit_picture(picture, width, max_height);
  const std::string path = "/img/" + std::to_string(state.pictures.size()) + "." + picture.format;
  state.pictures.emplace_back(path, picture.data);
  return {{"k", "img"}, {"src", path}, {"w", number(std::max(w, 1.0f))}, {"h", number(std::max(h, 1.0f))},
          {"alt", picture.alt}};
}

// The template's monospace text (code runs and blocks) and its characters' width in ems, and its
// heading sizes by level.
constexpr float kMonoSize = 9.5f;
constexpr double kMonoEm = 0.602;
constexpr float kHeadingSizes[6] = {16, 13, 12, 11, 11, 11};

// A paragraph, heading or list item: its runs in `width` at `size`; "tab" true when a run holds a
// tab, with the stops ("ts": [position, "l" | "c" | "r" | "e"], each within the width) when it has
// any.
nlohmann::json line_object(SerializeState& state, const char* kind, const std::vector<DocRun>& runs, float width,
                           float size, const std::vector<TabStop>& stops) {
  nlohmann::json o = {{"k", kind}, {"r", serialize_runs(runs, width, size, state.word_breaks)}};
  const bool tab = std::any_of(runs.begin(), runs.end(), [](const DocRun& r) {
    const auto* t = std::get_if<TextRun>(&r);
    return t && t->text.find('\t') != std::string::npos;
  });
  if (!tab) return o;
  o["tab"] = true;
  nlohmann::json list = nlohmann::json::array();
  const float room = std::max(width, 1.0f);
  for (const auto& stop : stops) {
    if (!(stop.position > 0)) continue;
    const float at = std::min(stop.position, room);
    const char* align = stop.align == TabStop::Align::right ? "r" : stop.align == TabStop::Align::center ? "c" : "l";
    // A right or centre stop at the line's end (a table of contents' page numbers at the margin):
    // its text ends at the margin, "e". A gap measured to end exactly there can come out a hair
    // too wide and push the text to the next line.
    if (stop.align != TabStop::Align::left && at >= room - 1.0f) align = "e";
    list.push_back({number(at), align});
  }
  if (!list.empty()) o["ts"] = std::move(list);
  return o;
}

// A paragraph of more than kTypesetParagraphPieceChars characters goes to the engine in pieces
// ("r", then "more": the further pieces' runs) that the template sets as one paragraph, lines
// apart: the engine's cost of one paragraph grows faster than its length (16,000 words of 300
// letters took 44 s as one paragraph, 7 s as 16,000). A piece ends where a line ends anyway (a
// line break or a line feed), else at a space, which ends that one line early.
nlohmann::json split_long_paragraph(nlohmann::json paragraph) {
  nlohmann::json& runs = paragraph["r"];
  std::uint64_t total = 0;
  for (const auto& run : runs)
    if (const auto t = run.find("t"); t != run.end()) total += t->get_ref<const std::string&>().size();
  if (total <= kTypesetParagraphPieceChars) return paragraph;
  nlohmann::json pieces = nlohmann::json::array();
  nlohmann::json piece = nlohmann::json::array();
  std::uint64_t size = 0;
  for (auto& run : runs) {
    if (run.contains("br")) {
      if (size >= kTypesetParagraphPieceChars) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
        piece = nlohmann::json::array();
        size = 0;
      } else {
        piece.push_back(std::move(run));
      }
      continue;
    }
    std::string text = std::move(run["t"].get_ref<std::string&>());
    std::size_t from = 0;
    while (text.size() - from + size > kTypesetParagraphPieceChars) {
      // The first place past the piece's share where a line may end: a line feed, else a space.
      const std::size_t want = from + (size < kTypesetParagraphPieceChars ? kTypesetParagraphPieceChars - size : 0);
      std::size_t at = text.find('\n', want);
      const std::size_t space = text.find(' ', want);
      if (at == std::string::npos || (space != std::string::npos && space + 200 < at)) at = space;
      if (at == std::string::npos) break;
      nlohmann::json part = run;
      part["t"] = text.substr(from, at - from);
      if (at > from) piece.push_back(std::move(part));
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece = nlohmann::json::array();
      size = 0;
      from = at + 1;
    }
    run["t"] = text.substr(from);
    size += text.size() - from;
    if (text.size() > from) piece.push_back(std::move(run));
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  if (pieces.size() < 2) {
    paragraph["r"] = pieces.empty() ? nlohmann::json::array() : std::move(pieces[0]);
    return paragraph;
  }
  paragraph["r"] = std::move(pieces[0]);
  pieces.erase(pieces.begin());
  paragraph["more"] = std::move(pieces);
  return paragraph;
}

std::string row_text(const std::vector<DocCell>& row) {
  std::string text;
  const auto cells = collect_cell_texts(row);
  for (std::size_t i = 0; i < cells.size(); ++i) text += (i ? "  " : "") + cells[i];
  return text;
}

}  // namespace

PageGeometry page_geometry(Paper paper, bool landscape) {
  float w = paper == Paper::A4 ? 595.3f : 612.0f;
  float h = paper == Paper::A4 ? 841.9f : 792.0f;
  if (landscape) std::swap(w, h);
  return {w, h, w - 144.0f, h - 144.0f - 40.0f};
}

std::vector<std::string> build_font_list(const std::optional<std::string>& family) {
  static constexpr std::array<std::string_view, 17> kFallbacks = {
      "Calibri",         "Carlito",        "Arial",          "Segoe UI",          "Segoe UI Symbol",
      "Segoe UI Emoji",  "Microsoft YaHei", "Yu Gothic",     "Malgun Gothic",     "Microsoft JhengHei",
      "Nirmala UI",      "Leelawadee UI",  "Ebrima",         "Gadugi",            "Sylfaen",
      "Segoe UI Historic", "Cambria Math"};
  std::vector<std::string> list;
  if (family) {
    const std::string_view trimmed = trim_white_space(*family);
    if (!trimmed.empty()) list.emplace_back(trimmed);
  }
  for (std::string_view fallback : kFallbacks) {
    const std::string lower = ascii_lower(fallback);
    if (std::none_of(list.begin(), list.end(), [&](const std::string& s) { return ascii_lower(s) == lower; }))
      list.emplace_back(fallback);
  }
  return list;
}

nlohmann::json serialize_runs(const std::vector<DocRun>& runs) {
  WordBreakBudget none;
  return serialize_runs(runs, 0.0f, 0.0f, none);
}

nlohmann::json serialize_runs(const std::vector<DocRun>& runs, float width, float size, WordBreakBudget& breaks) {
  nlohmann::json out = nlohmann::json::array();
  breaks.paragraph = kTypesetParagraphWordBreaks;
  for (const auto& run : runs) {
    const auto* t = std::get_if<TextRun>(&run);
    if (!t) {
      out.push_back({{"br", true}});
      continue;
    }
    bool marked = false;
    std::string text = size > 0 ? mark_long_words(t->text, width, t->code ? kMonoSize : size, &marked,
                                                  t->code ? kMonoEm : 0.4, breaks)
                                : t->text;
    nlohmann::json o = {{"t", std::move(text)}};
    if (marked) o["w"] = true;
    if (t->bold) o["b"] = true;
    if (t->italic) o["i"] = true;
    if (t->underline) o["u"] = true;
    if (t->strike) o["s"] = true;
    if (t->code) o["c"] = true;
    if (t->superscript) o["sup"] = true;
    if (t->subscript) o["sub"] = true;
    if (t->link) o["l"] = *t->link;
    out.push_back(std::move(o));
  }
  return out;
}

nlohmann::json serialize_blocks(SerializeState& state, const std::vector<DocBlock>& blocks, float width,
                                float max_height) {
  nlohmann::json out = nlohmann::json::array();
  const auto numbers = number_list_items(blocks);
  const float text_width = state.text_width > 0 ? state.text_width : width;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const DocBlock& block = blocks[i];
    if (const auto* h = block.get<Heading>()) {
      const int level = h->level == 0 ? 1 : std::min<int>(h->level, 6);
      auto o = line_object(state, "h", h->runs, text_width, kHeadingSizes[level - 1], {});
      o["l"] = level;
      out.push_back(std::move(o));
    } else if (const auto* p = block.get<Paragraph>()) {
      out.push_back(split_long_paragraph(line_object(state, "p", p->runs, text_width, state.text_size, p->tab_stops)));
    } else if (const auto* li = block.get<ListItem>()) {
      const std::string marker = format_list_marker(li->level, li->ordered, li->ordered ? numbers[i].number : 1);
      const int level = std::min<int>(li->level, 8);
      // The item's text starts (level x 0.25 + 0.5) in from the left.
      auto o = line_object(state, "li", li->runs, text_width - (float(level) * 0.25f + 0.5f) * 72.0f, state.text_size, {});
      o["l"] = level;
      o["m"] = marker;
      out.push_back(std::move(o));
    } else if (const auto* t = block.get<Table>()) {
      if (state.nesting + 5 > kMaxNesting) {
        for (const auto& row : t->rows) out.push_back(text_paragraph(row_text(row)));
      } else {
        state.nesting += 5;
        out.push_back(serialize_table(state, *t, width, max_height));
        state.nesting -= 5;
      }
    } else if (const auto* pic = block.get<Picture>()) {
      auto o = serialize_picture(state, *pic, width, max_height);
      if (!o.is_null()) out.push_back(std::move(o));
    } else if (const auto* q = block.get<Quote>()) {
      if (state.nesting + 2 > kMaxNesting) {
        for (auto& o : serialize_blocks(state, q->blocks, width, max_height)) out.push_back(std::move(o));
      } else {
        state.nesting += 2;
        const float saved = state.text_width;
        if (saved > 0) state.text_width = std::max(saved - 14.0f, 1.0f);
        out.push_back({{"k", "q"}, {"b", serialize_blocks(state, q->blocks, width - 14.0f, max_height)}});
        state.text_width = saved;
        state.nesting -= 2;
      }
    } else if (const auto* c = block.get<Code>()) {
      // Set within the block's inset of 8 pt on each side, a line longer than it is wrapped.
      const auto columns = static_cast<std::size_t>(std::max(1.0f, (text_width - 16.0f) / (kMonoSize * float(kMonoEm))));
      out.push_back({{"k", "code"}, {"t", wrap_code_lines(c->text, columns)}});
    } else if (block.get<PageBreak>()) {
      out.push_back({{"k", "pb"}});
    } else if (block.get<Rule>()) {
      out.push_back({{"k", "hr"}});
    }
  }
  return out;
}

nlohmann::json serialize_table(SerializeState& state, const Table& table, float width, float max_height) {
  std::uint64_t cols = 0;
  for (const auto& row : table.rows) {
    std::uint64_t sum = 0;
    for (const auto& cell : row) sum += std::max<std::uint64_t>(cell.span, 1);
    cols = std::max(cols, sum);
  }
  if (cols == 0) cols = 1;
  const float cw = std::max(width / float(cols) - 11.0f, 20.0f);
  const bool proportional =
      table.column_widths && table.column_widths->size() == cols &&
      std::all_of(table.column_widths->begin(), table.column_widths->end(), [](float w) { return w > 0.0f; });
  float share_sum = 0;
  if (proportional)
    for (float w : *table.column_widths) share_sum += w;
  // What a cell's text is set in, for words too long for it: its columns' share of the width when the
  // table gives one, less the cell's insets (pictures keep the Part's even share).
  auto text_width = [&](std::uint64_t first, std::uint64_t span) {
    if (!proportional) return cw * float(span);
    float share = 0;
    for (std::uint64_t c = first; c < first + span; ++c) share += (*table.column_widths)[c];
    return std::max(width * share / share_sum - 11.0f, 1.0f);
  };
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : table.rows) {
    nlohmann::json cells = nlohmann::json::array();
    std::uint64_t used = 0;
    for (const auto& cell : row) {
      if (used >= cols) break;
      const std::uint64_t span = std::min(cols - used, std::max<std::uint64_t>(cell.span, 1));
      const float saved = state.text_width;
      state.text_width = text_width(used, span);
      nlohmann::json entry = {{"b", serialize_blocks(state, cell.blocks, cw * float(span), max_height)}, {"cs", span}};
      if (cell.gap) entry["gap"] = true;
      cells.push_back(std::move(entry));
      state.text_width = saved;
      used += span;
    }
    for (; used < cols; ++used) cells.push_back({{"b", nlohmann::json::array()}, {"cs", 1}});
    rows.push_back(std::move(cells));
  }
  nlohmann::json widths = nullptr;
  if (table.column_widths && table.column_widths->size() == cols &&
      std::all_of(table.column_widths->begin(), table.column_widths->end(), [](float w) { return w > 0.0f; })) {
    float sum = 0;
    for (float w : *table.column_widths) sum += w;
    widths = nlohmann::json::array();
    for (float w : *table.column_widths) widths.push_back(number(round_to(w / sum, 1000.0f)));
  }
  return {{"k", "t"}, {"rows", std::move(rows)}, {"hdr", table.header_rows}, {"w", std::move(widths)}, {"cols", cols}};
}

std::vector<std::string> with_installed_equivalents(const std::vector<std::string>& families) {
  std::vector<std::string> out;
  auto add = [&](std::string_view family) {
    const std::string lower = ascii_lower(family);
    if (std::none_of(out.begin(), out.end(), [&](const std::string& s) { return ascii_lower(s) == lower; }))
      out.emplace_back(family);
  };
  for (const auto& family : families) {
    add(family);
    if (auto equivalent = font_equivalent(family)) add(equivalent->installed);
  }
  return out;
}

DocumentFontLists document_font_lists(const DocModel& model, FontLists font_lists) {
  auto fonts = build_font_list(model.body_font);
  const bool light_headings = !model.body_font || ascii_lower(*model.body_font) == "calibri";
  auto heading_fonts = light_headings ? build_font_list(std::string("Calibri Light")) : fonts;
  if (font_lists == FontLists::with_installed_equivalents) {
    fonts = with_installed_equivalents(fonts);
    heading_fonts = with_installed_equivalents(heading_fonts);
  }
  return {std::move(fonts), std::move(heading_fonts)};
}

std::string make_template_data(SerializeState& state, const DocModel& model, Paper paper, bool landscape,
                               FontLists font_lists) {
  const PageGeometry page = page_geometry(paper, landscape);
  nlohmann::json data;
  const float size = model.body_size && *model.body_size >= 6.0f && *model.body_size <= 36.0f ? *model.body_size : 11.0f;
  state.text_size = size;
  data["blocks"] = serialize_blocks(state, model.blocks, page.content_width, page.max_picture_height);
  auto lists = document_font_lists(model, font_lists);
  data["fonts"] = std::move(lists.body);
  data["hfonts"] = std::move(lists.headings);
  data["size"] = number(size);
  data["leading"] = number(round_to(size * 0.32f, 100.0f));
  data["title"] = model.title ? nlohmann::json(*model.title) : nlohmann::json(nullptr);
  data["paper"] = paper == Paper::A4 ? "a4" : "us-letter";
  std::string lang = get_user_locale_name();
  lang = ascii_lower(lang.substr(0, lang.find('-')));
  data["lang"] = lang;
  return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status check_typeset_budget(const DocModel& model) {
  DocumentLoad load{kTypesetTextChars, kTypesetBlocks};
  if (model.title) load.text(*model.title);
  load.add(model.blocks);
  if (load.over()) return fail("This document is too complex to read.");
  return {};
}

}  // namespace quorla
