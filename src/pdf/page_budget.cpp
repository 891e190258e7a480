// Measuring a page's drawing with libqpdf before pdfium draws it.
#include "pdf/page_budget.h"

#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include "core/budgets.h"

namespace quorla {

namespace {

// Counts what a stream unpacks to and stops the unpacking once it passes its allowance.
class CountingSink : public Pipeline {
 public:
  explicit CountingSink(std::uint64_t allowance) : Pipeline("counter", nullptr), allowance_(allowance) {}
  void write(unsigned char const*, size_t length) override {
    count += length;
    if (count > allowance_) throw std::length_error("past the budget");
  }
  void finish() override {}
  std::uint64_t count = 0;

 private:
  std::uint64_t allowance_;
};

// What one stream unpacks to, up to the allowance (allowance + 1 past it).
std::uint64_t unpacked_stream_size(QPDFObjectHandle stream, std::uint64_t allowance) {
  CountingSink sink(allowance);
  try {
    stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true);
  } catch (const std::length_error&) {
    return allowance + 1;
  } catch (const std::exception&) {
  }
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
  std::set<QPDFObjGen> seen;
  std::vector<QPDFObjectHandle> resources;

  bool over() const {
    return cost.content_bytes > kPdfPageContentBytes || cost.picture_pixels > kPdfPagePicturePixels;
  }
  bool first_time(QPDFObjectHandle object) {
    return !object.isIndirect() || seen.insert(object.getObjGen()).second;
  }
  void content(QPDFObjectHandle contents) {
    if (over()) return;
    const std::uint64_t left = kPdfPageContentBytes - cost.content_bytes;
    auto size = unpacked_content_size(contents, left);
    cost.content_bytes += size ? *size : left + 1;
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
  std::vector<std::optional<std::optional<std::string>>> verdicts;  // by page, once measured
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
      s_->verdicts.resize(s_->pages.size());
    } catch (const std::exception&) {
      s_->pages.clear();
    }
  }
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= s_->pages.size()) return {};
  CostWalk walk;
  try {
    walk.page(s_->pages[static_cast<std::size_t>(page_index)]);
  } catch (const std::exception&) {
  }
  return walk.cost;
}

std::optional<std::string> PdfPageBudget::over_budget(int page_index) {
  if (s_->tried && page_index >= 0 && static_cast<std::size_t>(page_index) < s_->verdicts.size()) {
    if (auto& known = s_->verdicts[static_cast<std::size_t>(page_index)]) return *known;
  }
  const PageCost cost = measure(page_index);
  std::optional<std::string> verdict;
  if (cost.content_bytes > kPdfPageContentBytes) {
    verdict = fmt::format("its drawing unpacks to more than {} MiB", kPdfPageContentBytes / kMiB);
  } else if (cost.picture_pixels > kPdfPagePicturePixels) {
    verdict = fmt::format("its pictures hold more than {} million pixels", kPdfPagePicturePixels / 1'000'000);
  }
  if (page_index >= 0 && static_cast<std::size_t>(page_index) < s_->verdicts.size()) {
    s_->verdicts[static_cast<std::size_t>(page_index)] = verdict;
  }
  return verdict;
}

}  // namespace quorla
