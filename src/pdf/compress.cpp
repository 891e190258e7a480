#include "pdf/compress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <jpeglib.h>
#include <qpdf/FileInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include "core/budgets.h"
#include "core/menu_order.h"
#include "core/output.h"
#include "pdf/helpers.h"
#include "pdf/lib.h"
#include "pdf/page_budget.h"
#include "pdf/qpdf.h"
#include "pdf/qpdf_lib.h"
#include "pdf/qpdf_pages.h"
#include "pdf/render.h"
#include "formats/siphash.h"

namespace quorla {
namespace {

constexpr int kMaxFormDepth = 12;
constexpr int kMaxMarkDepth = 8;
constexpr int kMaxParentSteps = 64;
constexpr std::int64_t kMinSide = 32;
constexpr std::int64_t kMaxSide = 60000;
constexpr std::size_t kMinStoredBytes = 16384;
constexpr double kDownscaleBelow = 0.87;

using Id = QPDFObjGen;
using ShownSizes = std::map<Id, std::pair<double, double>>;
using Unmeasured = std::set<Id>;

constexpr PdfMatrix kIdentity = {1, 0, 0, 1, 0, 0};

// The level Compress packs streams at, as the qpdf program is given it. libqpdf keeps one level for
// the process, so it is set before any thread runs; the other in-process writers compress only data
// their source left uncompressed, which is little.
[[maybe_unused]] const bool kFlateLevelSet = (Pl_Flate::setCompressionLevel(9), true);

std::string read_error(const std::exception& e) { return fmt::format("This PDF could not be read.\nqpdf: {}", e.what()); }

// ---- the source as libqpdf reads it ------------------------------------------------------------

// Thrown from a read once the run is stopped; libqpdf turns some of these into warnings of its
// own, so the caller asks the input why it stopped rather than trusting what reaches it.
struct RunStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every read libqpdf makes of the source in a Compress run (the opening, the picture pass, the
// duplicate streams, the writer) comes through here: once the job is cancelled, or the process has
// grown past the memory a job may take since the file was opened, each read throws, so the work ends
// at its next read (stream data comes in pieces of 10 KB) and not when a stream of many gigabytes is
// through.
class GuardedInput : public FileInputSource {
 public:
  GuardedInput(const std::filesystem::path& path, CancelFlag cancel)
      : FileInputSource(path.c_str()), cancel_(std::move(cancel)), memory_at_open_(process_resident_bytes()) {}

  size_t read(char* buffer, size_t length) override {
    check();
    return FileInputSource::read(buffer, length);
  }
  qpdf_offset_t findAndSkipNextEOL() override {
    check();
    return FileInputSource::findAndSkipNextEOL();
  }

  // Throws when the run is to stop.
  void check() {
    if (!stop_) stop_ = why_stop();
    if (stop_) throw RunStopped(*stop_);
  }
  // Why the run stopped (the cancel text or the memory message), or nothing.
  const std::optional<std::string>& stopped() {
    if (!stop_) stop_ = why_stop();
    return stop_;
  }

 private:
  std::optional<std::string> why_stop() {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) return std::string(kCancelledText);
    const std::uint64_t ceiling = helper_memory_ceiling();
    if (ceiling == 0) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_memory_read_) return std::nullopt;
    next_memory_read_ = now + std::chrono::milliseconds(5);
    const std::uint64_t held = process_resident_bytes();
    if (held <= memory_at_open_ || held - memory_at_open_ <= ceiling) return std::nullopt;
    return fmt::format("This file is too big to convert.\ncompressing it took more than {} MiB", ceiling / kMiB);
  }

  CancelFlag cancel_;
  std::uint64_t memory_at_open_;
  std::chrono::steady_clock::time_point next_memory_read_{};
  std::optional<std::string> stop_;
};

// ---- shown sizes -------------------------------------------------------------------------------

std::optional<double> number_of(QPDFObjectHandle o) {
  if (o.isInteger()) return static_cast<double>(o.getIntValue());
  if (o.isReal()) return static_cast<double>(std::strtof(o.getRealValue().c_str(), nullptr));
  return std::nullopt;
}

std::optional<PdfMatrix> matrix_of(const std::vector<QPDFObjectHandle>& items) {
  std::vector<std::optional<double>> nums;
  for (auto& i : items) nums.push_back(number_of(i));
  return read_pdf_matrix(nums);
}

QPDFObjectHandle resolved_dict(QPDFObjectHandle dict, const char* key) {
  auto v = dict.isDictionary() ? dict.getKey(key) : QPDFObjectHandle::newNull();
  return v.isDictionary() ? v : QPDFObjectHandle::newNull();
}

QPDFObjectHandle find_page_resources(QPDFObjectHandle page) {
  auto node = page;
  for (int step = 0; step <= kMaxParentSteps; ++step) {
    if (!node.isDictionary()) break;
    auto res = node.getKey("/Resources");
    if (res.isDictionary()) return res;
    if (step == kMaxParentSteps) break;
    auto parent = node.getKey("/Parent");
    if (!parent.isIndirect() || !parent.isDictionary()) break;
    node = parent;
  }
  return QPDFObjectHandle::newDictionary();
}

void mark_unsized_xobjects(QPDFObjectHandle resources, Unmeasured& unmeasured, int depth) {
  if (depth > kMaxMarkDepth) return;
  auto xobjects = resolved_dict(resources, "/XObject");
  if (xobjects.isNull()) return;
  for (auto& [name, ref] : xobjects.ditems()) {
    if (!ref.isIndirect()) continue;
    if (!unmeasured.insert(ref.getObjGen()).second) continue;
    if (!ref.isStream()) continue;
    auto dict = ref.getDict();
    auto subtype = dict.getKey("/Subtype");
    if (subtype.isName() && subtype.getName() == "/Form") {
      auto res = dict.getKey("/Resources");
      if (res.isDictionary()) mark_unsized_xobjects(res, unmeasured, depth + 1);
    }
  }
}

struct Walk;

// Collects the operations of one content stream.
class OperationCollector : public QPDFObjectHandle::ParserCallbacks {
 public:
  struct Op {
    std::string op;
    std::vector<QPDFObjectHandle> operands;
  };
  std::vector<Op> ops;
  void handleObject(QPDFObjectHandle obj) override {
    if (obj.isOperator()) {
      // Only the operators that place pictures are kept; text and paths go as they come.
      auto op = obj.getOperatorValue();
      if (op == "q" || op == "Q" || op == "cm" || op == "Do") ops.push_back({std::move(op), std::move(pending_)});
      pending_.clear();
    } else {
      pending_.push_back(obj);
    }
  }
  void handleEOF() override {}

 private:
  std::vector<QPDFObjectHandle> pending_;
};

void measure_shown_sizes(QPDF& pdf, QPDFObjectHandle content, QPDFObjectHandle resources, const PdfMatrix& start,
                         int depth, ShownSizes& shown, Unmeasured& unmeasured) {
  if (depth > kMaxFormDepth) {
    mark_unsized_xobjects(resources, unmeasured, 0);
    return;
  }
  // Content that unpacks past the page budget is not parsed: its pictures stay as they are.
  if (!unpacked_content_size(content, kPdfPageContentBytes)) {
    mark_unsized_xobjects(resources, unmeasured, 0);
    return;
  }
  OperationCollector collector;
  try {
    pdf.getWarnings();  // forget earlier ones: a warning while parsing means the content did not parse
    QPDFObjectHandle::parseContentStream(content, &collector);
    if (pdf.anyWarnings()) throw std::runtime_error("content did not parse");
  } catch (const std::exception&) {
    pdf.getWarnings();
    mark_unsized_xobjects(resources, unmeasured, 0);
    return;
  }
  PdfMatrix ctm = start;
  std::vector<PdfMatrix> stack;
  for (auto& [op, operands] : collector.ops) {
    if (op == "q") {
      stack.push_back(ctm);
    } else if (op == "Q") {
      if (stack.empty()) {
        ctm = start;
      } else {
        ctm = stack.back();
        stack.pop_back();
      }
    } else if (op == "cm") {
      if (auto m = matrix_of(operands)) ctm = concat_matrix(*m, ctm);
    } else if (op == "Do" && !operands.empty()) {
      if (!operands[0].isName()) continue;
      auto xobjects = resolved_dict(resources, "/XObject");
      if (xobjects.isNull()) continue;
      auto ref = xobjects.getKey(operands[0].getName());
      if (!ref.isIndirect() || !ref.isStream()) continue;
      auto dict = ref.getDict();
      auto subtype = dict.getKey("/Subtype");
      if (!subtype.isName()) continue;
      if (subtype.getName() == "/Image") {
        const double w = std::hypot(ctm[0], ctm[1]), h = std::hypot(ctm[2], ctm[3]);
        auto [it, fresh] = shown.try_emplace(ref.getObjGen(), 0.0, 0.0);
        if (!std::isnan(w)) it->second.first = std::max(it->second.first, w);
        if (!std::isnan(h)) it->second.second = std::max(it->second.second, h);
      } else if (subtype.getName() == "/Form") {
        auto matrix_obj = dict.getKey("/Matrix");
        PdfMatrix form_matrix = kIdentity;
        if (matrix_obj.isArray() && !matrix_obj.isIndirect())
          if (auto m = matrix_of(matrix_obj.getArrayAsVector())) form_matrix = *m;
        auto form_res = dict.getKey("/Resources");
        if (!form_res.isDictionary()) form_res = resources;
        try {
          if (!unpacked_content_size(ref, kPdfPageContentBytes)) throw std::length_error("past the page budget");
          ref.getStreamData(qpdf_dl_generalized);
        } catch (const std::exception&) {
          mark_unsized_xobjects(form_res, unmeasured, 0);
          continue;
        }
        measure_shown_sizes(pdf, ref, form_res, concat_matrix(form_matrix, ctm), depth + 1, shown, unmeasured);
      }
    }
  }
}

// ---- picture pass ------------------------------------------------------------------------------

// The number of components of a qualifying colour space, or 0.
int colour_components(QPDFObjectHandle cs) {
  if (cs.isName()) {
    auto n = cs.getName();
    if (n == "/DeviceGray" || n == "/CalGray") return 1;
    if (n == "/DeviceRGB" || n == "/CalRGB") return 3;
    return 0;
  }
  if (!cs.isArray() || cs.getArrayNItems() == 0) return 0;
  auto first = cs.getArrayItem(0);
  if (!first.isName() || first.isIndirect()) return 0;
  auto n = first.getName();
  if (n == "/CalGray") return 1;
  if (n == "/CalRGB") return 3;
  if (n == "/ICCBased" && cs.getArrayNItems() >= 2) {
    auto profile = cs.getArrayItem(1);
    if (!profile.isStream()) return 0;
    auto count = profile.getDict().getKey("/N");
    if (count.isInteger() && (count.getIntValue() == 1 || count.getIntValue() == 3))
      return static_cast<int>(count.getIntValue());
  }
  return 0;
}

enum class Source { raw, deflate, jpeg };

// A Pipeline that keeps at most `limit` bytes and fails beyond them, so a deflate bomb never grows.
class LimitedBuffer : public Pipeline {
 public:
  explicit LimitedBuffer(std::size_t limit) : Pipeline("limited buffer", nullptr), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > limit_ - bytes.size()) throw std::length_error("picture data is larger than its size");
    bytes.insert(bytes.end(), data, data + len);
  }
  void finish() override {}
  std::vector<std::uint8_t> bytes;

 private:
  std::size_t limit_;
};

struct JpegDecodeError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_decode_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegDecodeError*>(cinfo->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}

// Plain C between setjmp and longjmp: nothing there needs unwinding. `out` holds w*h*components bytes.
bool decode_jpeg_into(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                      int components, std::uint8_t* out) {
  jpeg_decompress_struct cinfo;
  JpegDecodeError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_decode_exit;
  err.mgr.output_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width > kPdfCompressJpegSide ||
      cinfo.image_height > kPdfCompressJpegSide || cinfo.image_width != width || cinfo.image_height != height ||
      !(cinfo.jpeg_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_RGB ||
        cinfo.jpeg_color_space == JCS_YCbCr)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != width || cinfo.output_height != height ||
      cinfo.output_components != components) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::optional<std::vector<std::uint8_t>> decode_picture_samples(QPDFObjectHandle stream, std::uint32_t width,
                                                                std::uint32_t height, int components, Source source) {
  const std::size_t expected = std::size_t{width} * height * static_cast<std::size_t>(components);
  try {
    if (source == Source::jpeg) {
      auto raw = stream.getRawStreamData();
      std::vector<std::uint8_t> out(expected);
      if (!decode_jpeg_into(raw->getBuffer(), raw->getSize(), width, height, components, out.data())) return std::nullopt;
      return out;
    }
    if (source == Source::deflate) {
      LimitedBuffer sink(expected + 16);
      if (!stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true)) return std::nullopt;
      if (sink.bytes.size() < expected) return std::nullopt;
      sink.bytes.resize(expected);
      return std::move(sink.bytes);
    }
    auto raw = stream.getRawStreamData();
    if (raw->getSize() == 0 || raw->getSize() < expected) return std::nullopt;
    return std::vector<std::uint8_t>(raw->getBuffer(), raw->getBuffer() + expected);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> deflate_bytes(const std::vector<std::uint8_t>& samples) {
  uLongf size = compressBound(static_cast<uLong>(samples.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, samples.data(), static_cast<uLong>(samples.size()), 6) != Z_OK) return std::nullopt;
  out.resize(size);
  return out;
}

std::size_t scaled_side(std::int64_t side, double factor) {
  double v = std::round(static_cast<double>(side) * factor);
  if (!(v > 0)) v = 0;
  return std::max<std::size_t>(1, static_cast<std::size_t>(v));
}

// What a picture's own entries say before any decoding: the pictures that could be re-encoded, and
// how. Both the search for pages worth measuring and the re-encoding itself ask this one test.
struct PicturePlan {
  int components = 0;
  std::int64_t width = 0, height = 0;
  std::size_t stored = 0;  // the stream's bytes as stored
  Source source = Source::raw;
};

std::optional<PicturePlan> picture_plan(QPDFObjectHandle stream) {
  if (!stream.isStream()) return std::nullopt;
  auto dict = stream.getDict();
  auto subtype = dict.getKey("/Subtype");
  if (!subtype.isName() || subtype.getName() != "/Image") return std::nullopt;
  PicturePlan plan;
  plan.components = colour_components(dict.getKey("/ColorSpace"));
  if (plan.components == 0) return std::nullopt;
  // Entries read as they stand: a reference never counts as the expected type here.
  auto own = [&](const char* key) {
    auto v = dict.getKey(key);
    return v.isIndirect() ? QPDFObjectHandle::newNull() : v;
  };
  auto mask = own("/ImageMask");
  if (mask.isBool() && mask.getBoolValue()) return std::nullopt;
  // A "Decode" entry, whatever its value (null too, which hasKey treats as absent), keeps the picture.
  if (dict.getDictAsMap().count("/Decode")) return std::nullopt;
  if (own("/Mask").isArray()) return std::nullopt;
  auto bits = own("/BitsPerComponent");
  if (!bits.isInteger() || bits.getIntValue() != 8) return std::nullopt;
  auto w_obj = own("/Width"), h_obj = own("/Height");
  if (!w_obj.isInteger() || !h_obj.isInteger()) return std::nullopt;
  plan.width = w_obj.getIntValue(), plan.height = h_obj.getIntValue();
  if (plan.width < kMinSide || plan.width > kMaxSide || plan.height < kMinSide || plan.height > kMaxSide)
    return std::nullopt;
  try {
    plan.stored = stream.getRawStreamData()->getSize();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (plan.stored < kMinStoredBytes) return std::nullopt;
  auto filter = own("/Filter");
  std::vector<QPDFObjectHandle> filters;
  if (filter.isName()) filters = {filter};
  else if (filter.isArray()) filters = filter.getArrayAsVector();
  bool names = std::all_of(filters.begin(), filters.end(), [](auto& f) { return f.isName(); });
  if (!names) filters.clear();  // neither a name nor an array of names: raw samples
  if (filters.size() > 1) return std::nullopt;
  if (filters.size() == 1) {
    auto n = filters[0].getName();
    if (n == "/DCTDecode") plan.source = Source::jpeg;
    else if (n == "/FlateDecode") plan.source = Source::deflate;
    else return std::nullopt;
  }
  if (static_cast<std::uint64_t>(plan.components) * static_cast<std::uint64_t>(plan.width) *
          static_cast<std::uint64_t>(plan.height) >
      kPdfCompressSampleBytes)
    return std::nullopt;
  return plan;
}

// One picture that passed its plan: the decoding, the scaling and the choice of the new data.
void shrink_one(QPDFObjectHandle stream, const PicturePlan& plan, std::pair<double, double> shown_pt, double ppi,
                int quality, Stats& stats) {
  auto dict = stream.getDict();
  const int components = plan.components;
  const std::int64_t width = plan.width, height = plan.height;
  const std::size_t old = plan.stored;
  const Source source = plan.source;
  auto samples = decode_picture_samples(stream, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                        components, source);
  if (!samples) return;

  const double target_w = shown_pt.first / 72.0 * ppi, target_h = shown_pt.second / 72.0 * ppi;
  double factor = 1.0;
  if (target_w > 0 && target_h > 0) {
    const double fw = target_w / static_cast<double>(width), fh = target_h / static_cast<double>(height);
    factor = std::isnan(fw) ? fh : std::isnan(fh) ? fw : std::max(fw, fh);
  }
  const bool downscale = factor < kDownscaleBelow;
  std::size_t new_w = static_cast<std::size_t>(width), new_h = static_cast<std::size_t>(height);
  if (downscale) {
    new_w = scaled_side(width, factor);
    new_h = scaled_side(height, factor);
    *samples = resample_area(*samples, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                             static_cast<std::size_t>(components), new_w, new_h);
  }
  auto jpeg = encode_jpeg(*samples, static_cast<std::uint32_t>(new_w), static_cast<std::uint32_t>(new_h), components,
                          quality, 0);
  if (!jpeg) return;
  const std::vector<std::uint8_t>* chosen = nullptr;
  bool chose_jpeg = true;
  std::optional<std::vector<std::uint8_t>> deflated;
  if (source == Source::jpeg) {
    if (downscale ? jpeg->size() < old : jpeg->size() < old * 85 / 100) chosen = &*jpeg;
  } else {
    deflated = deflate_bytes(*samples);
    if (deflated && jpeg->size() * 5 / 2 < deflated->size()) {
      chosen = &*jpeg;
    } else if (downscale && deflated) {
      chosen = &*deflated;
      chose_jpeg = false;
    }
  }
  if (!chosen || chosen->size() >= old) return;

  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(static_cast<long long>(new_w)));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(static_cast<long long>(new_h)));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  dict.removeKey("/DecodeParms");
  stream.replaceStreamData(std::string(chosen->begin(), chosen->end()),
                           QPDFObjectHandle::newName(chose_jpeg ? "/DCTDecode" : "/FlateDecode"),
                           QPDFObjectHandle::newNull());
  ++stats.images_changed;
  stats.bytes_before += old;
  stats.bytes_after += chosen->size();
}

// ---- pages worth measuring --------------------------------------------------------------------

// Whether content drawn with these resources could show one of the pictures: a picture of the set in
// its XObjects, or a form whose own resources (or, without them, these) could. Answers are kept per
// form; a form met again on its own path, or nested deeper than the measuring goes, counts as yes, so
// only content that certainly shows none of them goes unread.
class CandidateReach {
 public:
  explicit CandidateReach(const std::map<Id, PicturePlan>& candidates) : candidates_(candidates) {}

  bool reaches(QPDFObjectHandle resources, int depth = 0) {
    if (candidates_.empty()) return false;
    if (depth > kMaxFormDepth) return true;
    auto xobjects = resolved_dict(resources, "/XObject");
    if (xobjects.isNull()) return false;
    for (auto& [name, ref] : xobjects.ditems()) {
      if (!ref.isIndirect() || !ref.isStream()) continue;
      const Id id = ref.getObjGen();
      if (candidates_.count(id)) return true;
      auto subtype = ref.getDict().getKey("/Subtype");
      if (!subtype.isName() || subtype.getName() != "/Form") continue;
      if (auto known = forms_.find(id); known != forms_.end()) {
        if (known->second) return true;
        continue;
      }
      if (!open_.insert(id).second) return true;
      auto own = ref.getDict().getKey("/Resources");
      const bool yes = own.isDictionary() ? reaches(own, depth + 1) : false;  // else: these resources, read here
      open_.erase(id);
      forms_[id] = yes;
      if (yes) return true;
    }
    return false;
  }

 private:
  const std::map<Id, PicturePlan>& candidates_;
  std::map<Id, bool> forms_;
  std::set<Id> open_;
};

// Every page's content is read for the shown sizes, except where the page's resources cannot lead
// to a picture that could be re-encoded (a page of text, or of small logos only).
void measure_all_pages(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages, ShownSizes& shown, Unmeasured& unmeasured,
                       const std::map<Id, PicturePlan>* candidates = nullptr) {
  std::optional<CandidateReach> reach;
  if (candidates) reach.emplace(*candidates);
  for (QPDFObjectHandle page : pages) {
    auto resources = find_page_resources(page);
    if (reach && !reach->reaches(resources)) continue;
    auto contents = page.getKey("/Contents");
    if (!contents.isStream() && !contents.isArray()) continue;
    measure_shown_sizes(pdf, contents, resources, kIdentity, 0, shown, unmeasured);
  }
}

// ---- clean-up ----------------------------------------------------------------------------------

void drop_thumbnails_and_piece_info(QPDF& pdf) {
  for (auto& obj : pdf.getAllObjects()) {
    if (!obj.isDictionary()) continue;  // streams keep theirs
    auto type = obj.getKey("/Type");
    if (type.isName() && type.getName() == "/Page") obj.removeKey("/Thumb");
    obj.removeKey("/PieceInfo");
  }
  auto root = pdf.getRoot();
  if (root.isDictionary()) root.removeKey("/PieceInfo");
}

// "[84, 121, 112, 101]=/Name" for each entry but Length, in stored order.
std::vector<std::string> dict_signature_texts(QPDFObjectHandle dict) {
  std::vector<std::string> out;
  for (auto& [key, value] : dict.ditems()) {
    if (key == "/Length") continue;
    std::string bytes = "[";
    const std::string_view name = std::string_view(key).substr(1);
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (i) bytes += ", ";
      bytes += std::to_string(static_cast<unsigned char>(name[i]));
    }
    out.push_back(bytes + "]=" + value.unparse());
  }
  return out;
}

std::vector<std::pair<std::string, QPDFObjectHandle>> dict_entries_without_length(QPDFObjectHandle dict) {
  std::vector<std::pair<std::string, QPDFObjectHandle>> out;
  for (auto& [key, value] : dict.ditems())
    if (key != "/Length") out.emplace_back(key, value);
  return out;
}

void remap_object_references(QPDFObjectHandle obj, const std::map<Id, Id>& map, QPDF& pdf, int depth = 0) {
  if (map.empty() || depth > 64) return;
  auto fix = [&](QPDFObjectHandle value) -> std::optional<QPDFObjectHandle> {
    if (value.isIndirect()) {
      auto it = map.find(value.getObjGen());
      if (it != map.end()) return pdf.getObjectByObjGen(it->second);
      return std::nullopt;
    }
    remap_object_references(value, map, pdf, depth + 1);
    return std::nullopt;
  };
  if (obj.isArray()) {
    for (int i = 0; i < obj.getArrayNItems(); ++i)
      if (auto v = fix(obj.getArrayItem(i))) obj.setArrayItem(i, *v);
  } else if (obj.isDictionary() || obj.isStream()) {
    auto dict = obj.isStream() ? obj.getDict() : obj;
    for (auto& key : dict.getKeys())
      if (auto v = fix(dict.getKey(key))) dict.replaceKey(key, *v);
  }
}

// A cancelled job stops between streams (the caller then discards the document).
std::uint64_t merge_duplicate_streams(QPDF& pdf, const ProgressSink& sink) {
  auto objects = pdf.getAllObjects();
  std::sort(objects.begin(), objects.end(), [](auto& a, auto& b) { return a.getObjGen() < b.getObjGen(); });
  std::map<std::pair<std::uint64_t, std::size_t>, std::vector<QPDFObjectHandle>> groups;
  std::map<Id, Id> replacements;
  for (auto& s : objects) {
    if (!s.isStream()) continue;
    if (is_cancelled(sink)) return 0;
    std::string data;
    try {
      auto raw = s.getRawStreamData();
      data.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    } catch (const std::exception&) {
      continue;
    }
    auto texts = dict_signature_texts(s.getDict());
    std::sort(texts.begin(), texts.end());
    SipHasher13 h;
    h.write(data);
    for (auto& t : texts) {
      h.write_u64(t.size());
      h.write(t);
    }
    auto& group = groups[{h.finish(), data.size()}];
    auto mine = dict_entries_without_length(s.getDict());
    bool twin_found = false;
    for (auto& t : group) {
      std::string other;
      auto raw = t.getRawStreamData();
      other.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
      if (other != data) continue;
      auto theirs = dict_entries_without_length(t.getDict());
      if (theirs.size() != mine.size()) continue;
      bool same = std::all_of(theirs.begin(), theirs.end(), [&](auto& entry) {
        auto v = s.getDict().getKey(entry.first);
        return s.getDict().hasKey(entry.first) && v.unparse() == entry.second.unparse();
      });
      if (!same) continue;
      replacements[s.getObjGen()] = t.getObjGen();
      twin_found = true;
      break;
    }
    if (!twin_found) group.push_back(s);
  }
  if (replacements.empty() || is_cancelled(sink)) return 0;
  for (auto& obj : objects) remap_object_references(obj, replacements, pdf);
  auto trailer = pdf.getTrailer();
  for (auto& key : trailer.getKeys()) {
    auto v = trailer.getKey(key);
    if (v.isIndirect())
      if (auto it = replacements.find(v.getObjGen()); it != replacements.end())
        trailer.replaceKey(key, pdf.getObjectByObjGen(it->second));
  }
  for (auto& [dup, kept] : replacements) pdf.replaceObject(dup, QPDFObjectHandle::newNull());
  return replacements.size();
}

Result<Stats> shrink_pdf_pictures(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages, double ppi, int quality,
                                  const ProgressSink& sink) {
  // The pictures that could be re-encoded, by their own entries; only pages that may show one of
  // them have their content read.
  std::map<Id, PicturePlan> candidates;
  for (auto& obj : pdf.getAllObjects())
    if (obj.isStream())
      if (auto plan = picture_plan(obj)) candidates.emplace(obj.getObjGen(), *plan);
  ShownSizes shown;
  Unmeasured unmeasured;
  if (!candidates.empty()) measure_all_pages(pdf, pages, shown, unmeasured, &candidates);
  Stats stats;
  const std::size_t n = shown.size();
  std::size_t i = 0;
  for (auto& [id, size] : shown) {
    const std::size_t position = i++;
    if (is_cancelled(sink)) return fail(kCancelledText);
    if (unmeasured.count(id)) continue;
    ++stats.images_seen;
    if (auto plan = candidates.find(id); plan != candidates.end())
      shrink_one(pdf.getObjectByObjGen(id), plan->second, size, ppi, quality, stats);
    sink.report(0.10f + 0.65f * static_cast<float>(position + 1) / static_cast<float>(std::max<std::size_t>(n, 1)));
  }
  drop_thumbnails_and_piece_info(pdf);
  stats.streams_merged = merge_duplicate_streams(pdf, sink);
  if (is_cancelled(sink)) return fail(kCancelledText);
  return stats;
}

}  // namespace

std::string stats_text(const Stats& s) {
  return fmt::format("Stats {{ images_seen: {}, images_changed: {}, bytes_before: {}, bytes_after: {}, streams_merged: {} }}",
                     s.images_seen, s.images_changed, s.bytes_before, s.bytes_after, s.streams_merged);
}

PdfMatrix concat_matrix(const PdfMatrix& m1, const PdfMatrix& m2) {
  const auto [a1, b1, c1, d1, e1, f1] = m1;
  const auto [a2, b2, c2, d2, e2, f2] = m2;
  return {a1 * a2 + b1 * c2, a1 * b2 + b1 * d2, c1 * a2 + d1 * c2, c1 * b2 + d1 * d2, e1 * a2 + f1 * c2 + e2,
          e1 * b2 + f1 * d2 + f2};
}

std::optional<PdfMatrix> read_pdf_matrix(std::span<const std::optional<double>> operands) {
  if (operands.size() != 6) return std::nullopt;
  PdfMatrix m{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!operands[i]) return std::nullopt;
    m[i] = *operands[i];
  }
  return m;
}

std::vector<std::uint8_t> resample_area(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height,
                                        std::size_t channels, std::size_t new_width, std::size_t new_height) {
  const auto cols = area_average_weights(static_cast<double>(width) / static_cast<double>(new_width), width, 0, new_width);
  const auto rows =
      area_average_weights(static_cast<double>(height) / static_cast<double>(new_height), height, 0, new_height);
  const std::size_t mid_stride = new_width * channels;
  std::vector<float> mid(height * mid_stride);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* src = pixels.data() + y * width * channels;
    float* dst = mid.data() + y * mid_stride;
    for (std::size_t x = 0; x < new_width; ++x)
      for (auto [k, w] : cols[x])
        for (std::size_t c = 0; c < channels; ++c) dst[x * channels + c] += static_cast<float>(src[k * channels + c]) * w;
  }
  std::vector<std::uint8_t> out(new_width * new_height * channels);
  std::vector<float> row(mid_stride);
  for (std::size_t y = 0; y < new_height; ++y) {
    std::fill(row.begin(), row.end(), 0.0f);
    for (auto [k, w] : rows[y]) {
      const float* src = mid.data() + k * mid_stride;
      for (std::size_t i = 0; i < mid_stride; ++i) row[i] += w * src[i];
    }
    for (std::size_t i = 0; i < mid_stride; ++i) {
      float v = std::round(row[i]);
      out[y * mid_stride + i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return out;
}

namespace {

const char* qpdf_password_text(const PdfPassword& password) {
  return password && !password->empty() ? password->c_str() : nullptr;
}

// Whether the trailer leads to a document root as readers look for it: an object of its own (not a
// dictionary written into the trailer), a dictionary, holding the page tree. libqpdf opens a file
// without one and writes a copy of it, which neither poppler nor pdfium opens.
bool has_document_root(QPDF& pdf) {
  auto root = pdf.getTrailer().getKey("/Root");
  return root.isIndirect() && root.isDictionary() && root.getKey("/Pages").isDictionary();
}

// The page tree of a file read whole: the document root, then its pages; why not, as the second
// line of the message.
Result<PdfPageTree> read_page_tree(QPDF& pdf) {
  if (!has_document_root(pdf)) return fail("it has no document root");
  return read_pdf_page_tree(pdf);
}

// One open source of a Compress run: the document, the input every read goes through, its pages.
struct OpenSource {
  std::unique_ptr<QPDF> pdf;
  std::shared_ptr<GuardedInput> input;
  PdfPageTree tree;
};

Result<OpenSource> open_source(const std::filesystem::path& source, const PdfPassword& password, CancelFlag cancel) {
  OpenSource open;
  try {
    open.input = std::make_shared<GuardedInput>(absolute_input(source), std::move(cancel));
    open.pdf = std::make_unique<QPDF>();
    open.pdf->setSuppressWarnings(true);
    open.pdf->processInputSource(open.input, qpdf_password_text(password));
    auto tree = read_page_tree(*open.pdf);
    if (!tree) return fail(fmt::format("This PDF could not be read.\n{}: {}", source.string(), tree.error()));
    open.tree = std::move(*tree);
  } catch (const QPDFExc& e) {
    if (open.input && open.input->stopped()) return fail(*open.input->stopped());
    if (e.getErrorCode() == qpdf_e_password) return fail("This PDF has a password.");
    return fail(fmt::format("This PDF could not be read.\n{}: {}", source.string(), e.getMessageDetail()));
  } catch (const std::exception& e) {
    if (open.input && open.input->stopped()) return fail(*open.input->stopped());
    return fail(fmt::format("This PDF could not be read.\n{}: {}", source.string(), e.what()));
  }
  return open;
}

// The writer's progress moves the job's fraction from 0.75 to 0.95, and a stopped run stops it.
class WriteProgress : public QPDFWriter::ProgressReporter {
 public:
  WriteProgress(const ProgressSink& sink, GuardedInput& input) : sink_(sink), input_(input) {}
  void reportProgress(int percent) override {
    input_.check();
    sink_.report(0.75f + 0.20f * static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f);
  }

 private:
  const ProgressSink& sink_;
  GuardedInput& input_;
};

}  // namespace

Result<ShownSizeReport> measure_pdf_file_shown_sizes(const std::filesystem::path& path) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    auto tree = read_page_tree(pdf);
    if (!tree) return fail(fmt::format("This PDF could not be read.\n{}: {}", path.string(), tree.error()));
    ShownSizes shown;
    Unmeasured unmeasured;
    measure_all_pages(pdf, tree->pages, shown, unmeasured);
    ShownSizeReport report;
    for (auto& [id, size] : shown) report.shown[{id.getObj(), id.getGen()}] = size;
    for (auto& id : unmeasured) report.unmeasured.insert({id.getObj(), id.getGen()});
    return report;
  } catch (const std::exception& e) {
    return fail(read_error(e));
  }
}

Result<Stats> shrink_pdf_file_pictures(const std::filesystem::path& source, const std::filesystem::path& output,
                                       double pixels_per_inch, std::uint8_t quality) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(source.c_str());
    auto tree = read_page_tree(pdf);
    if (!tree) return fail(fmt::format("This PDF could not be read.\n{}: {}", source.string(), tree.error()));
    auto stats = shrink_pdf_pictures(pdf, tree->pages, pixels_per_inch, quality, null_job_context());
    if (!stats) return stats;
    QPDFWriter writer(pdf, output.c_str());
    writer.write();
    return stats;
  } catch (const std::exception& e) {
    return fail(read_error(e));
  }
}

Result<std::uint64_t> open_pdf_for_compress(const std::filesystem::path& source, const PdfPassword& password) {
  auto open = open_source(source, password, nullptr);
  if (!open) return open.take_error();
  return open->tree.count;
}

// The copy is measured against its source, not against a spotless file: qpdf's warnings on reading
// it are no damage (the source may have had them, and qpdf warns about some names it writes itself),
// so only what a reader would miss fails it.
std::optional<std::string> check_compressed_copy(const std::filesystem::path& copy, const PdfPassword& password,
                                                 std::uint64_t pages) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // The writer gives every copy a whole cross-reference table: one that needs rebuilding is damage.
    pdf.setAttemptRecovery(false);
    pdf.processFile(copy.c_str(), qpdf_password_text(password));
    auto tree = read_page_tree(pdf);
    if (!tree) return tree.error();
    if (tree->count != pages) return fmt::format("it has {} pages of {}", tree->count, pages);
    return std::nullopt;
  } catch (const std::exception& e) {
    return fmt::format("it does not open ({})", e.what());
  }
}

ConverterResult compress_pdf(const std::filesystem::path& source, const PdfPassword& password, double pixels_per_inch,
                             std::uint8_t quality, const JobContext& job) {
  // One read of the source by libqpdf serves the page count, the encryption, the picture pass, the
  // duplicate streams and the writer; the copy is then read once to check it before it is placed.
  // Opened as the rest of the tool reads it: a file that qpdf reads is compressed even where pdfium
  // would refuse it.
  const auto start = std::chrono::steady_clock::now();
  auto open = open_source(source, password, job.cancel_flag);
  if (!open) return open.take_error();
  QPDF& pdf = *open->pdf;
  GuardedInput& input = *open->input;
  const EncryptionProbe encryption = read_pdf_encryption(pdf, password);
  trace_pdf_stage("load", start);
  job.report(0.03f);
  auto out = make_temp_output_path(source, "pdf", job);
  if (!out) return out.take_error();

  Status done = [&]() -> Status {
    job.report(0.10f);
    Result<Stats> stats = fail("");
    try {
      stats = shrink_pdf_pictures(pdf, open->tree.pages, pixels_per_inch, quality, job);
    } catch (const std::exception& e) {
      if (input.stopped()) return fail(*input.stopped());
      return fail(read_error(e));
    }
    if (input.stopped()) return fail(*input.stopped());
    if (!stats) return stats.take_error();
    trace_pdf_stage("shrink " + stats_text(*stats), start);
    try {
      // The writer fills in the trailer's /Size only where the source had one, and a file written
      // without it has a cross-reference stream nothing can read.
      if (!pdf.getTrailer().hasKey("/Size")) pdf.getTrailer().replaceKey("/Size", QPDFObjectHandle::newInteger(0));
      QPDFWriter writer(pdf, out->c_str());
      writer.setObjectStreamMode(qpdf_o_generate);
      // The decode level stays the writer's own default (the older filters are unpacked): setting it,
      // even to that default, has the writer list the pages first, which fails on a page tree that
      // loops where the qpdf program writes it.
      writer.setCompressStreams(true);
      writer.setRecompressFlate(true);
      if (auto kept = keep_pdf_encryption_in_writer(writer, encryption, source, job); !kept) return kept;
      writer.registerProgressReporter(std::make_shared<WriteProgress>(job, input));
      writer.write();
    } catch (const std::exception& e) {
      if (input.stopped()) return fail(*input.stopped());
      return fail(fmt::format("Could not save the PDF.\nqpdf: {}", e.what()));
    }
    // libqpdf turns a failed read inside a stream into a warning and writes on: a run stopped there
    // wrote a copy that is not whole.
    if (input.stopped()) return fail(*input.stopped());
    trace_pdf_stage("save", start);
    if (auto why = check_compressed_copy(*out, password, open->tree.count))
      return fail(fmt::format("Could not save the PDF.\nqpdf: the compressed copy failed its check: {}; {} is left as it was.",
                              *why, source.filename().string()));
    trace_pdf_stage("check", start);
    return {};
  }();
  open->pdf.reset();
  if (!done) {
    remove_file_quietly(*out);
    return done.take_error();
  }
  job.report(1.0f);
  return place_output_file(*out, source, tool_suffix("Compress"), "pdf", job);
}

}  // namespace quorla
