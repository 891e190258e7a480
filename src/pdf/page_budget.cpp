// Measuring a page's drawing with libqpdf before pdfium draws it.
#include "pdf/page_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include "core/budgets.h"

namespace quorla {

namespace {

// How often a stream draws one name, and the sum of the linear scales it draws it at.
struct DrawUse {
  std::uint64_t count = 0;
  double scale_sum = 0;
};
using NamedDraws = std::map<std::string, DrawUse>;

// Counts past any budget stay put rather than wrap.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;
std::uint64_t add_counts(std::uint64_t a, std::uint64_t b) { return std::min(a + std::min(b, kSaturated), kSaturated); }
std::uint64_t mul_counts(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kSaturated / b ? kSaturated : std::min(a * b, kSaturated);
}

// Reads the operators of a content stream as it is unpacked, a piece at a time (an operator, a string
// or inline picture data may run across two pieces), and counts the drawing work they ask for.
class OperatorCounter {
 public:
  // `width` and `height`: the page's size in points, the unit of the drawing work. What the stream
  // draws by name (Do) goes to `draws`, to be looked up in its resources once it is read.
  OperatorCounter(DrawCost& cost, NamedDraws& draws, double width, double height)
      : cost_(cost), draws_(draws), width_(width > 1 ? width : 612), height_(height > 1 ? height : 792) {}

  void feed(const unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) step(data[i]);
  }
  // The end of one stream ends its last token too; strings and inline data left open are dropped.
  void end() {
    finish_token();
    mode_ = Mode::normal;
  }

 private:
  enum class Mode { normal, comment, literal, hex, after_less, after_greater, image_data };

  static bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }
  static bool is_delimiter(unsigned char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
  }

  void step(unsigned char c) {
    switch (mode_) {
      case Mode::comment:
        if (c == '\n' || c == '\r') mode_ = Mode::normal;
        return;
      case Mode::literal:
        ++string_bytes_;
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '(') ++depth_;
        else if (c == ')' && --depth_ == 0) mode_ = Mode::normal;
        return;
      case Mode::hex:
        if (c == '>') mode_ = Mode::normal;
        else ++string_bytes_;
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
        if (c != '<') {  // a hex string, not a dictionary
          ++strings_;
          mode_ = Mode::hex;
          if (c == '>') mode_ = Mode::normal;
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

  // A point of the path in page space through the current matrix.
  void to_page(double x, double y, double& px, double& py) const {
    const Matrix& m = ctm_;
    px = m.a * x + m.c * y + m.e;
    py = m.b * x + m.d * y + m.f;
  }
  void path_point(double x, double y, bool move) {
    double px, py;
    to_page(x, y, px, py);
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
  // length of its segments, in page spans.
  void paint_path() {
    if (has_point_) {
      const double w = std::clamp(max_x_, 0.0, width_) - std::clamp(min_x_, 0.0, width_);
      const double h = std::clamp(max_y_, 0.0, height_) - std::clamp(min_y_, 0.0, height_);
      cost_.drawing_work += w / width_ + h / height_ + kSegmentWeight * segment_length_ / (width_ + height_) * 2;
    }
    has_point_ = false;
    segment_length_ = 0;
    min_x_ = min_y_ = std::numeric_limits<double>::infinity();
    max_x_ = max_y_ = -std::numeric_limits<double>::infinity();
  }
  // A picture fills its unit square through the current matrix: the part of the page it covers.
  void draw_picture() {
    const double area = std::fabs(ctm_.a * ctm_.d - ctm_.b * ctm_.c);
    cost_.drawing_work += kPictureWeight * std::min(1.0, area / (width_ * height_)) + kDrawWeight;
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
        const Matrix keep = ctm_;
        ctm_ = Matrix{};
        path_point(start_x_, start_y_, false);
        ctm_ = keep;
      }
    } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" ||
               op == "b" || op == "b*" || op == "n") {
      ++cost_.paths;
      paint_path();
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      cost_.text_shows += std::max<std::uint64_t>(strings_, 1);
      cost_.characters += string_bytes_;
    } else if (op == "Do" || op == "BI") {
      ++cost_.images_drawn;
      draw_picture();
      if (op == "Do" && !last_name_.empty()) {
        auto& use = draws_[last_name_];
        ++use.count;
        const double scale = std::sqrt(std::fabs(ctm_.a * ctm_.d - ctm_.b * ctm_.c));
        use.scale_sum += std::isfinite(scale) ? scale : 0.0;
      }
    } else if (op == "q") {
      if (saved_.size() < kMaxSaved) saved_.push_back(ctm_);
      else ++unsaved_;
    } else if (op == "Q") {
      if (unsaved_ > 0) --unsaved_;
      else if (!saved_.empty()) ctm_ = saved_.back(), saved_.pop_back();
    } else if (op == "cm" && operands_ >= 6) {
      const Matrix n{operand(0), operand(1), operand(2), operand(3), operand(4), operand(5)};
      const Matrix m = ctm_;
      ctm_ = Matrix{n.a * m.a + n.b * m.c,       n.a * m.b + n.b * m.d,       n.c * m.a + n.d * m.c,
                    n.c * m.b + n.d * m.d,       n.e * m.a + n.f * m.c + m.e, n.e * m.b + n.f * m.d + m.f};
    } else if (op == "ID") {
      mode_ = Mode::image_data;
      seen_ = 0;
      space_before_ = true;  // the one white space after ID
    }
    strings_ = 0;
    string_bytes_ = 0;
    operands_ = 0;
    last_name_.clear();
  }

  struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  };
  // What one segment's length weighs against a path's extent, and a picture filling the page against
  // a path across it (measured with pdfium at 300 dpi on a Letter page: a line across it takes some
  // 0.5 ms, a segment as long in a path of many 0.06 ms, a picture drawn over the whole page 56 ms).
  static constexpr double kSegmentWeight = 0.2;
  static constexpr double kPictureWeight = 200;
  static constexpr double kDrawWeight = 0.01;
  static constexpr std::size_t kMaxSaved = 256;

  DrawCost& cost_;
  NamedDraws& draws_;
  std::string last_name_;
  double width_, height_;
  Matrix ctm_;
  std::vector<Matrix> saved_;
  std::uint64_t unsaved_ = 0;
  double numbers_[6] = {};
  int operands_ = 0;
  bool has_point_ = false;
  double x_ = 0, y_ = 0, start_x_ = 0, start_y_ = 0, segment_length_ = 0;
  double min_x_ = std::numeric_limits<double>::infinity(), max_x_ = -std::numeric_limits<double>::infinity();
  double min_y_ = std::numeric_limits<double>::infinity(), max_y_ = -std::numeric_limits<double>::infinity();
  Mode mode_ = Mode::normal;
  char token_[32] = {};
  std::size_t length_ = 0;
  bool name_ = false;
  bool escaped_ = false;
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

std::uint64_t whole_number(QPDFObjectHandle value) {
  if (!value.isInteger()) return 0;
  const long long v = value.getIntValue();
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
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

// Everything a page draws: its content, the forms it draws (each as often as it is drawn, nested
// draws multiplying), the tiling patterns, Type 3 glyphs and pictures of its resources, and the
// look of every annotation, each annotation on its own. Each stream is unpacked and read once: what
// a form costs is kept and multiplied by its uses, so the walk costs the bytes of the streams.
struct CostWalk {
  PageCost cost;
  double page_width = 612, page_height = 792;
  std::set<QPDFObjGen> seen;  // pictures and resource dictionaries already counted
  // What one drawing of a form costs, by the form and the resources its names are looked up in.
  std::map<std::pair<QPDFObjGen, QPDFObjGen>, DrawCost> known;
  std::set<std::pair<QPDFObjGen, QPDFObjGen>> reading;  // a form drawing itself draws nothing more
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

  // One content stream, or an array of them read as one (a page's content may be split anywhere
  // between them), with the names it draws looked up in `resources`.
  DrawCost drawing(QPDFObjectHandle contents, QPDFObjectHandle resources, int depth) {
    DrawCost own;
    NamedDraws draws;
    OperatorCounter counter(own, draws, page_width, page_height);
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
    check(own);
    resource_dict(resources, depth, own);
    auto xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (!xobjects.isDictionary()) return own;
    for (const auto& [name, use] : draws) {
      step();
      auto object = xobjects.getKey(name);
      if (!object.isStream()) continue;
      auto subtype = object.getDict().getKey("/Subtype");
      if (!subtype.isName() || subtype.getName() != "/Form") continue;
      own += form(object, resources, depth + 1).times(use.count, use.scale_sum * matrix_scale(object));
      check(own);
    }
    return own;
  }

  // One drawing of a form (or a pattern cell, a glyph, an annotation's look), its own resources or
  // else those it is drawn with.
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

  // A form's own matrix scales what it draws.
  static double matrix_scale(QPDFObjectHandle stream) {
    auto m = stream.getDict().getKey("/Matrix");
    if (!m.isArray() || m.getArrayNItems() != 6) return 1.0;
    double v[4];
    for (int i = 0; i < 4; ++i) {
      auto item = m.getArrayItem(i);
      if (!item.isNumber()) return 1.0;
      v[i] = item.getNumericValue();
    }
    const double s = std::sqrt(std::fabs(v[0] * v[3] - v[1] * v[2]));
    return std::isfinite(s) ? s : 1.0;
  }

  void picture(QPDFObjectHandle image) {
    auto dict = image.getDict();
    const std::uint64_t w = whole_number(dict.getKey("/Width")), h = whole_number(dict.getKey("/Height"));
    // Sides past 2^31 are nothing a renderer draws; saturate rather than wrap.
    cost.picture_pixels += (w >> 31 || h >> 31) ? kPdfPagePicturePixels + 1 : w * h;
    if (cost.picture_pixels > kPdfPagePicturePixels) throw Over{};
    auto mask = dict.getKey("/SMask");
    if (mask.isStream() && first_time(mask)) picture(mask);
  }

  // The pictures a resource dictionary names (each held once, however often drawn), and the
  // tiling pattern cells and Type 3 glyphs it holds, each counted as drawn once.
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
        if (subtype.isName() && subtype.getName() == "/Image" && first_time(object)) picture(object);
      }
    }
    auto fonts = dict.getKey("/Font");
    if (!fonts.isDictionary()) return;
    for (const auto& key : fonts.getKeys()) {
      step();
      auto font = fonts.getKey(key);
      if (!font.isDictionary() || !first_time(font)) continue;
      auto subtype = font.getKey("/Subtype");
      if (!subtype.isName() || subtype.getName() != "/Type3") continue;
      auto procs = font.getKey("/CharProcs");
      if (!procs.isDictionary()) continue;
      auto own = font.getKey("/Resources");
      for (const auto& glyph : procs.getKeys()) {
        auto proc = procs.getKey(glyph);
        if (proc.isStream() && first_time(proc)) into += drawing(proc, own.isDictionary() ? own : dict, depth + 1);
      }
    }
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
      auto normal = annot.getKey("/AP");
      normal = normal.isDictionary() ? normal.getKey("/N") : QPDFObjectHandle::newNull();
      if (normal.isStream()) {
        into += form(normal, page_resources, 1);
      } else if (normal.isDictionary()) {
        // The look of the annotation's state, or the dearest when it names none.
        auto state = annot.getKey("/AS");
        auto chosen = state.isName() ? normal.getKey(state.getName()) : QPDFObjectHandle::newNull();
        if (chosen.isStream()) {
          into += form(chosen, page_resources, 1);
        } else {
          DrawCost dearest;
          for (const auto& name : normal.getKeys()) {
            auto look = normal.getKey(name);
            if (!look.isStream()) continue;
            DrawCost c = form(look, page_resources, 1);
            if (c.paths + c.path_points + c.text_shows + c.images_drawn >
                dearest.paths + dearest.path_points + dearest.text_shows + dearest.images_drawn)
              dearest = c;
          }
          into += dearest;
        }
      }
      check(into);
    }
  }

  void page(QPDFObjectHandle page) {
    page_box(page);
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
  return *this;
}

DrawCost DrawCost::times(std::uint64_t n, double scale_sum) const {
  DrawCost out;
  out.operators = mul_counts(operators, n);
  out.paths = mul_counts(paths, n);
  out.path_points = mul_counts(path_points, n);
  out.text_shows = mul_counts(text_shows, n);
  out.characters = mul_counts(characters, n);
  out.images_drawn = mul_counts(images_drawn, n);
  // The sweeps grow with the scale a form is drawn at, but no path sweeps more than the page both
  // ways and its segments, nor a picture more than the whole page.
  const double most = static_cast<double>(n) * (2.0 * static_cast<double>(paths) + 0.4 * static_cast<double>(path_points) +
                                                 200.01 * static_cast<double>(images_drawn));
  out.drawing_work = std::min(drawing_work * scale_sum, most);
  if (!std::isfinite(out.drawing_work)) out.drawing_work = most;
  return out;
}

bool page_cost_over_budget(const PageCost& cost) {
  return cost.forms_too_deep || cost.too_many_steps || cost.characters > kPdfPageCharacters || cost.annotations > kPdfPageAnnotations ||
         cost.content_bytes > kPdfPageContentBytes || cost.picture_pixels > kPdfPagePicturePixels ||
         cost.paths > kPdfPagePaths || cost.path_points > kPdfPagePathPoints || cost.text_shows > kPdfPageTextShows ||
         cost.images_drawn > kPdfPageImagesDrawn || cost.drawing_work > kPdfPageDrawingWork;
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
  std::unique_ptr<QPDF> pdf;
  std::vector<QPDFObjectHandle> pages;
  std::vector<std::optional<PageCost>> costs;  // by page, once measured
};

PdfPageBudget::PdfPageBudget(std::filesystem::path path, std::optional<std::string> password)
    : s_(std::make_unique<State>()) {
  s_->path = std::move(path);
  s_->password = std::move(password);
}

PdfPageBudget::~PdfPageBudget() = default;

void PdfPageBudget::open() {
  if (s_->tried) return;
  s_->tried = true;
  try {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processFile(s_->path.c_str(), s_->password && !s_->password->empty() ? s_->password->c_str() : nullptr);
    s_->pages = pdf->getAllPages();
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
      walk.page(s_->pages[static_cast<std::size_t>(page_index)]);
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

std::optional<std::string> PdfPageBudget::over_budget(int page_index) {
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
  }
  return verdict;
}

}  // namespace quorla
