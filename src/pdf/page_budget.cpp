// Measuring a page's drawing with libqpdf before pdfium draws it.
#include "pdf/page_budget.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include "core/budgets.h"
#include "pdf/picture_decode.h"
#include "pdf/qpdf_pages.h"

namespace quorla {

namespace {

// How often a stream draws one name, and the sums of the linear scales it draws it at and of
// their squares.
struct DrawUse {
  std::uint64_t count = 0;
  double scale_sum = 0;
  double scale_squares = 0;
  void add(std::uint64_t n, double scale) {
    count += n;
    scale_sum += static_cast<double>(n) * scale;
    scale_squares += static_cast<double>(n) * scale * scale;
  }
};
using NamedDraws = std::map<std::string, DrawUse>;
// The characters a stream shows in each Type 3 font, by font name and character code.
using GlyphUses = std::map<std::string, std::map<int, DrawUse>>;

// Counts past any budget stay put rather than wrap.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;
std::uint64_t add_counts(std::uint64_t a, std::uint64_t b) { return std::min(a + std::min(b, kSaturated), kSaturated); }
std::uint64_t mul_counts(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kSaturated / b ? kSaturated : std::min(a * b, kSaturated);
}
double finite_or_else(double v, double otherwise) { return std::isfinite(v) ? v : otherwise; }

struct DrawMatrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // This matrix, then `m`.
  DrawMatrix then(const DrawMatrix& m) const {
    return DrawMatrix{a * m.a + b * m.c, a * m.b + b * m.d, c * m.a + d * m.c, c * m.b + d * m.d, e * m.a + f * m.c + m.e,
                  e * m.b + f * m.d + m.f};
  }
  void apply(double x, double y, double& px, double& py) const {
    px = a * x + c * y + e;
    py = b * x + d * y + f;
  }
  double area_factor() const { return finite_or_else(std::fabs(a * d - b * c), 0.0); }
  double scale() const { return std::sqrt(area_factor()); }
};

// A box in a stream's space; empty when its sides cross.
struct DrawBox {
  double x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  static DrawBox everything() { return DrawBox{-1e300, -1e300, 1e300, 1e300}; }
  bool empty() const { return !(x1 >= x0 && y1 >= y0); }
  double area() const { return empty() ? 0.0 : finite_or_else((x1 - x0) * (y1 - y0), 1e300); }
  DrawBox meet(const DrawBox& o) const { return DrawBox{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)}; }
  DrawBox through(const DrawMatrix& m) const {
    if (empty()) return *this;
    DrawBox out{1e300, 1e300, -1e300, -1e300};
    const double xs[2] = {x0, x1}, ys[2] = {y0, y1};
    for (double x : xs)
      for (double y : ys) {
        double px, py;
        m.apply(x, y, px, py);
        if (!std::isfinite(px) || !std::isfinite(py)) return everything();
        out.x0 = std::min(out.x0, px), out.x1 = std::max(out.x1, px);
        out.y0 = std::min(out.y0, py), out.y1 = std::max(out.y1, py);
      }
    return out;
  }
};

// A shading as pdfium will draw it, read once.
struct ShadingInfo {
  int type = 0;
  bool has_bbox = false;
  DrawBox bbox;
  DrawMatrix matrix;        // function-based: the domain's place in the shading's space
  DrawBox domain{0, 0, 1, 1};
  double function_steps = 0;
  double fixed_work = 0;  // evaluating its function for the colour table of an axial or radial one
  MeshSummary mesh;
};

struct PatternShading {
  const ShadingInfo* shading = nullptr;
  DrawMatrix matrix;  // pattern space to the space of the stream that uses it
};

// What a content stream's names lead to, looked up before the stream is read (reading another
// stream while one is unpacked would move libqpdf in the file under it).
struct StreamNames {
  std::map<std::string, const ShadingInfo*> shadings;
  std::map<std::string, PatternShading> patterns;
  std::set<std::string> type3_fonts;
};

// Reads the operators of a content stream as it is unpacked, a piece at a time (an operator, a string
// or inline picture data may run across two pieces), and counts the drawing work they ask for.
class OperatorCounter {
 public:
  // `width` and `height`: the page's size in points, the unit of the drawing work; `initial` maps
  // the stream's space onto the space it is measured in (a Type 3 glyph's font matrix);
  // `pixels_per_area` the pixels one square unit of that space covers at the drawn scale. What the
  // stream draws by name (Do) goes to `draws` and the characters it shows in Type 3 fonts to
  // `glyphs`, to be looked up in its resources once it is read.
  OperatorCounter(DrawCost& cost, NamedDraws& draws, GlyphUses& glyphs, const StreamNames& names, double width,
                  double height, const DrawMatrix& initial, double pixels_per_area)
      : cost_(cost),
        draws_(draws),
        glyphs_(glyphs),
        names_(names),
        width_(width > 1 ? width : 612),
        height_(height > 1 ? height : 792),
        pixels_per_area_(pixels_per_area) {
    state_.ctm = initial;
    state_.clip = page_box();
  }

  void feed(const unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) step(data[i]);
  }
  // The end of one stream ends its last token too; strings and inline data left open are dropped.
  void end() {
    finish_token();
    mode_ = Mode::normal;
  }
  // More Type 3 fonts than the walk follows in one stream.
  bool overflowed() const { return overflowed_; }

 private:
  enum class Mode { normal, comment, literal, hex, after_less, after_greater, image_data };

  static bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }
  static bool is_delimiter(unsigned char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
  }
  static int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  DrawBox page_box() const { return DrawBox{0, 0, width_, height_}; }

  // One byte a string holds.
  void string_byte(unsigned char b) {
    ++string_bytes_;
    if (recording_ && pending_[b]++ == 0) touched_.push_back(b);
  }

  void literal_byte(unsigned char c) {
    if (octal_digits_ > 0) {
      if (c >= '0' && c <= '7' && octal_digits_ < 3) {
        octal_ = octal_ * 8 + (c - '0');
        if (++octal_digits_ == 3) {
          string_byte(static_cast<unsigned char>(octal_ & 0xFF));
          octal_digits_ = 0;
        }
        return;
      }
      string_byte(static_cast<unsigned char>(octal_ & 0xFF));
      octal_digits_ = 0;
    }
    if (after_return_) {
      after_return_ = false;
      if (c == '\n') return;  // a backslash before CR LF continues the line
    }
    if (escaped_) {
      escaped_ = false;
      if (c >= '0' && c <= '7') {
        octal_ = c - '0';
        octal_digits_ = 1;
      } else if (c == '\r') {
        after_return_ = true;
      } else if (c != '\n') {
        string_byte(c);  // \n, \(, \\ and the rest: one byte each
      }
      return;
    }
    if (c == '\\') {
      escaped_ = true;
    } else if (c == ')' && --depth_ == 0) {
      mode_ = Mode::normal;
    } else {
      if (c == '(') ++depth_;
      string_byte(c);
    }
  }

  void step(unsigned char c) {
    switch (mode_) {
      case Mode::comment:
        if (c == '\n' || c == '\r') mode_ = Mode::normal;
        return;
      case Mode::literal:
        literal_byte(c);
        return;
      case Mode::hex:
        if (c == '>') {
          if (nibble_ >= 0) string_byte(static_cast<unsigned char>(nibble_ << 4));
          nibble_ = -1;
          mode_ = Mode::normal;
        } else if (const int v = hex_value(c); v >= 0) {
          if (nibble_ >= 0) {
            string_byte(static_cast<unsigned char>(nibble_ << 4 | v));
            nibble_ = -1;
          } else {
            nibble_ = v;
          }
        }
        return;
      case Mode::image_data:
        // Inline picture data ends at "EI" between white space (or the end of the stream).
        if (seen_ == 2 && (is_space(c) || is_delimiter(c))) {
          mode_ = Mode::normal;
          seen_ = 0;
          step(c);
          return;
        }
        if (c == 'E' && seen_ == 0 && space_before_) seen_ = 1;
        else if (c == 'I' && seen_ == 1) seen_ = 2;
        else seen_ = 0;
        space_before_ = is_space(c);
        return;
      case Mode::after_less:
        mode_ = Mode::normal;
        if (c != '<') {  // a hex string, not a dictionary: this is its first character
          ++strings_;
          mode_ = Mode::hex;
          nibble_ = -1;
          step(c);
        }
        return;
      case Mode::after_greater:
        mode_ = Mode::normal;
        if (c == '>') return;
        break;
      case Mode::normal:
        break;
    }
    if (is_space(c) || is_delimiter(c)) {
      finish_token();
      if (c == '%') mode_ = Mode::comment;
      else if (c == '(') {
        ++strings_;
        depth_ = 1;
        escaped_ = after_return_ = false;
        octal_digits_ = 0;
        mode_ = Mode::literal;
      } else if (c == '<') mode_ = Mode::after_less;
      else if (c == '>') mode_ = Mode::after_greater;
      else if (c == '/') name_ = true;
      return;
    }
    if (length_ < sizeof token_) token_[length_] = static_cast<char>(c);
    ++length_;
  }

  // A number operand, kept until the next operator (the last six).
  void number(std::string_view word) {
    char text[sizeof token_ + 1];
    std::memcpy(text, word.data(), word.size());
    text[word.size()] = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return;
    if (operands_ == 6) {
      std::memmove(numbers_, numbers_ + 1, 5 * sizeof(double));
      operands_ = 5;
    }
    numbers_[operands_++] = v;
  }
  double operand(int i) const { return i < operands_ ? numbers_[i] : 0.0; }

  void path_point(double x, double y, bool move) {
    double px, py;
    state_.ctm.apply(x, y, px, py);
    if (!std::isfinite(px) || !std::isfinite(py)) return;
    if (!move && has_point_) {
      // A segment is drawn across what of the page it crosses: no longer than the page's way round.
      segment_length_ += std::min(std::hypot(px - x_, py - y_), width_ + height_);
    }
    if (move || !has_point_) {
      start_x_ = px;
      start_y_ = py;
    }
    x_ = px;
    y_ = py;
    has_point_ = true;
    min_x_ = std::min(min_x_, px), max_x_ = std::max(max_x_, px);
    min_y_ = std::min(min_y_, py), max_y_ = std::max(max_y_, py);
  }
  // A painted path costs its extent on the page (the rows and columns the renderer sweeps) and the
  // length of its segments, in page spans. Its box is what a clip or a pattern fill covers.
  DrawBox paint_path() {
    DrawBox box;
    if (has_point_) {
      const double w = std::clamp(max_x_, 0.0, width_) - std::clamp(min_x_, 0.0, width_);
      const double h = std::clamp(max_y_, 0.0, height_) - std::clamp(min_y_, 0.0, height_);
      cost_.drawing_work += w / width_ + h / height_ + kSegmentWeight * segment_length_ / (width_ + height_) * 2;
      box = DrawBox{min_x_, min_y_, max_x_, max_y_};
    }
    has_point_ = false;
    segment_length_ = 0;
    min_x_ = min_y_ = std::numeric_limits<double>::infinity();
    max_x_ = max_y_ = -std::numeric_limits<double>::infinity();
    return box;
  }
  // A picture fills its unit square through the current matrix: the part of the page it covers.
  void draw_picture() {
    const double covered = kPictureWeight * std::min(1.0, state_.ctm.area_factor() / (width_ * height_));
    cost_.drawing_work += covered + kDrawWeight;
    cost_.area_work += covered;
  }

  // A shading filling `region` (of this stream's space), its own space mapped here by `m`.
  void shade(const ShadingInfo& s, const DrawMatrix& m, DrawBox region) {
    region = region.meet(state_.clip).meet(page_box());
    if (s.has_bbox) region = region.meet(s.bbox.through(m));
    if (region.empty()) return;
    switch (s.type) {
      case 1: {
        const DrawBox covered = region.meet(s.domain.through(s.matrix.then(m)));
        if (covered.empty()) return;
        cost_.shading_fixed += 1;
        cost_.shading_area += function_shading_work(covered.area() * pixels_per_area_, s.function_steps) - 1;
        return;
      }
      case 4:
      case 5:
      case 6:
      case 7: {
        if (!s.mesh.any) return;
        const DrawBox all = DrawBox{s.mesh.min_x, s.mesh.min_y, s.mesh.max_x, s.mesh.max_y}.through(m);
        if (all.meet(region).empty()) return;
        const double k = m.area_factor() * pixels_per_area_;
        cost_.shading_fixed += mesh_triangle_work(s.mesh.triangles, 0);
        cost_.shading_area += mesh_triangle_work(0, s.mesh.triangle_area * k);
        add_mesh_bins(cost_.mesh, s.mesh.patches, 1, k);
        return;
      }
      default:  // axial, radial, and what pdfium may take for one
        cost_.shading_fixed += 1 + s.fixed_work;
        cost_.shading_area += area_shading_work(region.area() * pixels_per_area_) - 1;
        return;
    }
  }
  void fill_with(const std::string& pattern, const DrawBox& region) {
    if (pattern.empty()) return;
    auto it = names_.patterns.find(pattern);
    if (it != names_.patterns.end() && it->second.shading) shade(*it->second.shading, it->second.matrix, region);
  }

  void finish_token() {
    if (length_ == 0) {
      name_ = false;
      return;
    }
    const std::string_view word(token_, std::min<std::size_t>(length_, sizeof token_));
    const bool was_name = name_;
    const std::size_t length = length_;
    name_ = false;
    length_ = 0;
    if (was_name) {
      // The last name operand: what a following Do draws (longer names are no resource's).
      if (length <= sizeof token_) last_name_.assign("/").append(word);
      else last_name_.clear();
      return;
    }
    const unsigned char first = static_cast<unsigned char>(word[0]);
    if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
      if (length <= sizeof token_) number(word);
      return;
    }
    if (length > 3) return;  // true, false, null and words no operator has
    operator_word(word);
  }

  // The linear scale of text shown now: its size through the text and current matrices.
  double text_scale() const {
    return finite_or_else(std::fabs(state_.font_size) * std::sqrt(std::fabs(state_.horizontal)) * text_matrix_.scale() *
                         state_.ctm.scale(),
                     0.0);
  }
  void set_font(const std::string& name, double size) {
    state_.font = name;
    state_.font_size = size;
    recording_ = names_.type3_fonts.count(name) > 0;
  }
  void show_text() {
    cost_.text_shows += std::max<std::uint64_t>(strings_, 1);
    cost_.characters += string_bytes_;
    if (recording_ && !touched_.empty()) {
      auto found = glyphs_.find(state_.font);
      if (found == glyphs_.end()) {
        if (glyphs_.size() >= kMaxType3Fonts) {
          overflowed_ = true;
          return;
        }
        found = glyphs_.emplace(state_.font, std::map<int, DrawUse>{}).first;
      }
      const double s = text_scale();
      for (unsigned char code : touched_) found->second[code].add(pending_[code], s);
    }
    // Text filled with a shading covers at most its characters' squares.
    if (!state_.fill_pattern.empty() && string_bytes_ > 0) {
      const double em = text_scale();
      DrawBox region = state_.clip.meet(page_box());
      const double most = static_cast<double>(string_bytes_) * em * em;
      if (region.area() > most && most > 0) {
        const double side = std::sqrt(most);
        region = DrawBox{region.x0, region.y0, region.x0 + side, region.y0 + side};
      }
      fill_with(state_.fill_pattern, region);
    }
  }
  void clear_strings() {
    for (unsigned char code : touched_) pending_[code] = 0;
    touched_.clear();
    strings_ = 0;
    string_bytes_ = 0;
  }

  void operator_word(std::string_view op) {
    ++cost_.operators;
    if (op == "m" || op == "l") {
      cost_.path_points += 1;
      path_point(operand(0), operand(1), op == "m");
    } else if (op == "c") {
      cost_.path_points += 3;
      path_point(operand(0), operand(1), false), path_point(operand(2), operand(3), false);
      path_point(operand(4), operand(5), false);
    } else if (op == "v" || op == "y") {
      cost_.path_points += 2;
      path_point(operand(0), operand(1), false), path_point(operand(2), operand(3), false);
    } else if (op == "re") {
      cost_.path_points += 4;
      const double x = operand(0), y = operand(1), w = operand(2), h = operand(3);
      path_point(x, y, true), path_point(x + w, y, false), path_point(x + w, y + h, false);
      path_point(x, y + h, false), path_point(x, y, false);
    } else if (op == "h") {
      if (has_point_) {
        const DrawMatrix keep = state_.ctm;
        state_.ctm = DrawMatrix{};
        path_point(start_x_, start_y_, false);
        state_.ctm = keep;
      }
    } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" ||
               op == "b" || op == "b*" || op == "n") {
      ++cost_.paths;
      const DrawBox box = paint_path();
      const bool fills = op != "S" && op != "s" && op != "n";
      const bool strokes = op == "S" || op == "s" || op[0] == 'B' || op[0] == 'b';
      if (fills) fill_with(state_.fill_pattern, box);
      if (strokes) fill_with(state_.stroke_pattern, box);
      if (clipping_) state_.clip = state_.clip.meet(box);
      clipping_ = false;
    } else if (op == "W" || op == "W*") {
      clipping_ = true;
    } else if (op == "sh") {
      auto it = names_.shadings.find(last_name_);
      if (it != names_.shadings.end()) shade(*it->second, state_.ctm, page_box());
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      show_text();
    } else if (op == "Tf") {
      set_font(last_name_, operand(0));
    } else if (op == "Tm" && operands_ >= 6) {
      text_matrix_ = DrawMatrix{operand(0), operand(1), operand(2), operand(3), operand(4), operand(5)};
    } else if (op == "BT") {
      text_matrix_ = DrawMatrix{};
    } else if (op == "Tz") {
      state_.horizontal = operand(0) / 100;
    } else if (op == "scn") {
      state_.fill_pattern = last_name_;
    } else if (op == "SCN") {
      state_.stroke_pattern = last_name_;
    } else if (op == "cs" || op == "sc" || op == "g" || op == "rg" || op == "k") {
      state_.fill_pattern.clear();
    } else if (op == "CS" || op == "SC" || op == "G" || op == "RG" || op == "K") {
      state_.stroke_pattern.clear();
    } else if (op == "Do" || op == "BI") {
      ++cost_.images_drawn;
      draw_picture();
      if (op == "Do" && !last_name_.empty()) draws_[last_name_].add(1, state_.ctm.scale());
    } else if (op == "q") {
      if (saved_.size() < kMaxSaved) saved_.push_back(state_);
      else ++unsaved_;
    } else if (op == "Q") {
      if (unsaved_ > 0) --unsaved_;
      else if (!saved_.empty()) {
        state_ = saved_.back(), saved_.pop_back();
        recording_ = names_.type3_fonts.count(state_.font) > 0;
      }
    } else if (op == "cm" && operands_ >= 6) {
      const DrawMatrix n{operand(0), operand(1), operand(2), operand(3), operand(4), operand(5)};
      state_.ctm = n.then(state_.ctm);
    } else if (op == "ID") {
      mode_ = Mode::image_data;
      seen_ = 0;
      space_before_ = true;  // the one white space after ID
    }
    clear_strings();
    operands_ = 0;
    last_name_.clear();
  }

  // What q saves and Q gives back.
  struct State {
    DrawMatrix ctm;
    DrawBox clip;
    std::string fill_pattern, stroke_pattern;
    std::string font;
    double font_size = 0;
    double horizontal = 1;
  };
  // What one segment's length weighs against a path's extent, and a picture filling the page against
  // a path across it (measured with pdfium at 300 dpi on a Letter page: a line across it takes some
  // 0.5 ms, a segment as long in a path of many 0.06 ms, a picture drawn over the whole page 56 ms).
  static constexpr double kSegmentWeight = 0.2;
  static constexpr double kPictureWeight = 200;
  static constexpr double kDrawWeight = 0.01;
  static constexpr std::size_t kMaxSaved = 256;
  // Type 3 fonts one stream shows text in: a TeX document of bitmap fonts has a few dozen.
  static constexpr std::size_t kMaxType3Fonts = 4096;

  DrawCost& cost_;
  NamedDraws& draws_;
  GlyphUses& glyphs_;
  const StreamNames& names_;
  double width_, height_;
  double pixels_per_area_;
  State state_;
  std::vector<State> saved_;
  std::uint64_t unsaved_ = 0;  // saves past kMaxSaved, undone by their restores first
  DrawMatrix text_matrix_;
  bool recording_ = false;  // the current font is a Type 3 one: its character codes are kept
  bool clipping_ = false;
  bool overflowed_ = false;
  std::array<std::uint32_t, 256> pending_{};  // codes of the strings before the next operator
  std::vector<unsigned char> touched_;
  double numbers_[6] = {};
  int operands_ = 0;
  std::string last_name_;
  double x_ = 0, y_ = 0, start_x_ = 0, start_y_ = 0;
  bool has_point_ = false;
  double segment_length_ = 0;
  double min_x_ = std::numeric_limits<double>::infinity(), min_y_ = std::numeric_limits<double>::infinity();
  double max_x_ = -std::numeric_limits<double>::infinity(), max_y_ = -std::numeric_limits<double>::infinity();
  Mode mode_ = Mode::normal;
  char token_[32] = {};
  std::size_t length_ = 0;
  bool name_ = false;
  bool escaped_ = false;
  bool after_return_ = false;
  int octal_ = 0;
  int octal_digits_ = 0;
  int nibble_ = -1;
  int depth_ = 0;
  int seen_ = 0;
  bool space_before_ = false;
  std::uint64_t strings_ = 0;
  std::uint64_t string_bytes_ = 0;
};

// Counts what a stream unpacks to, and the operators in it when given a counter, and stops the
// unpacking once it passes its allowance.
class CountingSink : public Pipeline {
 public:
  CountingSink(std::uint64_t allowance, OperatorCounter* counter)
      : Pipeline("counter", nullptr), allowance_(allowance), counter_(counter) {}
  void write(unsigned char const* data, size_t length) override {
    count += length;
    if (count > allowance_) throw std::length_error("past the budget");
    if (counter_) counter_->feed(data, length);
  }
  void finish() override {}
  std::uint64_t count = 0;

 private:
  std::uint64_t allowance_;
  OperatorCounter* counter_;
};

// What one stream unpacks to, up to the allowance (allowance + 1 past it).
std::uint64_t unpacked_stream_size(QPDFObjectHandle stream, std::uint64_t allowance, OperatorCounter* counter = nullptr) {
  CountingSink sink(allowance, counter);
  try {
    stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true);
  } catch (const std::length_error&) {
    return allowance + 1;
  } catch (const std::exception&) {
  }
  if (counter) counter->end();
  return std::min(sink.count, allowance + 1);
}

// Keeps what a stream unpacks to, up to `limit` bytes; `past` says there was more.
class KeepingSink : public Pipeline {
 public:
  explicit KeepingSink(std::size_t limit) : Pipeline("keeper", nullptr), limit_(limit) {}
  void write(unsigned char const* data, size_t length) override {
    const std::size_t room = limit_ - std::min(limit_, bytes.size());
    bytes.append(reinterpret_cast<const char*>(data), std::min(room, length));
    if (length > room) {
      past = true;
      throw std::length_error("enough");
    }
  }
  void finish() override {}
  std::string bytes;
  bool past = false;

 private:
  std::size_t limit_;
};

struct KeptBytes {
  std::string bytes;
  bool past = false;  // the stream holds more
};

// The first `limit` bytes of a stream: unpacked, or as stored with `raw`.
KeptBytes stream_bytes(QPDFObjectHandle stream, std::size_t limit, bool raw) {
  KeepingSink sink(limit);
  try {
    stream.pipeStreamData(&sink, 0, raw ? qpdf_dl_none : qpdf_dl_generalized, true);
  } catch (const std::exception&) {
  }
  return KeptBytes{std::move(sink.bytes), sink.past};
}

// The steps of a calculator function, counted as it is unpacked.
class StepCounter : public Pipeline {
 public:
  StepCounter() : Pipeline("steps", nullptr) {}
  void write(unsigned char const* data, size_t length) override {
    steps.feed(data, length);
    if (steps.bytes() > kPdfPageContentBytes) throw std::length_error("past the budget");
  }
  void finish() override {}
  CalculatorSteps steps;
};

std::uint64_t whole_number(QPDFObjectHandle value) {
  if (!value.isInteger()) return 0;
  const long long v = value.getIntValue();
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

std::optional<std::vector<double>> draw_numbers_of(QPDFObjectHandle array, int count) {
  if (!array.isArray() || array.getArrayNItems() != count) return std::nullopt;
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    auto item = array.getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    out.push_back(item.getNumericValue());
  }
  return out;
}

DrawMatrix draw_matrix_of(QPDFObjectHandle array) {
  auto v = draw_numbers_of(array, 6);
  return v ? DrawMatrix{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]} : DrawMatrix{};
}

std::optional<DrawBox> draw_box_of(QPDFObjectHandle array) {
  auto v = draw_numbers_of(array, 4);
  if (!v) return std::nullopt;
  return DrawBox{std::min((*v)[0], (*v)[2]), std::min((*v)[1], (*v)[3]), std::max((*v)[0], (*v)[2]), std::max((*v)[1], (*v)[3])};
}

// The colour components of a colour space (0 when not known), named ones looked up in `resources`.
int colour_components_of(QPDFObjectHandle cs, QPDFObjectHandle resources, int depth = 0) {
  if (depth > 8) return 0;
  if (cs.isName()) {
    const std::string n = cs.getName();
    if (n == "/DeviceGray" || n == "/CalGray" || n == "/G") return 1;
    if (n == "/DeviceRGB" || n == "/CalRGB" || n == "/RGB" || n == "/Lab") return 3;
    if (n == "/DeviceCMYK" || n == "/CMYK") return 4;
    auto spaces = resources.isDictionary() ? resources.getKey("/ColorSpace") : QPDFObjectHandle::newNull();
    if (spaces.isDictionary() && spaces.hasKey(n)) return colour_components_of(spaces.getKey(n), QPDFObjectHandle::newNull(), depth + 1);
    return 0;
  }
  if (!cs.isArray() || cs.getArrayNItems() < 1) return 0;
  auto family = cs.getArrayItem(0);
  if (!family.isName()) return 0;
  const std::string f = family.getName();
  if (f == "/ICCBased" && cs.getArrayNItems() >= 2) {
    auto stream = cs.getArrayItem(1);
    if (stream.isStream()) return static_cast<int>(std::min<std::uint64_t>(whole_number(stream.getDict().getKey("/N")), 32));
    return 0;
  }
  if (f == "/Indexed" || f == "/I" || f == "/Separation" || f == "/CalGray") return 1;
  if (f == "/CalRGB" || f == "/Lab") return 3;
  if (f == "/DeviceN" && cs.getArrayNItems() >= 2) {
    auto names = cs.getArrayItem(1);
    return names.isArray() ? std::min(names.getArrayNItems(), 32) : 0;
  }
  return colour_components_of(family, resources, depth + 1);
}

// The page's resources, inherited through the page tree when it has none of its own.
QPDFObjectHandle page_resources(QPDFObjectHandle page) {
  QPDFObjectHandle node = page;
  for (int steps = 0; steps < 64 && node.isDictionary(); ++steps) {
    auto resources = node.getKey("/Resources");
    if (resources.isDictionary()) return resources;
    node = node.getKey("/Parent");
  }
  return QPDFObjectHandle::newNull();
}

// A picture filter's full name (inline pictures may abbreviate).
std::string full_filter_name(const std::string& name) {
  static const std::map<std::string, std::string> kShort = {
      {"/DCT", "/DCTDecode"}, {"/Fl", "/FlateDecode"}, {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"},
      {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"}, {"/LZW", "/LZWDecode"}};
  auto it = kShort.find(name);
  return it == kShort.end() ? name : it->second;
}

// A Type 3 font as its glyphs are drawn.
struct Type3Font {
  DrawMatrix matrix{0.001, 0, 0, 0.001, 0, 0};
  QPDFObjectHandle procs = QPDFObjectHandle::newNull();
  QPDFObjectHandle resources = QPDFObjectHandle::newNull();
  std::map<int, std::string> names;  // codes the encoding's differences name
  bool base_names = false;           // a base encoding names the codes the differences leave
  QPDFObjGen id;
  bool dearest_known = false;
  DrawCost dearest;
};

// Everything a page draws: its content, the forms it draws (each as often as it is drawn, nested
// draws multiplying), the Type 3 glyphs of the characters it shows (each as often as it is shown),
// the tiling patterns and pictures of its resources, the shadings it fills, and the look of every
// annotation, each annotation on its own. Each stream is unpacked and read once: what a form or a
// glyph costs is kept and multiplied by its uses, so the walk costs the bytes of the streams.
struct CostWalk {
  PageCost cost;
  double page_width = 612, page_height = 792;
  double pixels_per_area = (300.0 / 72) * (300.0 / 72);
  std::set<QPDFObjGen> seen;  // pictures and resource dictionaries already counted
  // What one drawing of a form costs, by the form and the resources its names are looked up in.
  std::map<std::pair<QPDFObjGen, QPDFObjGen>, DrawCost> known;
  std::set<std::pair<QPDFObjGen, QPDFObjGen>> reading;  // a form drawing itself draws nothing more
  // The same for the glyphs of Type 3 fonts, by glyph and font.
  std::map<std::pair<QPDFObjGen, QPDFObjGen>, DrawCost> known_glyphs;
  std::set<std::pair<QPDFObjGen, QPDFObjGen>> reading_glyphs;
  std::map<QPDFObjGen, StreamNames> names_by_resources;
  std::deque<StreamNames> direct_names;
  std::map<QPDFObjGen, ShadingInfo> shadings;
  std::deque<ShadingInfo> direct_shadings;
  std::map<QPDFObjGen, Type3Font> fonts;
  std::deque<Type3Font> direct_fonts;
  std::map<QPDFObjGen, QPDFObjectHandle> first_states;  // of state dictionaries shared by widgets
  std::uint64_t steps = 0;

  // pdfium draws forms no deeper than 40 levels; nothing real nests them past a handful.
  static constexpr int kMaxDepth = 64;
  static constexpr std::uint64_t kMaxSteps = 1'000'000;

  // Thrown once the page is known to be past a budget: the rest is not measured.
  struct Over {};

  // The page's size from its media box, inherited through the page tree.
  void page_box(QPDFObjectHandle page) {
    QPDFObjectHandle node = page;
    for (int steps = 0; steps < 64 && node.isDictionary(); ++steps) {
      auto box = node.getKey("/MediaBox");
      if (box.isArray() && box.getArrayNItems() == 4) {
        double v[4];
        for (int i = 0; i < 4; ++i) {
          auto item = box.getArrayItem(i);
          if (!item.isNumber()) return;
          v[i] = item.getNumericValue();
        }
        page_width = std::fabs(v[2] - v[0]);
        page_height = std::fabs(v[3] - v[1]);
        return;
      }
      node = node.getKey("/Parent");
    }
  }

  // A part of the page's drawing past a budget is the page past it.
  void check(const DrawCost& part) {
    PageCost probe = cost;
    static_cast<DrawCost&>(probe) = part;
    if (!page_cost_over_budget(probe)) return;
    static_cast<DrawCost&>(cost) = part;
    throw Over{};
  }
  void step() {
    if (++steps > kMaxSteps) {
      cost.too_many_steps = true;
      throw Over{};
    }
  }
  bool first_time(QPDFObjectHandle object) {
    return !object.isIndirect() || seen.insert(object.getObjGen()).second;
  }

  // --- What names lead to, before a stream is read ---

  // What evaluating a function once takes, in the operators of a calculator function.
  double function_steps(QPDFObjectHandle f, int depth) {
    if (depth > 8) return 0;
    if (f.isArray()) {
      double sum = 0;
      const int n = std::min(f.getArrayNItems(), 32);
      for (int i = 0; i < n; ++i) sum += function_steps(f.getArrayItem(i), depth + 1);
      return sum;
    }
    QPDFObjectHandle dict = f.isStream() ? f.getDict() : f;
    if (!dict.isDictionary()) return 0;
    step();
    const std::uint64_t type = whole_number(dict.getKey("/FunctionType"));
    auto items = [](QPDFObjectHandle a) { return a.isArray() ? a.getArrayNItems() : 0; };
    if (type == 0) {
      if (f.isStream()) cost.shading_bytes += unpacked_stream_size(f, kPdfPageContentBytes);
      return sampled_function_steps(items(dict.getKey("/Domain")) / 2, items(dict.getKey("/Range")) / 2);
    }
    if (type == 2) return 1 + items(dict.getKey("/C0"));
    if (type == 3) {
      double most = 0;
      auto parts = dict.getKey("/Functions");
      const int n = parts.isArray() ? std::min(parts.getArrayNItems(), 256) : 0;
      for (int i = 0; i < n; ++i) most = std::max(most, function_steps(parts.getArrayItem(i), depth + 1));
      return 1 + most;
    }
    if (type == 4 && f.isStream()) {
      StepCounter counter;
      try {
        f.pipeStreamData(&counter, 0, qpdf_dl_generalized, true);
      } catch (const std::exception&) {
      }
      cost.shading_bytes += counter.steps.bytes();
      return counter.steps.steps();
    }
    return 1;
  }

  ShadingInfo read_shading(QPDFObjectHandle object, QPDFObjectHandle resources) {
    ShadingInfo s;
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    if (!dict.isDictionary()) return s;
    s.type = static_cast<int>(std::min<std::uint64_t>(whole_number(dict.getKey("/ShadingType")), 8));
    if (auto box = draw_box_of(dict.getKey("/BBox"))) s.has_bbox = true, s.bbox = *box;
    auto function = dict.getKey("/Function");
    if (s.type == 1) {
      if (auto d = draw_numbers_of(dict.getKey("/Domain"), 4))
        s.domain = DrawBox{std::min((*d)[0], (*d)[1]), std::min((*d)[2], (*d)[3]), std::max((*d)[0], (*d)[1]),
                       std::max((*d)[2], (*d)[3])};
      s.matrix = draw_matrix_of(dict.getKey("/Matrix"));
      s.function_steps = function_steps(function, 0);
    } else if (s.type == 2 || s.type == 3) {
      // The colour table of 256 steps is made once a drawing.
      s.fixed_work = function_shading_work(256, function_steps(function, 0)) - 1;
    } else if (s.type >= 4 && s.type <= 7 && object.isStream() && cost.shading_bytes <= kPdfPageContentBytes) {
      MeshLayout layout;
      layout.type = s.type;
      layout.bits_per_coordinate = static_cast<int>(std::min<std::uint64_t>(whole_number(dict.getKey("/BitsPerCoordinate")), 64));
      layout.bits_per_component = static_cast<int>(std::min<std::uint64_t>(whole_number(dict.getKey("/BitsPerComponent")), 64));
      layout.bits_per_flag = static_cast<int>(std::min<std::uint64_t>(whole_number(dict.getKey("/BitsPerFlag")), 64));
      layout.vertices_per_row = static_cast<int>(std::min<std::uint64_t>(whole_number(dict.getKey("/VerticesPerRow")), 1 << 20));
      layout.components = function.isNull() ? colour_components_of(dict.getKey("/ColorSpace"), resources) : 1;
      auto decode = dict.getKey("/Decode");
      const int n = decode.isArray() ? std::min(decode.getArrayNItems(), 72) : 0;
      for (int i = 0; i < n; ++i) {
        auto item = decode.getArrayItem(i);
        layout.decode.push_back(item.isNumber() ? item.getNumericValue() : 0.0);
      }
      const std::uint64_t room = kPdfPageContentBytes - cost.shading_bytes;
      const KeptBytes data = stream_bytes(object, static_cast<std::size_t>(room), false);
      cost.shading_bytes += data.past ? room + 1 : data.bytes.size();
      if (!data.past)
        s.mesh = summarize_mesh(reinterpret_cast<const unsigned char*>(data.bytes.data()), data.bytes.size(), layout);
    }
    return s;
  }

  const ShadingInfo* shading_info(QPDFObjectHandle object, QPDFObjectHandle resources) {
    step();
    if (object.isIndirect()) {
      auto it = shadings.find(object.getObjGen());
      if (it == shadings.end()) it = shadings.emplace(object.getObjGen(), read_shading(object, resources)).first;
      return &it->second;
    }
    direct_shadings.push_back(read_shading(object, resources));
    return &direct_shadings.back();
  }

  StreamNames read_names(QPDFObjectHandle resources) {
    StreamNames names;
    auto shading = resources.getKey("/Shading");
    if (shading.isDictionary())
      for (const auto& key : shading.getKeys()) names.shadings[key] = shading_info(shading.getKey(key), resources);
    auto patterns = resources.getKey("/Pattern");
    if (patterns.isDictionary())
      for (const auto& key : patterns.getKeys()) {
        step();
        auto pattern = patterns.getKey(key);
        QPDFObjectHandle dict = pattern.isStream() ? pattern.getDict() : pattern;
        if (!dict.isDictionary() || whole_number(dict.getKey("/PatternType")) != 2) continue;
        names.patterns[key] = PatternShading{shading_info(dict.getKey("/Shading"), resources), draw_matrix_of(dict.getKey("/Matrix"))};
      }
    auto font_dict = resources.getKey("/Font");
    if (font_dict.isDictionary())
      for (const auto& key : font_dict.getKeys()) {
        step();
        auto font = font_dict.getKey(key);
        if (font.isDictionary() && font.getKey("/Subtype").isNameAndEquals("/Type3")) names.type3_fonts.insert(key);
      }
    return names;
  }

  const StreamNames& names_of(QPDFObjectHandle resources) {
    static const StreamNames kNone;
    if (!resources.isDictionary()) return kNone;
    if (resources.isIndirect()) {
      auto it = names_by_resources.find(resources.getObjGen());
      if (it == names_by_resources.end()) it = names_by_resources.emplace(resources.getObjGen(), read_names(resources)).first;
      return it->second;
    }
    direct_names.push_back(read_names(resources));
    return direct_names.back();
  }

  // --- Streams ---

  // One content stream, or an array of them read as one (a page's content may be split anywhere
  // between them), with the names it draws looked up in `resources`; `initial` maps its space onto
  // the one it is measured in.
  DrawCost drawing(QPDFObjectHandle contents, QPDFObjectHandle resources, int depth, const DrawMatrix& initial = DrawMatrix{}) {
    DrawCost own;
    NamedDraws draws;
    GlyphUses glyphs;
    const StreamNames& names = names_of(resources);
    OperatorCounter counter(own, draws, glyphs, names, page_width, page_height, initial, pixels_per_area);
    auto add = [&](QPDFObjectHandle stream) {
      if (!stream.isStream()) return;
      step();
      cost.content_bytes += unpacked_stream_size(stream, kPdfPageContentBytes - cost.content_bytes, &counter);
      if (cost.content_bytes > kPdfPageContentBytes) throw Over{};
      check(own);
    };
    if (contents.isArray()) {
      const int n = contents.getArrayNItems();
      for (int i = 0; i < n; ++i) add(contents.getArrayItem(i));
    } else {
      add(contents);
    }
    counter.end();
    if (counter.overflowed()) {
      cost.too_many_steps = true;
      throw Over{};
    }
    check(own);
    resource_dict(resources, depth, own);
    auto xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (xobjects.isDictionary()) {
      for (const auto& [name, use] : draws) {
        step();
        auto object = xobjects.getKey(name);
        if (!object.isStream()) continue;
        auto subtype = object.getDict().getKey("/Subtype");
        if (!subtype.isName() || subtype.getName() != "/Form") continue;
        const double s = draw_matrix_of(object.getDict().getKey("/Matrix")).scale();
        own += form(object, resources, depth + 1).times(use.count, use.scale_sum * s, use.scale_squares * s * s);
        check(own);
      }
    }
    auto font_dict = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
    for (const auto& [name, codes] : glyphs) {
      step();
      Type3Font* font = type3_font(font_dict.isDictionary() ? font_dict.getKey(name) : QPDFObjectHandle::newNull());
      if (!font) continue;
      for (const auto& [code, use] : codes) {
        step();
        const std::optional<DrawCost> glyph_cost = glyph_of(*font, code, resources, depth + 1);
        if (!glyph_cost) continue;
        own += glyph_cost->times(use.count, use.scale_sum, use.scale_squares);
        check(own);
      }
    }
    return own;
  }

  // One drawing of a form (or a pattern cell, an annotation's look), its own resources or else
  // those it is drawn with.
  DrawCost form(QPDFObjectHandle stream, QPDFObjectHandle inherited, int depth) {
    if (depth > kMaxDepth) {
      cost.forms_too_deep = true;
      throw Over{};
    }
    auto own = stream.getDict().getKey("/Resources");
    QPDFObjectHandle resources = own.isDictionary() ? own : inherited;
    const QPDFObjGen none;
    const auto key = std::make_pair(stream.isIndirect() ? stream.getObjGen() : none,
                                    resources.isIndirect() && !own.isDictionary() ? resources.getObjGen() : none);
    if (stream.isIndirect()) {
      if (auto it = known.find(key); it != known.end()) return it->second;
      if (!reading.insert(key).second) return {};
    }
    DrawCost one = drawing(stream, resources, depth);
    if (stream.isIndirect()) {
      reading.erase(key);
      known.emplace(key, one);
    }
    return one;
  }

  // --- Type 3 fonts ---

  Type3Font read_type3(QPDFObjectHandle font) {
    Type3Font t;
    if (font.isIndirect()) t.id = font.getObjGen();
    if (auto m = draw_numbers_of(font.getKey("/FontMatrix"), 6)) t.matrix = DrawMatrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
    t.procs = font.getKey("/CharProcs");
    t.resources = font.getKey("/Resources");
    auto encoding = font.getKey("/Encoding");
    if (encoding.isName()) {
      t.base_names = true;
    } else if (encoding.isDictionary()) {
      t.base_names = encoding.getKey("/BaseEncoding").isName();
      auto differences = encoding.getKey("/Differences");
      const int n = differences.isArray() ? differences.getArrayNItems() : 0;
      int code = 0;
      for (int i = 0; i < n; ++i) {
        if (i % 4096 == 0) step();
        auto item = differences.getArrayItem(i);
        if (item.isInteger()) code = static_cast<int>(std::clamp<long long>(item.getIntValue(), -1, 256));
        else if (item.isName() && code >= 0 && code < 256) t.names[code++] = item.getName();
      }
    }
    return t;
  }

  Type3Font* type3_font(QPDFObjectHandle font) {
    if (!font.isDictionary()) return nullptr;
    step();
    if (font.isIndirect()) {
      auto it = fonts.find(font.getObjGen());
      if (it == fonts.end()) it = fonts.emplace(font.getObjGen(), read_type3(font)).first;
      return &it->second;
    }
    direct_fonts.push_back(read_type3(font));
    return &direct_fonts.back();
  }

  // One drawing of a glyph at the size of one text space unit (its font matrix applied).
  DrawCost glyph(QPDFObjectHandle proc, const Type3Font& font, QPDFObjectHandle inherited, int depth) {
    if (depth > kMaxDepth) {
      cost.forms_too_deep = true;
      throw Over{};
    }
    QPDFObjectHandle own = font.resources;
    QPDFObjectHandle resources = own.isDictionary() ? own : inherited;
    const bool cached = proc.isIndirect() && font.id.isIndirect();
    const auto key = std::make_pair(cached ? proc.getObjGen() : QPDFObjGen(), font.id);
    if (cached) {
      if (auto it = known_glyphs.find(key); it != known_glyphs.end()) return it->second;
      if (!reading_glyphs.insert(key).second) return {};
    }
    DrawCost one = drawing(proc, resources, depth, font.matrix);
    if (cached) {
      reading_glyphs.erase(key);
      known_glyphs.emplace(key, one);
    }
    return one;
  }

  static double weight(const DrawCost& c) {
    return static_cast<double>(c.paths + c.path_points + c.text_shows + c.images_drawn) + c.drawing_work + c.shading_work();
  }

  // What pdfium draws for a character code: the glyph its name leads to; a code the differences
  // leave to a base encoding, the dearest glyph of the font; none when nothing names it.
  std::optional<DrawCost> glyph_of(Type3Font& font, int code, QPDFObjectHandle inherited, int depth) {
    if (!font.procs.isDictionary()) return std::nullopt;
    auto named = font.names.find(code);
    if (named != font.names.end()) {
      auto proc = font.procs.getKey(named->second);
      if (!proc.isStream()) return std::nullopt;
      return glyph(proc, font, inherited, depth);
    }
    if (!font.base_names) return std::nullopt;
    if (!font.dearest_known) {
      font.dearest_known = true;
      for (const auto& key : font.procs.getKeys()) {
        step();
        auto proc = font.procs.getKey(key);
        if (!proc.isStream()) continue;
        DrawCost c = glyph(proc, font, inherited, depth);
        if (weight(c) > weight(font.dearest)) font.dearest = c;
      }
    }
    return font.dearest;
  }

  // --- Pictures, resources, annotations ---

  void picture(QPDFObjectHandle image, QPDFObjectHandle resources) {
    auto dict = image.getDict();
    const std::uint64_t w = whole_number(dict.getKey("/Width")), h = whole_number(dict.getKey("/Height"));
    // Sides past 2^31 are nothing a renderer draws; saturate rather than wrap.
    cost.picture_pixels += (w >> 31 || h >> 31) ? kPdfPagePicturePixels + 1 : w * h;
    if (cost.picture_pixels > kPdfPagePicturePixels) throw Over{};

    PictureData data;
    data.width = w;
    data.height = h;
    const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
    data.components = mask ? 1 : colour_components_of(dict.getKey("/ColorSpace"), resources);
    data.bits_per_component = mask ? 1 : static_cast<int>(std::min<std::uint64_t>(whole_number(dict.getKey("/BitsPerComponent")), 16));
    if (data.bits_per_component == 0) data.bits_per_component = 8;
    auto filter = dict.getKey("/Filter");
    int filters = 0;
    if (filter.isName()) {
      data.filter = full_filter_name(filter.getName());
      filters = 1;
    } else if (filter.isArray() && filter.getArrayNItems() > 0) {
      filters = filter.getArrayNItems();
      auto last = filter.getArrayItem(filters - 1);
      if (last.isName()) data.filter = full_filter_name(last.getName());
    }
    KeptBytes head;
    if (filters == 1 && (data.filter == "/JPXDecode" || data.filter == "/DCTDecode")) {
      head = stream_bytes(image, kPictureHeadBytes, true);
      data.head = reinterpret_cast<const unsigned char*>(head.bytes.data());
      data.head_size = head.bytes.size();
    }
    cost.picture_decode_bytes = std::max(cost.picture_decode_bytes, picture_decode_bytes(data));

    auto soft_mask = dict.getKey("/SMask");
    if (soft_mask.isStream() && first_time(soft_mask)) picture(soft_mask, resources);
  }

  // The pictures a resource dictionary names (each held once, however often drawn), and the
  // tiling pattern cells it holds, each counted as drawn once.
  void resource_dict(QPDFObjectHandle dict, int depth, DrawCost& into) {
    if (!dict.isDictionary() || !first_time(dict)) return;
    for (const char* kind : {"/XObject", "/Pattern"}) {
      auto entries = dict.getKey(kind);
      if (!entries.isDictionary()) continue;
      for (const auto& key : entries.getKeys()) {
        step();
        auto object = entries.getKey(key);
        if (!object.isStream()) continue;
        auto stream_dict = object.getDict();
        if (stream_dict.getKey("/PatternType").isInteger()) {
          if (first_time(object)) into += form(object, dict, depth + 1);
          continue;
        }
        auto subtype = stream_dict.getKey("/Subtype");
        if (subtype.isName() && subtype.getName() == "/Image" && first_time(object)) picture(object, dict);
      }
    }
  }

  // The look a widget without a state of its own shows: pdfium's flattening (what TXT reads, and
  // what the page shows without the form-fill environment) takes the first state by name; with the
  // environment it draws none. Its states are listed once however many widgets share them.
  QPDFObjectHandle first_state(QPDFObjectHandle appearance, QPDFObjectHandle normal) {
    QPDFObjGen key;
    if (normal.isIndirect()) key = normal.getObjGen();
    else if (appearance.isIndirect()) key = appearance.getObjGen();
    if (key.isIndirect())
      if (auto it = first_states.find(key); it != first_states.end()) return it->second;
    step();
    const std::set<std::string> keys = normal.getKeys();
    QPDFObjectHandle look = keys.empty() ? QPDFObjectHandle::newNull() : normal.getKey(*keys.begin());
    if (key.isIndirect()) first_states.emplace(key, look);
    return look;
  }

  // Each annotation draws its look on its own: a look shared by many annotations counts for each.
  void annotations(QPDFObjectHandle page, QPDFObjectHandle page_resources, DrawCost& into) {
    auto annots = page.getKey("/Annots");
    if (!annots.isArray()) return;
    const int n = annots.getArrayNItems();
    cost.annotations = static_cast<std::uint64_t>(std::max(n, 0));
    if (cost.annotations > kPdfPageAnnotations) throw Over{};
    for (int i = 0; i < n; ++i) {
      step();
      auto annot = annots.getArrayItem(i);
      if (!annot.isDictionary()) continue;
      auto appearance = annot.getKey("/AP");
      auto normal = appearance.isDictionary() ? appearance.getKey("/N") : QPDFObjectHandle::newNull();
      if (normal.isDictionary()) {
        // A look of several states: the one its state names (none when that state is missing).
        auto state = annot.getKey("/AS");
        normal = state.isName() ? normal.getKey(state.getName()) : first_state(appearance, normal);
      }
      if (normal.isStream()) into += form(normal, page_resources, 1);
      check(into);
    }
  }

  void page(QPDFObjectHandle page) {
    page_box(page);
    // Pages are drawn at 300 dpi, large ones at what fits the pixel cap.
    const double area = page_width * page_height;
    if (area > 0) pixels_per_area = std::min(pixels_per_area, kPdfPagePixelCap / area);
    cost.pixels = area * pixels_per_area;
    auto resources = page_resources(page);
    try {
      DrawCost total = drawing(page.getKey("/Contents"), resources, 0);
      annotations(page, resources, total);
      static_cast<DrawCost&>(cost) = total;
    } catch (const Over&) {
      // Past a budget: the cost holds the part of the drawing that is past it, or the flag.
    }
  }
};

}  // namespace

DrawCost& DrawCost::operator+=(const DrawCost& other) {
  operators = add_counts(operators, other.operators);
  paths = add_counts(paths, other.paths);
  path_points = add_counts(path_points, other.path_points);
  text_shows = add_counts(text_shows, other.text_shows);
  characters = add_counts(characters, other.characters);
  images_drawn = add_counts(images_drawn, other.images_drawn);
  drawing_work += other.drawing_work;
  area_work += other.area_work;
  shading_fixed += other.shading_fixed;
  shading_area += other.shading_area;
  add_mesh_bins(mesh, other.mesh, 1, 1);
  return *this;
}

DrawCost DrawCost::times(std::uint64_t n, double scale_sum, double scale_squares) const {
  DrawCost out;
  out.operators = mul_counts(operators, n);
  out.paths = mul_counts(paths, n);
  out.path_points = mul_counts(path_points, n);
  out.text_shows = mul_counts(text_shows, n);
  out.characters = mul_counts(characters, n);
  out.images_drawn = mul_counts(images_drawn, n);
  // The sweeps grow with the scale a drawing is drawn at, what pictures cover with its square, but
  // no path sweeps more than the page both ways and its segments, nor a picture more than the
  // whole page.
  const double most = static_cast<double>(n) * (2.0 * static_cast<double>(paths) + 0.4 * static_cast<double>(path_points) +
                                                 200.01 * static_cast<double>(images_drawn));
  const double swept = (drawing_work - area_work) * scale_sum, covered = area_work * scale_squares;
  out.drawing_work = finite_or_else(std::min(swept + covered, most), most);
  out.area_work = std::min(finite_or_else(covered, most), out.drawing_work);
  out.shading_fixed = finite_or_else(shading_fixed * static_cast<double>(n), 1e300);
  out.shading_area = finite_or_else(shading_area * scale_squares, 1e300);
  add_mesh_bins(out.mesh, mesh, static_cast<double>(n), scale_squares);
  return out;
}

double DrawCost::shading_work(double pixel_ratio) const {
  std::vector<MeshBin> drawn;
  add_mesh_bins(drawn, mesh, 1, pixel_ratio);
  return finite_or_else(shading_fixed + shading_area * pixel_ratio + mesh_patch_work(drawn), 1e300);
}

namespace {

double drawn_ratio(const PageCost& cost, double drawn_pixels) {
  return cost.pixels > 0 ? finite_or_else(drawn_pixels / cost.pixels, 1.0) : 1.0;
}

}  // namespace

bool page_cost_over_budget(const PageCost& cost, std::optional<double> drawn_pixels) {
  const bool read = cost.forms_too_deep || cost.too_many_steps || cost.characters > kPdfPageCharacters ||
                    cost.annotations > kPdfPageAnnotations || cost.content_bytes > kPdfPageContentBytes ||
                    cost.picture_pixels > kPdfPagePicturePixels || cost.paths > kPdfPagePaths ||
                    cost.path_points > kPdfPagePathPoints || cost.text_shows > kPdfPageTextShows ||
                    cost.images_drawn > kPdfPageImagesDrawn || cost.drawing_work > kPdfPageDrawingWork;
  if (read || !drawn_pixels) return read;
  return cost.shading_bytes > kPdfPageContentBytes || cost.picture_decode_bytes > kPdfPictureDecodeBytes ||
         cost.drawing_work + cost.shading_work(drawn_ratio(cost, *drawn_pixels)) > kPdfPageDrawingWork;
}

std::optional<std::uint64_t> unpacked_content_size(const QPDFObjectHandle& contents, std::uint64_t budget) {
  std::uint64_t total = 0;
  auto add = [&](QPDFObjectHandle stream) {
    if (!stream.isStream()) return true;
    total += unpacked_stream_size(stream, budget - total);
    return total <= budget;
  };
  QPDFObjectHandle c = contents;
  if (c.isArray()) {
    const int n = c.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      if (!add(c.getArrayItem(i))) return std::nullopt;
    }
    return total;
  }
  if (!add(c)) return std::nullopt;
  return total;
}

struct PdfPageBudget::State {
  std::filesystem::path path;
  std::optional<std::string> password;
  bool tried = false;
  std::shared_ptr<QPDF> pdf;
  std::vector<QPDFObjectHandle> pages;  // by number, as pdfium reads them
  std::vector<std::optional<PageCost>> costs;  // by page, once measured
};

PdfPageBudget::PdfPageBudget(std::filesystem::path path, std::optional<std::string> password)
    : s_(std::make_unique<State>()) {
  s_->path = std::move(path);
  s_->password = std::move(password);
}

PdfPageBudget::~PdfPageBudget() = default;

void PdfPageBudget::adopt(std::shared_ptr<QPDF> pdf, std::vector<QPDFObjectHandle> pages) {
  s_->tried = true;
  s_->pdf = std::move(pdf);
  s_->pages = std::move(pages);
  s_->costs.assign(s_->pdf ? s_->pages.size() : 0, std::nullopt);
  if (!s_->pdf) s_->pages.clear();
}

void PdfPageBudget::open() {
  if (s_->tried) return;
  s_->tried = true;
  try {
    auto pdf = std::make_shared<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processFile(s_->path.c_str(), s_->password && !s_->password->empty() ? s_->password->c_str() : nullptr);
    auto tree = read_pdf_page_tree(*pdf);
    if (!tree) return;
    s_->pages = std::move(tree->order);
    s_->pdf = std::move(pdf);
    s_->costs.resize(s_->pages.size());
  } catch (const std::exception&) {
    s_->pages.clear();
  }
}

bool PdfPageBudget::has_form_fields() {
  open();
  if (!s_->pdf) return true;  // not known: pdfium's form decides
  try {
    auto form = s_->pdf->getRoot().getKey("/AcroForm");
    auto fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
    return fields.isArray() && fields.getArrayNItems() > 0;
  } catch (const std::exception&) {
    return true;
  }
}

PageCost PdfPageBudget::measure(int page_index) {
  open();
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= s_->pages.size()) return {};
  auto& known = s_->costs[static_cast<std::size_t>(page_index)];
  if (!known) {
    CostWalk walk;
    try {
      auto page = s_->pages[static_cast<std::size_t>(page_index)];
      walk.page(page.isStream() ? page.getDict() : page);  // a page written as a stream
      walk.cost.measured = true;
    } catch (const std::exception&) {
    }
    known = walk.cost;
  }
  return *known;
}

bool PdfPageBudget::is_blank(int page_index) {
  const PageCost cost = measure(page_index);
  return cost.measured && cost.operators == 0 && cost.annotations == 0;
}

bool PdfPageBudget::draws_unpaused(int page_index) {
  const PageCost cost = measure(page_index);
  return !cost.measured || cost.picture_pixels > 0 || cost.shading_work() > 0 || cost.shading_bytes > 0;
}

std::optional<std::string> PdfPageBudget::over_budget(int page_index, std::optional<double> drawn_pixels) {
  const PageCost cost = measure(page_index);
  std::optional<std::string> verdict;
  if (cost.forms_too_deep) {
    verdict = "its forms are nested too deep to draw";
  } else if (cost.too_many_steps) {
    verdict = fmt::format("it names more than {} things to draw", CostWalk::kMaxSteps);
  } else if (cost.annotations > kPdfPageAnnotations) {
    verdict = fmt::format("it has more than {} annotations", kPdfPageAnnotations);
  } else if (cost.content_bytes > kPdfPageContentBytes) {
    verdict = fmt::format("its drawing unpacks to more than {} MiB", kPdfPageContentBytes / kMiB);
  } else if (cost.picture_pixels > kPdfPagePicturePixels) {
    verdict = fmt::format("its pictures hold more than {} million pixels", kPdfPagePicturePixels / 1'000'000);
  } else if (cost.paths > kPdfPagePaths) {
    verdict = fmt::format("it draws more than {} paths", kPdfPagePaths);
  } else if (cost.path_points > kPdfPagePathPoints) {
    verdict = fmt::format("its paths have more than {} points", kPdfPagePathPoints);
  } else if (cost.text_shows > kPdfPageTextShows) {
    verdict = fmt::format("it shows more than {} pieces of text", kPdfPageTextShows);
  } else if (cost.characters > kPdfPageCharacters) {
    verdict = fmt::format("it shows more than {} characters of text", kPdfPageCharacters);
  } else if (cost.images_drawn > kPdfPageImagesDrawn) {
    verdict = fmt::format("it draws pictures and forms more than {} times", kPdfPageImagesDrawn);
  } else if (cost.drawing_work > kPdfPageDrawingWork) {
    verdict = fmt::format("its drawing covers the page more than {} times", kPdfPageDrawingWork);
  } else if (!drawn_pixels) {
  } else if (cost.shading_bytes > kPdfPageContentBytes) {
    verdict = fmt::format("its shadings unpack to more than {} MiB", kPdfPageContentBytes / kMiB);
  } else if (cost.picture_decode_bytes > kPdfPictureDecodeBytes) {
    verdict = fmt::format("a picture on it takes more than {} MiB to decode", kPdfPictureDecodeBytes / kMiB);
  } else if (cost.drawing_work + cost.shading_work(drawn_ratio(cost, *drawn_pixels)) > kPdfPageDrawingWork) {
    verdict = fmt::format("its shadings and drawing cover the page more than {} times", kPdfPageDrawingWork);
  }
  return verdict;
}

}  // namespace quorla
