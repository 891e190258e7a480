// What one PDF page asks of whoever draws or reads it, measured before pdfium is handed the page:
// its content streams (and those of the forms it draws) unpacked a stream at a time through a
// counter that stops at the budget, what they draw counted each time it is drawn (a form's cost
// is kept and multiplied by its uses), its annotations, and the pixels of the pictures it draws,
// from their dictionaries. pdfium unpacks a page's content whole and keeps every path it draws, so a page of a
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

// What drawing asks of the renderer, counted per use: a form drawn 1,000 times counts its paths,
// points, strings and pictures 1,000 times, and a form it draws twice twice as often again
// (pdfium reads a form anew for every time it is drawn, and keeps every object of each reading).
struct DrawCost {
  std::uint64_t operators = 0;       // every operator of the streams
  std::uint64_t paths = 0;           // paths painted or used to clip (S, f, B, n and their kin)
  std::uint64_t path_points = 0;     // points of the paths (a curve three, a rectangle four)
  std::uint64_t text_shows = 0;      // strings shown (each string of a TJ array)
  std::uint64_t characters = 0;      // the bytes of the strings shown
  std::uint64_t images_drawn = 0;    // pictures and forms drawn (Do), inline pictures
  // The sweeps of the renderer the drawing asks for, in spans of the page: a path costs its extent
  // (a line across the page 2) and a share of its length, a picture the part of the page it covers.
  double drawing_work = 0;

  DrawCost& operator+=(const DrawCost& other);
  // `times` uses of a drawing, `scale_sum` the sum of their linear scales on the page.
  DrawCost times(std::uint64_t times, double scale_sum) const;
};

// What a page asks for: its drawing per use (its content's, and that of every form, pattern, Type 3
// glyph and annotation look it draws), and, each stream or picture once, what is unpacked.
struct PageCost : DrawCost {
  std::uint64_t content_bytes = 0;   // of the page and of every form it draws, each counted once
  std::uint64_t picture_pixels = 0;  // of every picture it or a form it draws names, each counted once
  std::uint64_t annotations = 0;
  bool forms_too_deep = false;       // forms nested past what anyone draws
  bool too_many_steps = false;       // more names, forms and looks than the walk takes steps
  bool measured = false;             // libqpdf read the page
};

// Whether a cost is past any of the page budgets of core/budgets.h.
bool page_cost_over_budget(const PageCost& cost);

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
  // The page's cost, its counts stopping just past the budgets; measured once.
  PageCost measure(int page_index);
  // A page that draws nothing at all: no operator in its content, no annotation. (A page libqpdf
  // cannot read is not known to be blank.)
  bool is_blank(int page_index);
  // Whether the file has an interactive form with fields (true when libqpdf cannot tell). Widgets
  // of a file without one are drawn from their looks with the page, not by the form-fill environment,
  // which draws only the fields of the form.
  bool has_form_fields();

 private:
  void open();
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorla
