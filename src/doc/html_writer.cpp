// The HTML writer: a fixed page skeleton around the blocks, written as well-formed XHTML so the
// EPUB chapters can share the body writer; pictures are data: URIs on the page.
#include <cmath>

#include "doc/blocks.h"
#include "doc/locale.h"
#include "doc/writers.h"
#include "formats/text_decode.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// The ".pb" rule gives effect to the empty "div" that write_html_body writes for a page break.
constexpr std::string_view kStylesheet =
    "body{margin:0;background:#fff;color:#1b1b1b}\n"
    "article{max-width:46em;margin:2em auto;padding:0 1.2em;font:16px/1.55 Calibri,'Segoe UI',Arial,sans-serif}\n"
    "h1,h2,h3,h4,h5,h6{line-height:1.25;color:#1f3864;margin:1.4em 0 .5em}\n"
    "img{max-width:100%;height:auto}\n"
    "table{border-collapse:collapse;margin:1em 0}\n"
    "th,td{border:1px solid #999;padding:.3em .6em;vertical-align:top}\n"
    "th{background:#f0f0f0}\n"
    "pre{background:#f5f5f5;padding:.8em;overflow:auto;font:14px/1.45 Consolas,monospace}\n"
    "code{font-family:Consolas,monospace}\n"
    "blockquote{margin:1em 0;padding-left:1em;border-left:3px solid #bbb;color:#444}\n"
    ".pb{break-after:page}\n";

// A list whose tag has been written but not closed. Its last "li" is open as well, so a deeper
// list lands inside that item.
struct OpenList {
  bool ordered;
  std::uint32_t level;
};

void close_list(std::string& out, const OpenList& list) { out += list.ordered ? "</li></ol>\n" : "</li></ul>\n"; }

void html_table(std::string& out, const Table& table, const PictureLink& link) {
  // More header rows than rows would leave the head open: count only the rows there are.
  const std::uint64_t header_rows = std::min<std::uint64_t>(table.header_rows, table.rows.size());
  out += "<table>\n";
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    // With three rows and one header row, the head opens and closes around row 0 and the body
    // opens at row 1. If all rows are headers the body is never opened, which the check after the
    // loop mirrors.
    if (r == 0 && header_rows > 0) out += "<thead>\n";
    if (r == header_rows) out += "<tbody>\n";
    out += "<tr>";
    const char* tag = r < header_rows ? "th" : "td";
    for (const auto& cell : table.rows[r]) {
      std::string content;
      // A cell holding a single paragraph gets its text directly, without a "p" around it.
      const Paragraph* only = cell.blocks.size() == 1 ? cell.blocks[0].get<Paragraph>() : nullptr;
      if (only) content = write_html_link(only->runs);
      else write_html_body(cell.blocks, content, link);
      // Block output ends in a newline, which is cut off before the cell's end tag.
      content.resize(trim_white_space_end(content).size());
      out += "<";
      out += tag;
      if (cell.span >= 2) out += " colspan=\"" + std::to_string(cell.span) + "\"";
      out += ">" + content + "</" + tag + ">";
    }
    out += "</tr>\n";
    if (r + 1 == header_rows) out += "</thead>\n";
  }
  if (header_rows < table.rows.size()) out += "</tbody>\n";
  out += "</table>\n";
}

void html_picture(std::string& out, const Picture& picture, const PictureLink& link) {
  // `link` supplies the picture's address, so the caller decides whether it is embedded or refers
  // to a file.
  out += "<p><img src=\"" + escape_xml_text(link(picture)) + "\" alt=\"" + escape_xml_text(picture.alt) + "\"";
  if (picture.width) {
    // Reverses the reader's factor: a width of 75 is written as 100.
    const double px = std::round(static_cast<double>(*picture.width) / 0.75);
    // Converting NaN or a value out of range to an integer is undefined, so NaN becomes 0 and the
    // rest is held within 32 bits.
    const double clamped = std::isnan(px) ? 0 : std::clamp(px, 0.0, 4294967295.0);
    out += " width=\"" + std::to_string(static_cast<std::uint32_t>(clamped)) + "\"";
  }
  out += " /></p>\n";
}

}  // namespace

std::string_view html_stylesheet() { return kStylesheet; }

// The text is escaped before tags are put around it. Each later flag wraps the earlier ones, so
// bold code comes out as "<strong><code>x</code></strong>".
std::string write_html_run(const TextRun& run) {
  std::string out = escape_xml_text(run.text);
  if (run.code) out = "<code>" + out + "</code>";
  if (run.superscript) out = "<sup>" + out + "</sup>";
  if (run.subscript) out = "<sub>" + out + "</sub>";
  if (run.underline) out = "<u>" + out + "</u>";
  if (run.strike) out = "<del>" + out + "</del>";
  if (run.italic) out = "<em>" + out + "</em>";
  if (run.bold) out = "<strong>" + out + "</strong>";
  return out;
}

// Runs that share a link are written inside one "a" element, even when their formatting differs.
std::string write_html_link(const std::vector<DocRun>& runs) {
  std::string out;
  walk_link_groups(
      runs, [&] { out += "<br />"; }, [&](const TextRun& run) { out += write_html_run(run); },
      [&](const std::string& link, const std::vector<TextRun>& group) {
        out += "<a href=\"" + escape_xml_text(link) + "\">";
        for (const auto& run : group) out += write_html_run(run);
        out += "</a>";
      });
  return out;
}

// Appends the blocks to `out`. Quotes and table cells call it again for their content, each call
// with its own open lists, so an inner list is closed before its container ends.
void write_html_body(const std::vector<DocBlock>& blocks, std::string& out, const PictureLink& link) {
  // Has an entry for each block, reached by the same index as the block.
  const auto numbers = number_list_items(blocks);
  // Open lists, outermost first, with strictly rising levels.
  std::vector<OpenList> lists;
  const auto close_all = [&] {
    while (!lists.empty()) {
      close_list(out, lists.back());
      lists.pop_back();
    }
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const DocBlock& block = blocks[i];
    if (const auto* item = block.get<ListItem>()) {
      const std::uint32_t level = item->level;
      bool continued = false, reopened = false;
      while (!lists.empty()) {
        // A copy, because it is still needed after pop_back.
        const OpenList last = lists.back();
        // Closes the lists deeper than this item, and one at the same level if it is of the other
        // kind.
        if (last.level > level || (last.level == level && last.ordered != item->ordered)) {
          close_list(out, last);
          lists.pop_back();
          if (last.level == level) {
            reopened = true;  // a list of the other kind at this level: opened without filling levels
            break;
          }
          continue;
        }
        if (last.level == level) {
          out += "</li>\n<li>";
          continued = true;
        }
        break;
      }
      if (!continued) {
        if (!reopened) {
          // Each list level nests in an item, so skipped levels get a plain list with an empty
          // item. A level 2 item right after one at level 0 first opens a list for level 1.
          for (std::uint32_t l = lists.empty() ? 0 : lists.back().level + 1; l < level; ++l) {
            out += "<ul><li>";
            lists.push_back({false, l});
          }
        }
        // An ordered list that does not begin at 1, such as one resumed after a paragraph, needs
        // its number written.
        if (item->ordered && numbers[i].ordered && numbers[i].number != 1)
          out += "<ol start=\"" + std::to_string(numbers[i].number) + "\">\n<li>";
        else
          out += item->ordered ? "<ol>\n<li>" : "<ul>\n<li>";
        lists.push_back({item->ordered, level});
      }
      // The "li" stays open: the next item, a nested list or close_list decides what follows.
      out += write_html_link(item->runs);
      continue;
    }
    // Any block that is not a list item ends all open lists.
    close_all();
    if (const auto* h = block.get<Heading>()) {
      // A level outside 1 to 6 is moved to the nearest valid one, so 0 gives "h1" and 9 gives
      // "h6".
      const std::string n = std::to_string(std::clamp<int>(h->level, 1, 6));
      out += "<h" + n + ">" + write_html_link(h->runs) + "</h" + n + ">\n";
    } else if (const auto* p = block.get<Paragraph>()) {
      out += "<p>" + write_html_link(p->runs) + "</p>\n";
    } else if (const auto* t = block.get<Table>()) {
      html_table(out, *t, link);
    } else if (const auto* pic = block.get<Picture>()) {
      html_picture(out, *pic, link);
    } else if (const auto* q = block.get<Quote>()) {
      out += "<blockquote>\n";
      write_html_body(q->blocks, out, link);
      out += "</blockquote>\n";
    } else if (const auto* c = block.get<Code>()) {
      out += "<pre><code>" + escape_xml_text(c->text) + "</code></pre>\n";
    } else if (block.get<PageBreak>()) {
      out += "<div class=\"pb\"></div>\n";
    } else if (block.get<Rule>()) {
      out += "<hr />\n";
    }
  }
  // Lists still open after the last block would leave the markup unbalanced.
  close_all();
}

std::string write_html_document(const DocModel& model) {
  std::string out;
  out += "<!DOCTYPE html>\n";
  out += "<html lang=\"" + get_user_locale_name() + "\">\n";
  out += "<head>\n<meta charset=\"utf-8\" />\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n";
  out += "<title>" + escape_xml_text(model.title ? *model.title : "Document") + "</title>\n";
  out += "<style>\n";
  out += kStylesheet;
  out += "</style>\n</head>\n<body>\n<article>\n";
  // Pictures go into the page itself as data URIs, so the document stands on its own.
  write_html_body(model.blocks, out, make_data_uri_link);
  out += "</article>\n</body>\n</html>\n";
  return out;
}

}  // namespace quorla
