// The text writers of the document model: plain text, Markdown and a self-contained HTML page.
// Each is a pure function of the model and never fails; placing the result is write_document's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doc/model.h"

namespace quorla {

// ---- Plain text (.txt): blocks apart by blank lines, nesting by four spaces, CR LF line ends. ----

std::string write_text_document(const DocModel& model);
void write_text_blocks(const std::vector<DocBlock>& blocks, std::string& out, const std::string& line_prefix);
// The text a printout of the model shows, for the check of an office suite's PDF: every block's text
// a line or more of its own, tables cell by cell; pictures give nothing (a PDF shows a picture, not
// its description, which the plain text writes in its place).
std::string printed_document_text(const DocModel& model);

// ---- Markdown ----

// What a picture's link points to: a file in the picture folder, or a data: URI.
using PictureLink = std::function<std::string(const Picture&)>;

// One picture file of the Markdown picture folder.
struct PictureFile {
  std::string file_name;  // "image{n}.{format}"
  std::vector<std::uint8_t> bytes;
};

struct MarkdownWithPictures {
  std::string text;
  std::vector<PictureFile> files;  // one per distinct picture, in order of first use
};

// The whole document ending in one "\n"; the title is not written.
std::string write_markdown_document(const DocModel& model, const PictureLink& link);
// Links into the folder `folder_label` ("%", " ", "(", ")" escaped in the links), and its files.
MarkdownWithPictures write_markdown_with_pictures(const DocModel& model, std::string_view folder_label);

void write_markdown_blocks(const std::vector<DocBlock>& blocks, std::string& out, const PictureLink& link);
std::string write_markdown_runs(const std::vector<DocRun>& runs);
std::string write_markdown_run(const TextRun& run);
std::string escape_markdown_text(std::string_view text);
std::string escape_markdown_line_start(std::string_view line);
std::vector<std::string> write_markdown_cell(const std::vector<DocBlock>& blocks, const PictureLink& link);

std::string make_data_uri_link(const Picture& picture);
std::string_view media_type_of_picture_format(std::string_view format);

// The leading ASCII digits of a text.
std::string take_digit_prefix(std::string_view text);

// One spreadsheet cell as the page data of the sheet road holds it: its display text and whether
// it is right-aligned. Appends ["text", "r"|"l"] per cell to the array `row`.
struct SheetCellText {
  std::string text;
  bool right_aligned = false;
};
void sheet_cells_to_json(const std::vector<SheetCellText>& cells, nlohmann::json& row);

// ---- HTML ----

// The page: skeleton, title, the user's language, the built-in stylesheet, pictures as data: URIs.
std::string write_html_document(const DocModel& model);
// The blocks as well-formed XHTML (the EPUB chapters use it too); `link` gives each picture's source.
void write_html_body(const std::vector<DocBlock>& blocks, std::string& out, const PictureLink& link);
std::string write_html_link(const std::vector<DocRun>& runs);
std::string write_html_run(const TextRun& run);

// The built-in stylesheet of the HTML page (612 characters).
std::string_view html_stylesheet();

}  // namespace quorla
