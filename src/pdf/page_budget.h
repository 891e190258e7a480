// What one PDF page asks of whoever draws or reads it, measured before pdfium is handed the page:
// its content streams (and those of the forms it draws) unpacked a stream at a time through a
// counter that stops at the budget, what they draw counted each time it is drawn (a form's cost
// is kept and multiplied by its uses, a Type 3 glyph's by the characters shown with it, at the
// size they are shown), its annotations, and the pixels of the pictures it draws, from their
// dictionaries. What only drawing spends is counted beside it: the shadings it fills (a mesh
// shading by its patches and triangles, read from its data) and what decoding each picture holds.
// pdfium unpacks a page's content whole, keeps every path it draws and draws one shading or
// decodes one picture without stopping, so a page of a few kilobytes on disk could otherwise take
// gigabytes and hours. The budgets are in core/budgets.h; nothing is kept but the counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/shading_budget.h"

class QPDF;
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
  std::uint64_t characters = 0;      // the bytes the strings shown hold (escapes undone)
  std::uint64_t images_drawn = 0;    // pictures and forms drawn (Do), inline pictures
  // The sweeps of the renderer the drawing asks for, in spans of the page: a path costs its extent
  // (a line across the page 2) and a share of its length, a picture the part of the page it covers.
  double drawing_work = 0;
  double area_work = 0;  // the part of drawing_work that pictures cover: it grows with the square of a scale
  // The shadings it fills, in the same units (shading_budget.h): what each use costs whatever its
  // size, what grows with the pixels covered, and the patches of mesh shadings by their size in
  // pixels at 300 dpi. Only drawing spends these.
  double shading_fixed = 0;
  double shading_area = 0;
  std::vector<MeshBin> mesh;

  DrawCost& operator+=(const DrawCost& other);
  // `times` uses of a drawing, `scale_sum` the sum of their linear scales on the page and
  // `scale_squares` the sum of the squares.
  DrawCost times(std::uint64_t times, double scale_sum, double scale_squares) const;
  // The work of the shadings, in the units of drawing_work, drawn with `pixel_ratio` times the
  // pixels they cover at 300 dpi.
  double shading_work(double pixel_ratio = 1) const;
};

// What a page asks for: its drawing per use (its content's, and that of every form, pattern, Type 3
// glyph and annotation look it draws), and, each stream or picture once, what is unpacked.
struct PageCost : DrawCost {
  std::uint64_t content_bytes = 0;   // of the page and of every form it draws, each counted once
  std::uint64_t picture_pixels = 0;  // of every picture it or a form it draws names, each counted once
  std::uint64_t annotations = 0;
  std::uint64_t picture_decode_bytes = 0;  // what decoding its dearest picture holds (picture_decode.h)
  std::uint64_t shading_bytes = 0;         // the data of its mesh shadings and functions, unpacked
  double pixels = 0;                       // the page's pixels at 300 dpi (under the pixel cap)
  bool forms_too_deep = false;       // forms nested past what anyone draws
  bool too_many_steps = false;       // more names, forms and looks than the walk takes steps
  bool measured = false;             // libqpdf read the page
};

// Whether a cost is past any of the page budgets of core/budgets.h, reading the page; drawing it
// into `drawn_pixels`, its shadings at that size and the decoding of its pictures count too.
bool page_cost_over_budget(const PageCost& cost, std::optional<double> drawn_pixels = std::nullopt);

// The pages of one PDF file opened by libqpdf, on demand, numbered as its page tree is read
// (pdf/qpdf_pages.h). A file libqpdf cannot open is measured as nothing: pdfium alone decides about it.
class PdfPageBudget {
 public:
  PdfPageBudget(std::filesystem::path path, std::optional<std::string> password);
  ~PdfPageBudget();
  PdfPageBudget(const PdfPageBudget&) = delete;
  // The file as libqpdf has read it already (none: it could not), with its pages by number, in place
  // of opening it again.
  void adopt(std::shared_ptr<QPDF> pdf, std::vector<QPDFObjectHandle> pages);
  PdfPageBudget& operator=(const PdfPageBudget&) = delete;

  // Why the page is past a budget ("its drawing unpacks to more than 64 MiB", ...), or none. Drawn
  // into a picture of `drawn_pixels`, what only drawing spends counts too, at that size.
  std::optional<std::string> over_budget(int page_index, std::optional<double> drawn_pixels = std::nullopt);
  // The page's cost, its counts stopping just past the budgets; measured once.
  PageCost measure(int page_index);
  // A page that draws nothing at all: no operator in its content, no annotation. (A page libqpdf
  // cannot read is not known to be blank.)
  bool is_blank(int page_index);
  // Whether drawing the page holds work pdfium does in one step that it cannot be asked to stop in:
  // a shading to fill, a picture to decode, or what libqpdf could not measure.
  bool draws_unpaused(int page_index);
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
