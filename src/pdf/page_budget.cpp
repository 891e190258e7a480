// Measuring a page's drawing with libqpdf before pdfium draws it.
#include "pdf/page_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include "core/budgets.h"

namespace quorla {

namespace {

// Reads the operators of a content stream as it is unpacked, a piece at a time (an operator, a string
// or inline picture data may run across two pieces), and counts the drawing work they ask for.
class OperatorCounter {
 public:
  // `width` and `height`: the page's size in points, the unit of the drawing work.
  OperatorCounter(PageCost& cost, double width, double height)
      : cost_(cost), width_(width > 1 ? width : 612), height_(height > 1 ? height : 792) {}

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
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '(') ++depth_;
        else if (c == ')' && --depth_ == 0) mode_ = Mode::normal;
        return;
      case Mode::hex:
        if (c == '>') mode_ = Mode::normal;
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
    if (was_name) return;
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
    } else if (op == "Do" || op == "BI") {
      ++cost_.images_drawn;
      draw_picture();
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
    operands_ = 0;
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

  PageCost& cost_;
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

// Everything a page draws: its content, and through the resources of each thing drawn the forms,
// tiling patterns, Type 3 glyphs and annotation appearances; each object once.
struct CostWalk {
  PageCost cost;
  double page_width = 612, page_height = 792;
  std::set<QPDFObjGen> seen;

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
  std::vector<QPDFObjectHandle> resources;

  bool over() const { return page_cost_over_budget(cost); }
  bool first_time(QPDFObjectHandle object) {
    return !object.isIndirect() || seen.insert(object.getObjGen()).second;
  }
  void content(QPDFObjectHandle contents) {
    if (over()) return;
    // A page's content may be split anywhere between the streams of its array: they are read as one.
    OperatorCounter counter(cost, page_width, page_height);
    auto add = [&](QPDFObjectHandle stream) {
      if (!stream.isStream()) return true;
      cost.content_bytes += unpacked_stream_size(stream, kPdfPageContentBytes - cost.content_bytes, &counter);
      return cost.content_bytes <= kPdfPageContentBytes && !over();
    };
    if (contents.isArray()) {
      const int n = contents.getArrayNItems();
      for (int i = 0; i < n && add(contents.getArrayItem(i)); ++i) {
      }
    } else {
      add(contents);
    }
    counter.end();
  }
  void picture(QPDFObjectHandle image) {
    auto dict = image.getDict();
    const std::uint64_t w = whole_number(dict.getKey("/Width")), h = whole_number(dict.getKey("/Height"));
    // Sides past 2^31 are nothing a renderer draws; saturate rather than wrap.
    cost.picture_pixels += (w >> 31 || h >> 31) ? kPdfPagePicturePixels + 1 : w * h;
    auto mask = dict.getKey("/SMask");
    if (mask.isStream() && first_time(mask)) picture(mask);
  }
  void stream_with_resources(QPDFObjectHandle stream) {
    content(stream);
    auto own = stream.getDict().getKey("/Resources");
    if (own.isDictionary()) resources.push_back(own);
  }
  void xobject(QPDFObjectHandle object) {
    if (!object.isStream() || !first_time(object)) return;
    auto subtype = object.getDict().getKey("/Subtype");
    if (subtype.isName() && subtype.getName() == "/Image") picture(object);
    else if (subtype.isName() && subtype.getName() == "/Form") stream_with_resources(object);
  }
  void resource_dict(QPDFObjectHandle dict) {
    if (!dict.isDictionary() || !first_time(dict)) return;
    for (const char* kind : {"/XObject", "/Pattern"}) {
      auto entries = dict.getKey(kind);
      if (!entries.isDictionary()) continue;
      for (const auto& key : entries.getKeys()) {
        if (over()) return;
        xobject_or_pattern(entries.getKey(key));
      }
    }
    auto fonts = dict.getKey("/Font");
    if (!fonts.isDictionary()) return;
    for (const auto& key : fonts.getKeys()) {
      if (over()) return;
      auto font = fonts.getKey(key);
      if (!font.isDictionary() || !first_time(font)) continue;
      auto subtype = font.getKey("/Subtype");
      if (!subtype.isName() || subtype.getName() != "/Type3") continue;
      auto procs = font.getKey("/CharProcs");
      if (procs.isDictionary()) {
        for (const auto& glyph : procs.getKeys()) {
          auto proc = procs.getKey(glyph);
          if (proc.isStream() && first_time(proc)) content(proc);
        }
      }
      auto own = font.getKey("/Resources");
      if (own.isDictionary()) resources.push_back(own);
    }
  }
  void xobject_or_pattern(QPDFObjectHandle object) {
    if (!object.isStream()) return;
    auto pattern = object.getDict().getKey("/PatternType");
    if (pattern.isInteger()) {
      if (first_time(object)) stream_with_resources(object);  // a tiling pattern's cell
      return;
    }
    xobject(object);
  }
  void annotations(QPDFObjectHandle page) {
    auto annots = page.getKey("/Annots");
    if (!annots.isArray()) return;
    const int n = annots.getArrayNItems();
    for (int i = 0; i < n && !over(); ++i) {
      auto annot = annots.getArrayItem(i);
      if (!annot.isDictionary()) continue;
      ++cost.annotations;
      auto normal = annot.getKey("/AP");
      normal = normal.isDictionary() ? normal.getKey("/N") : QPDFObjectHandle::newNull();
      if (normal.isStream()) {
        if (first_time(normal)) stream_with_resources(normal);
      } else if (normal.isDictionary()) {
        for (const auto& state : normal.getKeys()) {
          auto look = normal.getKey(state);
          if (look.isStream() && first_time(look)) stream_with_resources(look);
        }
      }
    }
  }
  void page(QPDFObjectHandle page) {
    page_box(page);
    content(page.getKey("/Contents"));
    auto own = page_resources(page);
    if (own.isDictionary()) resources.push_back(own);
    annotations(page);
    while (!resources.empty() && !over()) {
      auto next = resources.back();
      resources.pop_back();
      resource_dict(next);
    }
  }
};

}  // namespace

bool page_cost_over_budget(const PageCost& cost) {
  return cost.content_bytes > kPdfPageContentBytes || cost.picture_pixels > kPdfPagePicturePixels ||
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

PageCost PdfPageBudget::measure(int page_index) {
  if (!s_->tried) {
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
  if (cost.content_bytes > kPdfPageContentBytes) {
    verdict = fmt::format("its drawing unpacks to more than {} MiB", kPdfPageContentBytes / kMiB);
  } else if (cost.picture_pixels > kPdfPagePicturePixels) {
    verdict = fmt::format("its pictures hold more than {} million pixels", kPdfPagePicturePixels / 1'000'000);
  } else if (cost.paths > kPdfPagePaths) {
    verdict = fmt::format("it draws more than {} paths", kPdfPagePaths);
  } else if (cost.path_points > kPdfPagePathPoints) {
    verdict = fmt::format("its paths have more than {} points", kPdfPagePathPoints);
  } else if (cost.text_shows > kPdfPageTextShows) {
    verdict = fmt::format("it shows more than {} pieces of text", kPdfPageTextShows);
  } else if (cost.images_drawn > kPdfPageImagesDrawn) {
    verdict = fmt::format("it draws pictures and forms more than {} times", kPdfPageImagesDrawn);
  } else if (cost.drawing_work > kPdfPageDrawingWork) {
    verdict = fmt::format("its drawing covers the page more than {} times", kPdfPageDrawingWork);
  }
  return verdict;
}

}  // namespace quorla
