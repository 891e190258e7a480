// Reading mesh shading data for its patches and triangles, and the work each kind of shading asks.
#include "pdf/shading_budget.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "core/budgets.h"

namespace quorla {

namespace {

// Bits from the most significant down; a read past the end fails and ends the reading.
class MeshBitReader {
 public:
  MeshBitReader(const unsigned char* data, std::size_t size) : data_(data), bits_(static_cast<std::uint64_t>(size) * 8) {}
  bool read(int n, std::uint32_t& value) {
    if (n <= 0 || n > 32 || bits_ - at_ < static_cast<std::uint64_t>(n)) return false;
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++at_) v = (v << 1) | ((data_[at_ >> 3] >> (7 - (at_ & 7))) & 1u);
    value = static_cast<std::uint32_t>(v);
    return true;
  }
  void byte_align() { at_ = (at_ + 7) & ~std::uint64_t{7}; }
  bool at_end() const { return at_ >= bits_; }

 private:
  const unsigned char* data_;
  std::uint64_t bits_;
  std::uint64_t at_ = 0;
};

bool allowed_width(int v, std::initializer_list<int> values) { return std::find(values.begin(), values.end(), v) != values.end(); }

struct MeshPoint {
  double x = 0, y = 0;
};

// A colour as fractions of each component's range, enough for the spread between corners.
struct MeshColour {
  double c[32] = {};
};

class MeshReader {
 public:
  MeshReader(const unsigned char* data, std::size_t size, const MeshLayout& layout, MeshSummary& out)
      : bits_(data, size), layout_(layout), out_(out) {
    coord_max_ = std::ldexp(1.0, layout.bits_per_coordinate) - 1;
    comp_max_ = std::ldexp(1.0, layout.bits_per_component) - 1;
  }

  bool point(MeshPoint& p) {
    std::uint32_t x = 0, y = 0;
    if (!bits_.read(layout_.bits_per_coordinate, x) || !bits_.read(layout_.bits_per_coordinate, y)) return false;
    const auto& d = layout_.decode;
    p.x = d[0] + x * (d[1] - d[0]) / coord_max_;
    p.y = d[2] + y * (d[3] - d[2]) / coord_max_;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) p = MeshPoint{};
    if (!out_.any) {
      out_.min_x = out_.max_x = p.x;
      out_.min_y = out_.max_y = p.y;
      out_.any = true;
    }
    out_.min_x = std::min(out_.min_x, p.x), out_.max_x = std::max(out_.max_x, p.x);
    out_.min_y = std::min(out_.min_y, p.y), out_.max_y = std::max(out_.max_y, p.y);
    return true;
  }
  bool colour(MeshColour& c) {
    const int n = std::min(layout_.components, 32);
    for (int i = 0; i < layout_.components; ++i) {
      std::uint32_t v = 0;
      if (!bits_.read(layout_.bits_per_component, v)) return false;
      if (i < n) c.c[i] = v / comp_max_;
    }
    return true;
  }
  bool flag(std::uint32_t& f) { return bits_.read(layout_.bits_per_flag, f); }
  void align() { bits_.byte_align(); }
  bool at_end() const { return bits_.at_end(); }

  double spread(const MeshColour* colours, int n) const {
    double most = 0;
    for (int i = 0; i < std::min(layout_.components, 32); ++i) {
      double lo = colours[0].c[i], hi = lo;
      for (int k = 1; k < n; ++k) lo = std::min(lo, colours[k].c[i]), hi = std::max(hi, colours[k].c[i]);
      most = std::max(most, hi - lo);
    }
    return most;
  }

 private:
  MeshBitReader bits_;
  const MeshLayout& layout_;
  MeshSummary& out_;
  double coord_max_ = 1, comp_max_ = 1;
};

int mesh_bin_of(double area) {
  if (!(area > 0)) return -40;
  return std::clamp(static_cast<int>(std::floor(std::log2(area))), -40, 80);
}

void add_mesh_patch(std::vector<MeshBin>& bins, double area, double spread, double count = 1) {
  if (!std::isfinite(area) || area < 0) area = 0;
  const int bin = mesh_bin_of(count > 0 ? area / count : 0);
  auto it = std::lower_bound(bins.begin(), bins.end(), bin, [](const MeshBin& b, int v) { return b.bin < v; });
  if (it == bins.end() || it->bin != bin) it = bins.insert(it, MeshBin{bin, 0, 0, 0});
  it->count += count;
  it->area += area;
  it->spread += spread;
}

double mesh_triangle_area(const MeshPoint& a, const MeshPoint& b, const MeshPoint& c) {
  const double v = std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
  return std::isfinite(v) ? v : 0;
}

void read_free_triangles(MeshReader& r, MeshSummary& out) {
  MeshPoint tri[3];
  MeshColour unused;
  while (!r.at_end()) {
    std::uint32_t f = 0;
    MeshPoint p;
    if (!r.flag(f) || !r.point(p) || !r.colour(unused)) return;
    r.align();
    if (f == 0) {
      tri[0] = p;
      for (int j = 1; j < 3; ++j) {
        std::uint32_t ignored = 0;
        if (!r.flag(ignored) || !r.point(tri[j]) || !r.colour(unused)) return;
        r.align();
      }
    } else {
      if (f == 1) tri[0] = tri[1];
      tri[1] = tri[2];
      tri[2] = p;
    }
    out.triangles += 1;
    out.triangle_area += mesh_triangle_area(tri[0], tri[1], tri[2]);
  }
}

void read_lattice(MeshReader& r, MeshSummary& out, int per_row) {
  std::vector<MeshPoint> last, row(static_cast<std::size_t>(per_row));
  MeshColour unused;
  while (!r.at_end()) {
    for (auto& p : row) {
      if (!r.point(p) || !r.colour(unused)) return;
      r.align();
    }
    if (!last.empty()) {
      for (std::size_t i = 0; i + 1 < row.size(); ++i) {
        out.triangles += 2;
        out.triangle_area += mesh_triangle_area(last[i], last[i + 1], row[i]) + mesh_triangle_area(last[i + 1], row[i], row[i + 1]);
      }
    }
    last = row;
  }
}

void read_patches(MeshReader& r, MeshSummary& out, int point_count) {
  MeshPoint points[16], previous[16];
  MeshColour colours[4], previous_colours[4];
  bool have_previous = false;
  while (!r.at_end()) {
    std::uint32_t f = 0;
    if (!r.flag(f)) return;
    int first_point = 0, first_colour = 0;
    if (f != 0 && have_previous) {
      // The edge shared with the patch before: its points and corner colours, by the flag.
      static const int kEdge[3][4] = {{3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
      static const int kCorners[3][2] = {{1, 2}, {2, 3}, {3, 0}};
      const int e = static_cast<int>(std::min<std::uint32_t>(f, 3)) - 1;
      for (int i = 0; i < 4; ++i) points[i] = previous[kEdge[e][i]];
      colours[0] = previous_colours[kCorners[e][0]];
      colours[1] = previous_colours[kCorners[e][1]];
      first_point = 4;
      first_colour = 2;
    }
    for (int i = first_point; i < point_count; ++i)
      if (!r.point(points[i])) return;
    for (int i = first_colour; i < 4; ++i)
      if (!r.colour(colours[i])) return;
    r.align();
    double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (int i = 1; i < point_count; ++i) {
      x0 = std::min(x0, points[i].x), x1 = std::max(x1, points[i].x);
      y0 = std::min(y0, points[i].y), y1 = std::max(y1, points[i].y);
    }
    add_mesh_patch(out.patches, (x1 - x0) * (y1 - y0), r.spread(colours, 4));
    std::copy(points, points + 16, previous);
    std::copy(colours, colours + 4, previous_colours);
    have_previous = true;
  }
}

}  // namespace

MeshSummary summarize_mesh(const unsigned char* data, std::size_t size, const MeshLayout& layout) {
  MeshSummary out;
  if (layout.type < 4 || layout.type > 7 || !data) return out;
  if (!allowed_width(layout.bits_per_coordinate, {1, 2, 4, 8, 12, 16, 24, 32})) return out;
  if (!allowed_width(layout.bits_per_component, {1, 2, 4, 8, 12, 16})) return out;
  if (layout.type != 5 && !allowed_width(layout.bits_per_flag, {2, 4, 8})) return out;
  if (layout.components < 1 || layout.components > 32) return out;
  if (layout.decode.size() < 4 + 2 * static_cast<std::size_t>(layout.components)) return out;
  MeshReader reader(data, size, layout, out);
  switch (layout.type) {
    case 4: read_free_triangles(reader, out); break;
    case 5:
      if (layout.vertices_per_row >= 2) read_lattice(reader, out, std::min(layout.vertices_per_row, 1 << 20));
      break;
    case 6: read_patches(reader, out, 12); break;
    case 7: read_patches(reader, out, 16); break;
  }
  return out;
}

void add_mesh_bins(std::vector<MeshBin>& into, const std::vector<MeshBin>& from, double count_factor,
                   double area_factor) {
  if (!std::isfinite(count_factor) || !std::isfinite(area_factor)) return;
  for (const auto& b : from) add_mesh_patch(into, b.area * area_factor, b.spread * count_factor, b.count * count_factor);
}

// Measured with pdfium at 300 dpi on Letter pages of Coons patches (one unit 0.256 ms): a patch
// with corners of one colour costs some 0.05 ms and what filling its pieces takes (19 ms over the
// whole page); corners far apart in colour split it further, up to some 9 ms a patch of 80 pixels
// or more (41 ms for one over the whole page).
double mesh_patch_work(const std::vector<MeshBin>& bins) {
  double work = 0;
  for (const auto& b : bins) {
    if (!(b.count > 0)) continue;
    const double a = std::max(b.area / b.count, 0.0);
    const double d = std::clamp(b.spread / b.count, 0.0, 1.0);
    work += b.count * (0.2 + 0.00523 * std::pow(a, 0.61) + d * std::min(0.00508 * a, 35.2 + 7.8e-6 * a));
  }
  return std::isfinite(work) ? work : 1e300;
}

// Triangles: 0.01 ms each and 150 ms over the whole page.
double mesh_triangle_work(double triangles, double pixels) { return 0.04 * triangles + 7.1e-5 * pixels; }

// An axial shading over the whole page took 67 ms, a radial one 125 ms.
double area_shading_work(double pixels) { return 1 + 5.8e-5 * pixels; }

namespace {

// The words that cost more than one step, by what pdfium spends on each (measured over a Letter
// page at 300 dpi, bench/pdf/function_shading.py). The others (numbers, the stack, adding and
// multiplying, comparing, the logic and the branches) cost one.
struct DearWord {
  const char* name;
  double steps;
};
constexpr DearWord kDearWords[] = {
    {"div", 2}, {"idiv", 2}, {"mod", 2}, {"floor", 2}, {"ceiling", 2}, {"truncate", 2}, {"round", 3}, {"cvi", 3},
    {"sin", 3}, {"roll", 4}, {"sqrt", 4}, {"cos", 6},   {"ln", 6},      {"log", 6},      {"exp", 9},   {"atan", 13},
};

bool word_gap(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '{' || c == '}' || c == 0;
}

}  // namespace

void CalculatorSteps::feed(const unsigned char* data, std::size_t size) {
  bytes_ += size;
  for (std::size_t i = 0; i < size; ++i) {
    if (word_gap(data[i])) {
      if (length_ > 0) steps_ += weight();
      length_ = 0;
    } else {
      if (length_ < sizeof word_) word_[length_] = static_cast<char>(data[i]);
      ++length_;
    }
  }
}

double CalculatorSteps::weight() const {
  if (length_ > sizeof word_) return 1;
  const std::string_view word(word_, length_);
  for (const auto& dear : kDearWords)
    if (word == dear.name) return dear.steps;
  return 1;
}

// Measured with pdfium at 300 dpi (bench/pdf/function_shading.py): it visits each pixel a
// function-based shading fills for some 25 ns, and then spends each step of the function there, a
// cheap word 1.6 to 2.7 ns, a division 5, a cosine 16, a power 23 and an arc tangent 32.
double function_shading_work(double pixels, double function_steps) {
  return 1 + (1e-4 + kPdfFunctionStepWork * std::max(function_steps, 0.0)) * pixels;
}

// Measured: a sampled function of two inputs and three outputs cost pdfium 140 ns a pixel, the
// work of some 70 steps.
double sampled_function_steps(int inputs, int outputs) {
  return 6.0 * std::ldexp(1.0, std::clamp(inputs, 0, 16)) * std::max(outputs, 1);
}

}  // namespace quorla
