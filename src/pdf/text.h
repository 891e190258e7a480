// PDF to plain text: every page's text layer through pdfium, cleaned (line ends, hyphens at line
// breaks, soft hyphens, blank-line runs), with text recognition for a page that has no text at all.
// The result is UTF-8 with a byte-order mark and CR LF line ends beside the source. Runs on the
// calling thread; pdfium_lock is let go at the end of each page and around recognition.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/job_context.h"
#include "pdf/pdfium.h"

namespace quorla {

ConverterResult extract_pdf_text(const std::filesystem::path& source, const PdfPassword& password,
                                 const JobContext& job);
// The whole document's text, pages apart by a blank line, ending in one line feed.
Result<std::string> read_pdf_page_texts(const std::filesystem::path& source, const PdfPassword& password,
                                        const ProgressSink& sink);

// The text layers of the document's pages as they are (no text recognition, no cleaning, no
// progress), each handed to `page` in order until it returns false: what another program's PDF of a
// file says, to set beside our own reading of that file.
Status read_pdf_text_layers(const std::filesystem::path& source, const std::function<bool()>& cancelled,
                            const std::function<bool(std::string_view text)>& page);

// One page's text cleaned: CR LF and CR become LF, U+0002 a hyphen at a line end, hyphenated words
// joined across line breaks, soft hyphens dropped, at most one blank line in a row, no trailing space.
std::string normalize_page_text(std::string_view text);
// `current` and `next` (UTF-32) joined into one line when the hyphen rule allows it.
std::optional<std::u32string> join_hyphenated_lines(std::u32string_view current, std::u32string_view next);
// The text without U+0000 and U+FEFF.
std::u32string strip_nul_and_bom(std::u32string_view text);

}  // namespace quorla
