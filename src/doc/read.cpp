// Reader dispatch and the plain-text reader.
#include "doc/read.h"

#include <array>

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "base/path_text.h"
#include "doc/blocks.h"
#include "doc/docx_reader.h"
#include "doc/epub_reader.h"
#include "doc/html_reader.h"
#include "doc/markdown_reader.h"
#include "doc/rtf_reader.h"
#include "doc/files.h"
#include "doc/picture_budget.h"
#include "formats/office_encryption.h"
#include "formats/text_decode.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Turns a file into the document model by way of a table that maps extensions to readers. The
// bytes are read once, replaced by the decrypted package where a Word file needs it, and moved
// into a source that the chosen reader may consume. The reading runs between two budget resets,
// and its result is normalized and given a title afterwards. Plain text is split here into
// paragraphs and page breaks, with lines held as views until their paragraph ends.
Result<DocModel> read_text_source(DocumentSource& source) {
  const std::string text = decode_owned_text_bytes(std::move(source.bytes));
  return read_plain_text(text);
}

Result<DocModel> read_docx_source(DocumentSource& source) { return read_docx(source.bytes); }

Result<DocModel> read_epub_source(DocumentSource& source) { return read_epub(source.bytes, source.cancelled); }

Result<DocModel> read_rtf_source(DocumentSource& source) { return read_rtf(source.bytes); }

Result<DocModel> read_markdown_source(DocumentSource& source) {
  const std::string text = decode_owned_text_bytes(std::move(source.bytes));
  return read_markdown(text, source.load_picture);
}

Result<DocModel> read_html_source(DocumentSource& source) {
  std::string text = decode_html_bytes(source.bytes);
  // Swapping with an empty string frees the raw bytes before the parse, so they and the decoded
  // text are not both held during it; clear() could keep the memory.
  std::string().swap(source.bytes);
  return read_html_document(text, source.load_picture);
}

using DocumentReader = Result<DocModel> (*)(DocumentSource&);

struct ReaderRow {
  std::string_view extension;
  DocumentReader read;
};

// The readers by lower-cased extension.
constexpr std::array<ReaderRow, 8> kReaders = {{
    {"docx", read_docx_source},
    {"epub", read_epub_source},
    {"md", read_markdown_source},
    {"markdown", read_markdown_source},
    {"rtf", read_rtf_source},
    {"txt", read_text_source},
    {"htm", read_html_source},
    {"html", read_html_source},
}};

// The picture budget is reset however the reading ends.
struct BudgetBracket {
  BudgetBracket() { reset_picture_budget(); }
  ~BudgetBracket() { reset_picture_budget(); }
};

}  // namespace

Result<DocModel> read_document(const std::filesystem::path& path, const ProgressSink& progress) {
  const std::string extension = lowercase_extension(path);
  auto bytes = read_document_file(path);
  if (!bytes) return fail(fmt::format("This file could not be read.\n{}", bytes.error()));
  // A Word file in a compound file is an encrypted package: one the default password opens is read
  // as the package it holds, on every road; one with a password of its own has a password; one whose
  // header or package is damaged is answered with what is wrong with it, never as locked.
  if (extension == "docx" && bytes->size() >= 8 && bytes->compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") == 0) {
    // Only the password case is answered here; the other outcomes go on to the decryption, whose
    // error says what is wrong.
    if (office_file_encryption(path) == OfficeEncryption::password) return fail("This file has a password.");
    auto package = decrypt_default_password_package(path);
    if (!package) return fail(fmt::format("This Word file could not be read.\n{}", package.error()));
    bytes->assign(package->begin(), package->end());
  }

  const ReaderRow* reader = nullptr;
  for (const auto& row : kReaders)
    if (row.extension == extension) reader = &row;
  if (!reader) return fail("This kind of document cannot be read.");

  Result<DocModel> model = fail("");
  bool exceeded = false;
  {
    // The destructor resets the budget at the end of this block, so the exceeded flag must be
    // copied out before that.
    BudgetBracket bracket;
    DocumentSource source{path, std::move(*bytes),
                          [path](std::string_view reference) { return load_linked_picture(path, reference); },
                          [&progress] { return is_cancelled(progress); }};
    model = reader->read(source);
    exceeded = picture_budget_exceeded();
  }
  // A reader's own error comes before the budget message. The budget is checked even after a
  // success, because loaders refuse silently and the model may merely lack pictures.
  if (!model) return model;
  if (exceeded) return fail("This document has too many large pictures.");
  model->blocks = normalize_blocks(std::move(model->blocks));
  // The file name without its extension serves as title only when the reader found none:
  // "report.docx" gives "report".
  if (!model->title) {
    const std::string stem = path.stem().native();
    if (!stem.empty()) model->title = lossy_utf8(stem);
  }
  return model;
}

// The views in `pending` must still point at living text when this is called, since the lines are
// copied only here.
void push_text_paragraph(std::vector<std::string_view>& pending, std::vector<DocBlock>& blocks) {
  if (pending.empty()) return;
  std::vector<DocRun> runs;
  // Room for each line and the break before it: three lines make five runs.
  runs.reserve(pending.size() * 2);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (i) runs.emplace_back(std::in_place_type<LineBreak>);
    runs.push_back(plain_run(std::string(trim_white_space_end(pending[i]))));
  }
  pending.clear();
  runs = tidy_runs(std::move(runs));
  if (!runs.empty()) blocks.push_back(Paragraph{std::move(runs)});
}

DocModel read_plain_text(std::string_view input) {
  // CR LF and lone CR become LF (a copy only when there is a CR).
  std::string normalized;
  std::string_view all = input;
  if (input.find('\r') != std::string_view::npos) {
    normalized.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '\r') {
        normalized += '\n';
        // The LF of a CR LF pair is stepped over, so the pair gives one line end and no extra
        // blank line.
        if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
      } else {
        normalized += input[i];
      }
    }
    // `all` and the pending lines now point into `normalized`, which therefore must not change or
    // go away before the last flush.
    all = normalized;
  }
  DocModel model;
  std::vector<std::string_view> pending;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = all.find('\n', start);
    std::string_view line = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // In "a\fb" the text "a" closes its paragraph, a page break follows, and "b" stays in `line`
    // to be handled as an ordinary line.
    for (std::size_t ff = line.find('\f'); ff != std::string_view::npos; ff = line.find('\f')) {
      pending.push_back(line.substr(0, ff));
      push_text_paragraph(pending, model.blocks);
      model.blocks.push_back(PageBreak{});
      line.remove_prefix(ff + 1);
    }
    if (is_blank(line)) push_text_paragraph(pending, model.blocks);
    else pending.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Text that ends without a blank line is still pending here and would be lost without this call.
  push_text_paragraph(pending, model.blocks);
  return model;
}

}  // namespace quorla
