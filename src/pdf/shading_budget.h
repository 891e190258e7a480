// What pdfium spends drawing a shading, measured before it draws: the patches and triangles of a
// mesh shading read from its data the way pdfium reads them, and the work of each kind of shading
// over the pixels it covers at the drawn scale, in the page budget's units of drawing work (one
// unit is about a quarter of a millisecond of pdfium at 300 dpi). pdfium draws one shading without
// asking whether to stop, so this is all that keeps a small file from drawing for hours.
// Plain C++17 over bytes: the page budget and its fuzz target build it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorla {

// A mesh shading's data as its dictionary lays it out (the PDF's shading types 4 to 7).
struct MeshLayout {
  int type = 0;
  int bits_per_coordinate = 0;
  int bits_per_component = 0;
  int bits_per_flag = 0;       // types 4, 6, 7
  int components = 0;          // colour components of a vertex: 1 when a function gives the colour
  int vertices_per_row = 0;    // type 5
  std::vector<double> decode;  // xmin xmax ymin ymax, then a pair per component
};

// Patches of a similar size: how many, their bounding areas summed, and their colour spreads (the
// largest difference between their corners' colours, 0 to 1) summed. Bins hold doubling areas.
struct MeshBin {
  int bin = 0;
  double count = 0;
  double area = 0;
  double spread = 0;
};

struct MeshSummary {
  std::vector<MeshBin> patches;  // types 6 and 7, by bin
  double triangles = 0;          // types 4 and 5
  double triangle_area = 0;
  bool any = false;              // a patch or triangle was read
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // of every point read
};

// What pdfium draws from the data: a vertex or patch at a time, each starting on a byte, until the
// data ends inside one. A layout pdfium refuses (bit widths it does not take, too short a decode
// array) draws nothing. Areas are in the shading's own space.
MeshSummary summarize_mesh(const unsigned char* data, std::size_t size, const MeshLayout& layout);

// Adds `from` to `into` with each bin's count times `count_factor` and its area times
// `area_factor` (a bin moves to the size its patches then have).
void add_mesh_bins(std::vector<MeshBin>& into, const std::vector<MeshBin>& from, double count_factor,
                   double area_factor);

// What one evaluation of a calculator (PostScript) function costs pdfium, read from its program a
// piece at a time: each word weighed in steps of the cheap ones (a number, dup, add: 2 to 2.5 ns),
// a division 2, a sine 3, a square root 4, a logarithm 6, a power 9, an arc tangent 13. A word
// counts whether or not it runs (no calculator program loops, so what runs is never more).
class CalculatorSteps {
 public:
  void feed(const unsigned char* data, std::size_t size);
  // The steps of every word fed, the last one too.
  double steps() const { return steps_ + (length_ > 0 ? weight() : 0); }
  std::uint64_t bytes() const { return bytes_; }

 private:
  double weight() const;
  double steps_ = 0;
  std::uint64_t bytes_ = 0;
  char word_[8] = {};
  std::size_t length_ = 0;
};

// The work of patches whose areas are in pixels at the drawn scale: pdfium splits each patch until
// its pieces are a pixel or two across or their colours meet, and fills every piece.
double mesh_patch_work(const std::vector<MeshBin>& bins);
// Triangles are filled a pixel at a time.
double mesh_triangle_work(double triangles, double pixels);
// An axial or radial shading works out each pixel of what it fills.
double area_shading_work(double pixels);
// A function-based shading evaluates its function at each pixel it fills: `function_steps` is
// what one evaluation takes, in the steps of a calculator function (CalculatorSteps).
double function_shading_work(double pixels, double function_steps);
// One evaluation of a sampled function of `inputs` inputs and `outputs` outputs, in those steps:
// each output interpolates between the samples at the corners around the point.
double sampled_function_steps(int inputs, int outputs);

}  // namespace quorla
