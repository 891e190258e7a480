// The DOCX package: parts, relationships, styles, numbering, body and runs.
#include "doc/docx_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "doc/blocks.h"
#include "doc/locale.h"
#include "doc/writers.h"
#include "formats/byte_io.h"
#include "formats/text_decode.h"
#include "formats/zip_writer.h"

namespace quorla {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kPictureNs = "http://schemas.openxmlformats.org/drawingml/2006/picture";
// Opens a paragraph and leaves it open, so whoever appends this must also append the closing w:p
// tag. The zero spacing overrides the 160 twips after each paragraph that the document defaults
// set.
constexpr std::string_view kCompactParagraph = "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr>";

constexpr std::string_view kSaveFailed = "Could not save the Word file.";

// The fixed sentence comes first and the underlying cause goes on a second line, so every failure
// of write_docx reads the same way at the top.
Error save_failed(std::string_view detail) { return fail(fmt::format("{}\n{}", kSaveFailed, detail)); }

// The span borrows the text's storage. The string behind it has to outlive the call that reads the
// bytes.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An inactive level makes the next ordered item there start a new numbering instance in
// write_docx_body, so its count begins afresh. The stale num_id is left in place because it is
// only read while the level is active.
void close_levels(DocxBuilder& b) {
  for (auto& level : b.level_nums) level.active = false;
}

// 32-bit float points to EMU, truncated to a signed 64-bit integer (NaN 0, too large the largest).
std::int64_t to_emu(float points) {
  // Sizes below one point are raised to one point. There are 12700 EMU to a point, so 72 points
  // give 914400. NaN compares false inside std::max and comes through as NaN, which is why it is
  // tested next.
  const float v = std::max(points, 1.0f) * 12700.0f;
  if (std::isnan(v)) return 0;
  // The limit is 2^63, the first float beyond int64_t. Casting such a value, or infinity, would be
  // undefined behaviour. No lower limit is needed because v is at least 12700 here.
  if (v >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

void write_picture(DocxBuilder& b, const Picture& picture) {
  // Other formats are dropped before any state changes, so they leave no paragraph, relationship
  // or media part and use up no picture number.
  if (picture.format != "png" && picture.format != "jpg" && picture.format != "gif") return;
  // One number ties the picture together: it forms the media file name, the relationship id and
  // the drawing id. The rIdI prefix keeps these ids apart from the fixed rId1 to rId3 and from the
  // rIdL ids of links.
  const std::uint32_t n = ++b.picture_count;
  const std::string file = fmt::format("image{}.{}", n, picture.format);
  const std::string rel = fmt::format("rIdI{}", n);
  b.relationships.push_back({rel, "image", "media/" + file, false});
  // This passes a span over the model's own bytes, not a copy. They are read only when write_docx
  // adds the media entries, so the model must stay unchanged until then.
  b.media.push_back({file, std::span<const std::uint8_t>(picture.data)});
  const auto [w, h] = fit_picture(picture, b.content_width, 648.0f);  // at most 9 in high
  const std::int64_t cx = to_emu(w), cy = to_emu(h);
  // The size appears twice, in wp:extent and in a:ext, and both take the same cx and cy. The wp,
  // a, pic and r prefixes are declared on the root element in write_docx, so this fragment is
  // valid only inside that document.
  b.body += fmt::format(
      "<w:p><w:pPr><w:pStyle w:val=\"Figure\"/></w:pPr><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" "
      "distR=\"0\"><wp:extent cx=\"{0}\" cy=\"{1}\"/><wp:docPr id=\"{2}\" name=\"Picture {2}\" descr=\"{3}\"/>"
      "<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr><a:graphic>"
      "<a:graphicData uri=\"{6}\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"{2}\" name=\"{4}\"/><pic:cNvPicPr/>"
      "</pic:nvPicPr><pic:blipFill><a:blip r:embed=\"{5}\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
      "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"{0}\" cy=\"{1}\"/></a:xfrm><a:prstGeom prst=\"rect\">"
      "<a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>",
      cx, cy, n, escape_xml_text(picture.alt), file, rel, kPictureNs);
}

// Works out a column grid first, then writes every row so that it covers the grid exactly. Cell
// content goes back through write_docx_body, so cells can hold lists, pictures and further tables.
void write_table(DocxBuilder& b, const Table& table) {
  // The grid is as wide as the widest row, counted in spans, with a span of 0 counted as 1. Rows
  // with spans 1+1 and 3 give n = 3. The 64-bit sum leaves room for many large spans.
  std::uint64_t n = 0;
  for (const auto& row : table.rows) {
    std::uint64_t sum = 0;
    for (const auto& cell : row) sum += std::max<std::uint64_t>(cell.span, 1);
    n = std::max(n, sum);
  }
  // A table with no rows or only empty rows still gets one column, which also keeps the division
  // by n below defined.
  n = std::max<std::uint64_t>(n, 1);
  // Points to twips, 20 to a point: 468 points of content width become 9360.
  const std::uint32_t total = static_cast<std::uint32_t>(b.content_width * 20.0f);
  std::vector<std::uint32_t> widths;
  widths.reserve(std::min<std::uint64_t>(n, 1 << 16));
  const auto& rel = table.column_widths;
  // The model's widths count only as proportions, and only if there is one for each grid column
  // and all are above zero; NaN fails that test too. Widths 1 and 3 on a total of 9360 become 2340
  // and 7020. Otherwise the columns share the total equally, so 7 columns get 1337 each.
  if (rel && rel->size() == n && std::all_of(rel->begin(), rel->end(), [](float w) { return w > 0.0f; })) {
    float sum = 0;
    for (float w : *rel) sum += w;
    for (float w : *rel) widths.push_back(static_cast<std::uint32_t>(w / sum * float(total)));
  } else {
    widths.assign(n, total < n ? 0 : static_cast<std::uint32_t>(total / n));
  }
  // A pct width is in fiftieths of a percent, so 5000 means the full text width. The grid columns
  // that follow then mostly set the proportions.
  b.body +=
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblLook w:val=\"04A0\" "
      "w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"1\" w:lastColumn=\"0\" w:noHBand=\"0\" w:noVBand=\"1\"/></w:tblPr>"
      "<w:tblGrid>";
  for (auto w : widths) b.body += fmt::format("<w:gridCol w:w=\"{}\"/>", w);
  b.body += "</w:tblGrid>";
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    // Header rows are counted from the top. Word repeats rows marked tblHeader on each page the
    // table runs over, and their text is forced bold below.
    const bool header = r < table.header_rows;
    b.body += header ? "<w:tr><w:trPr><w:tblHeader/></w:trPr>" : "<w:tr>";
    std::uint64_t x = 0;
    for (const auto& cell : table.rows[r]) {
      // With x below n, the subtraction on the next line cannot wrap and the span cannot reach
      // past the end of widths.
      if (x >= n) break;
      const std::uint64_t span = std::min(std::max<std::uint64_t>(cell.span, 1), n - x);
      std::uint64_t width = 0;
      // A merged cell is as wide as the columns it covers: span 2 over columns of 2340 and 7020
      // gives 9360.
      for (std::uint64_t i = x; i < x + span; ++i) width += widths[i];
      b.body += fmt::format("<w:tc><w:tcPr><w:tcW w:w=\"{}\" w:type=\"dxa\"/>", width);
      if (span >= 2) b.body += fmt::format("<w:gridSpan w:val=\"{}\"/>", span);
      b.body += "</w:tcPr>";
      // Remembers where this cell's content begins, as an offset because the body string may
      // reallocate while it grows. The check after the loop uses it to look at this cell's output
      // alone.
      const std::size_t start = b.body.size();
      for (const auto& block : cell.blocks) {
        const Paragraph* p = block.get<Paragraph>();
        const Heading* h = block.get<Heading>();
        // Plain paragraphs skip the normal paragraph writer to avoid its trailing space. A heading
        // gets the same treatment in a header row only; in other rows it goes through
        // write_docx_body and keeps its heading style.
        if (p || (header && h)) {
          b.body += kCompactParagraph;
          b.body += write_docx_run(b, p ? p->runs : h->runs, false, header);
          b.body += "</w:p>";
        } else {
          write_docx_body(b, std::span<const DocBlock>(&block, 1));
        }
      }
      // WordprocessingML requires a cell to end with a paragraph, and Word reports a file as
      // damaged without it. The empty one is needed for a cell with no blocks, for one whose only
      // picture was skipped, and after a nested table.
      if (b.body.size() == start || std::string_view(b.body).substr(start).ends_with("</w:tbl>")) b.body += "<w:p/>";
      b.body += "</w:tc>";
      x += span;
    }
    // Pads a short row with empty cells, one for each uncovered column. A row whose spans add up
    // to 2 in a grid of 5 gets three of them.
    for (; x < n; ++x) b.body += fmt::format("<w:tc><w:tcPr><w:tcW w:w=\"{}\" w:type=\"dxa\"/></w:tcPr><w:p/></w:tc>", widths[x]);
    b.body += "</w:tr>";
  }
  b.body += "</w:tbl>";
  // A paragraph has to follow the table: Word joins two tables that touch, and a table nested in a
  // cell may not be the last thing there.
  b.body += kCompactParagraph;
  b.body += "</w:p>";
}

// Turns the text into one paragraph whose lines are separated by line breaks, so the shading of
// the style runs on as a single block. The text "a\n\nb" becomes a, break, empty run, break, b,
// and the empty run later produces no XML.
void write_code(DocxBuilder& b, const std::string& text) {
  std::vector<DocRun> runs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    // start is 0 only on the first pass, since after a newline it is at least 1. Breaks therefore
    // fall between lines and none comes before the first.
    if (start > 0) runs.push_back(LineBreak{});
    runs.push_back(plain_run(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start)));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  write_docx_paragraph(b, "<w:pStyle w:val=\"SourceCode\"/>", runs, true);
}

// Flattens headings and paragraphs to the Quote style, so a quoted heading loses its level and has
// no place in the outline. Other blocks keep their usual form through write_docx_body.
void write_quote(DocxBuilder& b, const std::vector<DocBlock>& blocks) {
  for (std::size_t i = 0; i < blocks.size();) {
    const DocBlock& block = blocks[i];
    if (const auto* h = block.get<Heading>()) {
      write_docx_paragraph(b, "<w:pStyle w:val=\"Quote\"/>", h->runs, false);
      ++i;
    } else if (const auto* p = block.get<Paragraph>()) {
      write_docx_paragraph(b, "<w:pStyle w:val=\"Quote\"/>", p->runs, false);
      ++i;
    } else if (block.get<ListItem>()) {
      // Neighbouring list items go over in one call because number_list_items sees only the span
      // it is given; passed singly, they would lose the context of the list. The run holds at
      // least the current item, so i always moves forward.
      std::size_t end = i;
      while (end < blocks.size() && blocks[end].get<ListItem>()) ++end;
      write_docx_body(b, std::span<const DocBlock>(blocks.data() + i, end - i));
      i = end;
    } else {
      write_docx_body(b, std::span<const DocBlock>(&block, 1));
      ++i;
    }
  }
}

Status add_entry(ZipWriter& zip, std::string_view name, std::span<const std::uint8_t> bytes, std::uint32_t time) {
  ZipEntryOptions options;
  options.dos_time = time;
  if (auto r = zip.add_whole(name, bytes, options); !r) return save_failed(r.error());
  return {};
}

}  // namespace

// The three fixed relationships are there before any content, because these parts are written for
// every document. The content width is the page width less two margins of 72 points, 612 - 144 =
// 468 for Letter and about 451 for A4, and has to be changed together with the page size and
// margins in write_docx.
DocxBuilder make_docx_builder(bool letter) {
  DocxBuilder b;
  b.relationships = {{"rId1", "styles", "styles.xml", false},
                     {"rId2", "numbering", "numbering.xml", false},
                     {"rId3", "settings", "settings.xml", false}};
  b.content_width = letter ? 468.0f : 451.0f;
  return b;
}

// Returns complete w:r elements, not just their properties, and an empty string for an empty run.
// The properties are appended in the order the schema prescribes for w:rPr, so a new one must go
// in at its proper place.
std::string write_docx_run_properties(const TextRun& run, bool code_block, bool force_bold, bool in_link) {
  if (run.text.empty()) return {};
  std::string props;
  // A run can name only one character style, so a link wins over inline code. In a code block the
  // paragraph style already sets the font, and no run style is added.
  if (in_link) props += "<w:rStyle w:val=\"Hyperlink\"/>";
  else if (run.code && !code_block) props += "<w:rStyle w:val=\"VerbatimChar\"/>";
  if (run.bold || force_bold) props += "<w:b/>";
  if (run.italic) props += "<w:i/>";
  if (run.strike) props += "<w:strike/>";
  if (run.underline) props += "<w:u w:val=\"single\"/>";
  // Both settings share one vertAlign element, so superscript wins if a run has both.
  if (run.superscript) props += "<w:vertAlign w:val=\"superscript\"/>";
  else if (run.subscript) props += "<w:vertAlign w:val=\"subscript\"/>";
  const std::string p = props.empty() ? std::string() : "<w:rPr>" + props + "</w:rPr>";
  std::string out;
  std::size_t start = 0;
  // Splits at tabs, since a tab is written as its own element. The text "a\tb" gives three runs,
  // a, tab and b, each with the same properties; a lone tab gives just the tab run.
  for (bool first = true;; first = false) {
    const std::size_t tab = run.text.find('\t', start);
    const std::string_view segment = std::string_view(run.text).substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    if (!first) out += "<w:r>" + p + "<w:tab/></w:r>";
    // Without xml:space, the spaces at the start and end of the text could be dropped, and words
    // in neighbouring runs would join up.
    if (!segment.empty()) out += "<w:r>" + p + "<w:t xml:space=\"preserve\">" + escape_xml_text(segment) + "</w:t></w:r>";
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

// Returns the XML instead of appending it, and of the builder it touches only the relationships
// and the link ids. That lets callers add the result to b.body themselves.
std::string write_docx_run(DocxBuilder& b, const std::vector<DocRun>& runs, bool code_block, bool force_bold) {
  std::string out;
  for (std::size_t i = 0; i < runs.size();) {
    const TextRun* run = std::get_if<TextRun>(&runs[i]);
    if (!run) {
      out += "<w:r><w:br/></w:r>";
      ++i;
      continue;
    }
    if (!run->link) {
      out += write_docx_run_properties(*run, code_block, force_bold, false);
      ++i;
      continue;
    }
    const std::string& link = *run->link;
    auto found = b.link_ids.find(link);
    // Each distinct target gets one relationship, and later uses share its id. The first link is
    // rIdL1. The id is made before the insertion, while the map size is still the old one, and
    // found is reassigned because it pointed at the end.
    if (found == b.link_ids.end()) {
      const std::string id = fmt::format("rIdL{}", b.link_ids.size() + 1);
      b.relationships.push_back({id, "hyperlink", link, true});
      found = b.link_ids.emplace(link, id).first;
    }
    out += "<w:hyperlink r:id=\"" + found->second + "\">";
    // Gathers neighbouring runs with the same link into one hyperlink, so a link that is partly
    // bold stays one link. A line break ends the group, and text after it opens a second element
    // with the same id. The first pass always accepts the current run, so the outer loop advances.
    for (; i < runs.size(); ++i) {
      const TextRun* member = std::get_if<TextRun>(&runs[i]);
      if (!member || member->link != run->link) break;
      out += write_docx_run_properties(*member, code_block, force_bold, true);
    }
    out += "</w:hyperlink>";
  }
  return out;
}

// The properties are inserted as raw XML inside w:pPr, so the caller must pass well-formed
// elements with escaped values. An empty string leaves out w:pPr, and the paragraph then uses the
// Normal style.
void write_docx_paragraph(DocxBuilder& b, std::string_view properties, const std::vector<DocRun>& runs,
                          bool code_block) {
  b.body += "<w:p>";
  if (!properties.empty()) {
    b.body += "<w:pPr>";
    b.body += properties;
    b.body += "</w:pPr>";
  }
  b.body += write_docx_run(b, runs, code_block, false);
  b.body += "</w:p>";
}

// Appends the XML for each block to b.body and calls itself again through tables and quotes. List
// state lives in the builder, not in this call, so it carries over from one call to the next.
void write_docx_body(DocxBuilder& b, std::span<const DocBlock> blocks) {
  // Indexed in step with blocks, so the entry for an item is numbers[i].
  const auto numbers = number_list_items(blocks);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const DocBlock& block = blocks[i];
    const auto* item = block.get<ListItem>();
    // Anything other than a list item ends the open lists, and an ordered item after it gets a new
    // instance.
    if (!item) close_levels(b);
    if (const auto* h = block.get<Heading>()) {
      // Levels are brought into 1 to 6, the range for which write_docx_styles defines headings: 0
      // becomes 1 and 9 becomes 6.
      const int level = h->level == 0 ? 1 : std::min<int>(h->level, 6);
      write_docx_paragraph(b, fmt::format("<w:pStyle w:val=\"Heading{}\"/>", level), h->runs, false);
    } else if (const auto* p = block.get<Paragraph>()) {
      write_docx_paragraph(b, "", p->runs, false);
    } else if (item) {
      // Numbering defines nine levels, 0 to 8, so deeper items share the last one.
      const std::uint8_t level = std::min<std::uint8_t>(item->level, 8);
      // An item closes all deeper levels. In the sequence 1, a, b, 2, a, the item 2 closes the
      // level below it, and the last item starts again at a instead of going on with c.
      if (item->level < 8)
        for (std::size_t l = level + 1; l < 9; ++l) b.level_nums[l].active = false;
      std::uint32_t num_id = 1;
      if (item->ordered) {
        if (b.level_nums[level].active) {
          num_id = b.level_nums[level].num_id;
        } else {
          // Id 1 belongs to the bullets, so ordered instances count from 2. The instance records
          // the start number of this item, which write_docx_numbering turns into an override; a
          // list that begins at 5 keeps its 5. Later items at this level reuse the id, and Word
          // counts on by itself.
          num_id = static_cast<std::uint32_t>(b.num_instances.size() + 2);
          b.num_instances.push_back({num_id, numbers[i].number, level});
          b.level_nums[level] = {true, num_id};
        }
      } else {
        // A bullet interrupts the ordered list at its level, so the next ordered item there opens
        // a new instance.
        b.level_nums[level].active = false;
      }
      write_docx_paragraph(b,
                           fmt::format("<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"{}\"/><w:numId "
                                       "w:val=\"{}\"/></w:numPr>",
                                       level, num_id),
                           item->runs, false);
    } else if (const auto* t = block.get<Table>()) {
      write_table(b, *t);
    } else if (const auto* pic = block.get<Picture>()) {
      write_picture(b, *pic);
    } else if (const auto* q = block.get<Quote>()) {
      write_quote(b, q->blocks);
    } else if (const auto* c = block.get<Code>()) {
      write_code(b, c->text);
    } else if (block.get<PageBreak>()) {
      b.body += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    } else if (block.get<Rule>()) {
      // A rule is an empty paragraph with a bottom border. Border sizes are in eighths of a point,
      // so 6 is 0.75 points.
      b.body += "<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:color=\"auto\"/></w:pBdr></w:pPr></w:p>";
    }
  }
}

// The style ids defined here are the ones the body writers refer to by name, such as Quote,
// SourceCode, Figure and VerbatimChar. An id changed on one side only makes Word fall back to the
// default look.
std::string write_docx_styles() {
  std::string s(kDeclaration);
  s += fmt::format("<w:styles xmlns:w=\"{}\">", kMainNs);
  // Font sizes are in half points, so 22 means 11 points. Spacing is in twips, so 160 after is 8
  // points, and an automatic line value is in 240ths of a line, so 259 is about 1.08 lines.
  s += fmt::format(
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:eastAsia=\"Calibri\" w:hAnsi=\"Calibri\" "
      "w:cs=\"Calibri\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang w:val=\"{}\" w:eastAsia=\"en-US\" "
      "w:bidi=\"ar-SA\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"259\" "
      "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>",
      get_user_locale_name());
  s += "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>";
  s += "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\"><w:name w:val=\"Default "
       "Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/></w:style>";
  struct HeadingStyle {
    int before;
    const char* colour;
    int size;
    const char* extra;
  };
  // One row for each heading level, in order. The space before is in twips (240 is 12 points) and
  // the size in half points (32 is 16 points); extra is raw XML placed at the end of the run
  // properties.
  static constexpr HeadingStyle kHeadings[] = {{240, "2F5496", 32, ""}, {40, "2F5496", 26, ""},
                                               {40, "1F3763", 24, ""},  {40, "2F5496", 22, "<w:i/>"},
                                               {40, "2F5496", 22, ""},  {40, "1F3763", 22, ""}};
  for (int i = 0; i < 6; ++i) {
    const auto& h = kHeadings[i];
    // Style names count from 1 but outline levels from 0, so Heading1 has outline level 0. The
    // outline level is what puts the heading in Word's navigation pane.
    s += fmt::format(
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading{0}\"><w:name w:val=\"heading {0}\"/><w:basedOn "
        "w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/><w:pPr><w:keepNext/>"
        "<w:keepLines/><w:spacing w:before=\"{1}\" w:after=\"0\"/><w:outlineLvl w:val=\"{2}\"/></w:pPr><w:rPr>"
        "<w:rFonts w:ascii=\"Calibri Light\" w:hAnsi=\"Calibri Light\" w:eastAsia=\"Calibri Light\" w:cs=\"Calibri "
        "Light\"/><w:color w:val=\"{3}\"/><w:sz w:val=\"{4}\"/><w:szCs w:val=\"{4}\"/>{5}</w:rPr></w:style>",
        i + 1, h.before, i, h.colour, h.size, h.extra);
  }
  s += "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
       "<w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>"
       "<w:contextualSpacing/></w:pPr><w:rPr><w:rFonts w:ascii=\"Calibri Light\" w:hAnsi=\"Calibri Light\"/><w:kern "
       "w:val=\"28\"/><w:sz w:val=\"56\"/></w:rPr></w:style>";
  s += "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn w:val=\"Normal\"/>"
       "<w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:before=\"120\"/><w:ind w:left=\"720\" "
       "w:right=\"720\"/></w:pPr><w:rPr><w:i/><w:color w:val=\"404040\"/></w:rPr></w:style>";
  s += "<w:style w:type=\"paragraph\" w:styleId=\"SourceCode\"><w:name w:val=\"Source Code\"/><w:basedOn "
       "w:val=\"Normal\"/><w:pPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F5F5F5\"/><w:spacing w:after=\"160\" "
       "w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:rPr><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" "
       "w:cs=\"Consolas\"/><w:sz w:val=\"20\"/></w:rPr></w:style>";
  s += "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/><w:basedOn "
       "w:val=\"Normal\"/><w:uiPriority w:val=\"34\"/><w:qFormat/><w:pPr><w:ind w:left=\"720\"/><w:contextualSpacing/>"
       "</w:pPr></w:style>";
  // keepNext holds the picture on the same page as the paragraph after it, such as a caption.
  s += "<w:style w:type=\"paragraph\" w:styleId=\"Figure\"><w:name w:val=\"Figure\"/><w:basedOn w:val=\"Normal\"/>"
       "<w:pPr><w:keepNext/></w:pPr></w:style>";
  s += "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/><w:basedOn "
       "w:val=\"DefaultParagraphFont\"/><w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/><w:rPr><w:color "
       "w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>";
  s += "<w:style w:type=\"character\" w:styleId=\"VerbatimChar\"><w:name w:val=\"Verbatim Char\"/><w:basedOn "
       "w:val=\"DefaultParagraphFont\"/><w:rPr><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" w:cs=\"Consolas\"/>"
       "<w:sz w:val=\"20\"/></w:rPr></w:style>";
  s += "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
       "<w:uiPriority w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
       "<w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" "
       "w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>";
  // Based on TableNormal, from which it takes the cell margins of 108 twips at the left and right.
  // It adds the borders and removes the paragraph spacing that would stretch the rows.
  s += "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:basedOn "
       "w:val=\"TableNormal\"/><w:uiPriority w:val=\"39\"/><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
       "w:lineRule=\"auto\"/></w:pPr><w:tblPr><w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
    s += fmt::format("<w:{} w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>", side);
  s += "</w:tblBorders></w:tblPr></w:style>";
  s += "</w:styles>";
  return s;
}

// Writes two shared definitions, 0 for bullets and 1 for ordered lists, then one w:num for the
// bullets and one for each ordered list. The schema wants every abstractNum before the first num,
// so this order has to stay.
std::string write_docx_numbering(const std::vector<DocxNumInstance>& instances) {
  std::string s(kDeclaration);
  s += fmt::format("<w:numbering xmlns:w=\"{}\">", kMainNs);
  // Bullet text and font are picked with the same index, since a symbol shows properly only in its
  // own font. Both arrays, and the ordered formats, repeat after three levels, so level 3 looks
  // like level 0.
  static constexpr const char* kBulletText[] = {"\xEF\x82\xB7", "o", "\xEF\x82\xA7"};
  static constexpr const char* kBulletFont[] = {"Symbol", "Courier New", "Wingdings"};
  static constexpr const char* kOrdered[] = {"decimal", "lowerLetter", "lowerRoman"};
  s += "<w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
  for (int i = 0; i < 9; ++i)
    s += fmt::format(
        "<w:lvl w:ilvl=\"{0}\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"{1}\"/><w:lvlJc "
        "w:val=\"left\"/><w:pPr><w:ind w:left=\"{2}\" w:hanging=\"360\"/></w:pPr><w:rPr><w:rFonts w:ascii=\"{3}\" "
        "w:hAnsi=\"{3}\" w:hint=\"default\"/></w:rPr></w:lvl>",
        i, kBulletText[i % 3], 720 * (i + 1), kBulletFont[i % 3]);
  s += "</w:abstractNum>";
  s += "<w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
  // The percent sign with a level number is Word's placeholder for that level's counter, counted
  // from 1: level 0 gets "%1." and shows as "1.". Each level is indented by another 720 twips,
  // half an inch.
  for (int i = 0; i < 9; ++i)
    s += fmt::format(
        "<w:lvl w:ilvl=\"{0}\"><w:start w:val=\"1\"/><w:numFmt w:val=\"{1}\"/><w:lvlText w:val=\"%{2}.\"/><w:lvlJc "
        "w:val=\"left\"/><w:pPr><w:ind w:left=\"{3}\" w:hanging=\"360\"/></w:pPr></w:lvl>",
        i, kOrdered[i % 3], i + 1, 720 * (i + 1));
  s += "</w:abstractNum>";
  // write_docx_body uses id 1 for every bullet item, so this entry is written even if the document
  // has no lists.
  s += "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
  for (const auto& inst : instances) {
    s += fmt::format("<w:num w:numId=\"{}\"><w:abstractNumId w:val=\"1\"/>", inst.num_id);
    // All ordered lists share one definition, and without an override Word would carry the count
    // on from the list before. Every level is therefore reset: an instance for level 1 starting at
    // 5 gets 5 at level 1 and 1 at the other eight.
    for (int j = 0; j < 9; ++j)
      s += fmt::format("<w:lvlOverride w:ilvl=\"{}\"><w:startOverride w:val=\"{}\"/></w:lvlOverride>", j,
                       j == inst.level ? inst.start : 1);
    s += "</w:num>";
  }
  s += "</w:numbering>";
  return s;
}

// The extensions must be distinct, because a package may declare each default only once.
// write_docx sorts and reduces them first.
std::string write_content_type_defaults(const std::vector<std::string>& extensions) {
  std::string s;
  for (const auto& ext : extensions) {
    s += fmt::format("<Default Extension=\"{}\" ContentType=\"{}\"/>", ext, media_type_of_picture_format(ext));
  }
  return s;
}

std::string write_docx_relationships(const std::vector<DocxRelationship>& relationships) {
  std::string s;
  // Targets can be web addresses with an ampersand, so they are escaped. The external mark tells
  // Word not to look for the target as a part inside the package.
  for (const auto& r : relationships)
    s += fmt::format("<Relationship Id=\"{}\" Type=\"{}/{}\" Target=\"{}\"{}/>", r.id, kRelNs, r.type,
                     escape_xml_text(r.target), r.external ? " TargetMode=\"External\"" : "");
  return s;
}

// Builds the body first, because only that fills in the relationships, media and numbering
// instances which the other parts are made from. The output file is opened after that, the parts
// are added one by one, and the first failure ends the work with its error.
Status write_docx(const DocModel& model, const std::filesystem::path& output_path, bool letter) {
  DocxBuilder b = make_docx_builder(letter);
  write_docx_body(b, model.blocks);
  std::string document(kDeclaration);
  document += fmt::format(
      "<w:document xmlns:w=\"{}\" xmlns:r=\"{}\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:pic=\"{}\"><w:body>",
      kMainNs, kRelNs, kPictureNs);
  document += b.body;
  // The text now lives in document, so the builder's copy is released to avoid holding a large
  // body twice.
  b.body.clear();
  b.body.shrink_to_fit();
  // Page sizes and margins are in twips, 1440 to the inch. Letter is 12240 by 15840 and A4 is
  // 11906 by 16838. The section properties must be the last child of w:body.
  document += fmt::format(
      "<w:sectPr><w:pgSz w:w=\"{}\" w:h=\"{}\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
      "w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/><w:cols w:space=\"720\"/></w:sectPr>"
      "</w:body></w:document>",
      letter ? 12240 : 11906, letter ? 15840 : 16838);

  auto file = create_for_writing(output_path);
  if (!file) return save_failed(file.error());
  BufferedFileWriter out(file->get());
  ZipWriter zip(out);
  // Taken once, so all entries of the archive carry the same time.
  const std::uint32_t time = zip_time_utc_now();

  std::vector<std::string> extensions;
  // Media names are built as image, number, dot and format, so the text after the last dot is the
  // format. Sorting has to come before unique, which removes only neighbouring duplicates.
  for (const auto& m : b.media) extensions.push_back(m.name.substr(m.name.rfind('.') + 1));
  std::sort(extensions.begin(), extensions.end());
  extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
  std::string types(kDeclaration);
  types +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/>";
  types += write_content_type_defaults(extensions);
  types +=
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/word/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
      "<Override PartName=\"/word/numbering.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
      "<Override PartName=\"/word/settings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/docProps/app.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/></Types>";
  // Relationship ids are local to their own file, so rId1 here does not clash with the rId1 of the
  // styles in the document's relationships.
  std::string root_rels(kDeclaration);
  root_rels += fmt::format(
      "<Relationships xmlns=\"{0}\"><Relationship Id=\"rId1\" Type=\"{1}/officeDocument\" Target=\"word/document.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
      "core-properties\" Target=\"docProps/core.xml\"/><Relationship Id=\"rId3\" Type=\"{1}/extended-properties\" "
      "Target=\"docProps/app.xml\"/></Relationships>",
      kPackageRelNs, kRelNs);
  std::string doc_rels(kDeclaration);
  doc_rels += fmt::format("<Relationships xmlns=\"{}\">", kPackageRelNs);
  doc_rels += write_docx_relationships(b.relationships);
  doc_rels += "</Relationships>";
  std::string settings(kDeclaration);
  settings += fmt::format(
      "<w:settings xmlns:w=\"{}\"><w:defaultTabStop w:val=\"720\"/><w:characterSpacingControl "
      "w:val=\"doNotCompress\"/><w:compat><w:compatSetting w:name=\"compatibilityMode\" "
      "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat></w:settings>",
      kMainNs);

  // The array owns the texts, so the spans handed to add_entry stay valid throughout the loop. The
  // strings moved into it must not be used afterwards.
  const std::pair<std::string_view, std::string> parts[] = {
      {"[Content_Types].xml", std::move(types)},
      {"_rels/.rels", std::move(root_rels)},
      {"word/_rels/document.xml.rels", std::move(doc_rels)},
      {"word/document.xml", std::move(document)},
      {"word/styles.xml", write_docx_styles()},
      {"word/numbering.xml", write_docx_numbering(b.num_instances)},
      {"word/settings.xml", std::move(settings)},
  };
  for (const auto& [name, text] : parts)
    if (auto r = add_entry(zip, name, bytes_of(text), time); !r) return r;
  for (const auto& m : b.media)
    if (auto r = add_entry(zip, "word/media/" + m.name, m.bytes, time); !r) return r;

  const std::string stamp = format_utc_timestamp();
  std::string core(kDeclaration);
  core += fmt::format(
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>{0}</dc:title><dcterms:created "
      "xsi:type=\"dcterms:W3CDTF\">{1}</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">{1}"
      "</dcterms:modified></cp:coreProperties>",
      model.title ? escape_xml_text(*model.title) : std::string(), stamp);
  std::string app(kDeclaration);
  app += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
         "<Application>Quorla</Application></Properties>";
  if (auto r = add_entry(zip, "docProps/core.xml", bytes_of(core), time); !r) return r;
  if (auto r = add_entry(zip, "docProps/app.xml", bytes_of(app), time); !r) return r;
  // The order matters: finishing the archive writes its directory to the buffered writer, flushing
  // passes the buffer on to the file, and only then is the file closed. Each step is checked,
  // since a full disk may show up only here.
  if (auto r = zip.finish(); !r) return save_failed(r.error());
  if (auto r = out.flush(); !r) return save_failed(r.error());
  if (auto r = file->close(); !r) return save_failed(r.error());
  return {};
}

}  // namespace quorla
