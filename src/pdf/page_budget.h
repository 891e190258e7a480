// What one PDF page asks of whoever draws or reads it, measured before pdfium is handed the page:
// its content streams (and those of the forms it draws) unpacked a stream at a time through a
// counter that stops at the budget, and the pixels of the pictures it draws, from their
// dictionaries. pdfium unpacks a page's content whole and keeps every path it draws, so a page of a
// few kilobytes on disk could otherwise take gigabytes and minutes. The budgets are in
// core/budgets.h; nothing is kept but the counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QPDFObjectHandle;

namespace quorla {

// The bytes a content stream, or an array of them, unpacks to, counted up to `budget`: none past
// it. A stream whose filters cannot be undone counts for what came out of it before they failed.
std::optional<std::uint64_t> unpacked_content_size(const QPDFObjectHandle& contents, std::uint64_t budget);

struct PageCost {
  std::uint64_t content_bytes = 0;   // of the page and of every form it draws, each counted once
  std::uint64_t picture_pixels = 0;  // of every picture it or a form it draws names, each counted once
};

// The pages of one PDF file opened by libqpdf, on demand. A file libqpdf cannot open is measured as
// nothing: pdfium alone decides about it.
class PdfPageBudget {
 public:
  PdfPageBudget(std::filesystem::path path, std::optional<std::string> password);
  ~PdfPageBudget();
  PdfPageBudget(const PdfPageBudget&) = delete;
  PdfPageBudget& operator=(const PdfPageBudget&) = delete;

  // Why the page is past a budget ("its drawing unpacks to more than 64 MiB", ...), or none.
  std::optional<std::string> over_budget(int page_index);
  // The page's cost, its counts stopping just past the budgets.
  PageCost measure(int page_index);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorla
