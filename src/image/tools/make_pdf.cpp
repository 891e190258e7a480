// Make PDF. The document is built in memory: per input a page n, its content stream n + 1 and its
// picture n + 2 (a JPEG image, or an SVG drawing as a one-unit form), an ICC profile stream after a
// kept profile, and the objects of a drawing after its form; catalog 1 and page tree 2 at the end.
#include "image/tools/make_pdf.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/path_text.h"
#include "core/file_kinds.h"
#include "core/output.h"
#include "image/job.h"
#include "image/jpeg.h"
#include "image/pdf_target.h"
#include "image/picture_check.h"
#include "image/svg.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

// Builds one PDF in memory from a list of pictures, one page each, and writes it to disk only once
// it is finished. Each input gets its page, content and picture numbers first; the picture is then
// written as a JPEG or as a form copied from a drawing's own PDF, followed by the page that shows
// it. Extra objects take their numbers from the same counter, passed along by reference, so
// numbers never collide. The first error ends the whole run.
constexpr const char* kMakePdfFailed = "Could not make the PDF file.";
constexpr const char* kCalibratedSrgb =
    "[/CalRGB << /WhitePoint [0.9505 1 1.0888] /Gamma [2.2 2.2 2.2] "
    "/Matrix [0.4124 0.2126 0.0193 0.3576 0.715 0.1192 0.1805 0.0722 0.9505] >>]";

// A view only: the text has to outlive the span, so callers pass a named string.
std::span<const std::uint8_t> pdf_bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Ten decimals at most, never an exponent: PDF has no exponent notation.
std::string pdf_real(double value) {
  // 0.5 prints as 0.5000000000 and is trimmed to 0.5; 3 is trimmed to "3." and then loses its
  // point. The point also stops the loop from eating zeros of the whole part, as in 100.
  std::string text = fmt::format("{:.10f}", value);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  // A box that starts at 0 gives a negative zero when its offset is negated, which would print as
  // -0.
  if (text == "-0") text = "0";
  return text;
}

// Writes the objects of one parsed PDF under new numbers, each reached object once.
class Renumberer {
 public:
  // Holds the caller's counter by reference, so numbers handed out here are also used up for the
  // caller. The counter must outlive this object.
  explicit Renumberer(std::uint32_t& next) : next_(next) {}

  // The value as PDF text; indirect objects become references under their new numbers.
  std::string reference_or_value(QPDFObjectHandle h) {
    if (!h.isIndirect()) return value(h);
    const QPDFObjGen id = h.getObjGen();
    auto found = numbers_.find(id);
    if (found == numbers_.end()) {
      // The number is fixed when the object is first met, before its content is written. Objects
      // that refer to each other in a circle therefore end, and a second reference finds the same
      // number.
      found = numbers_.emplace(id, next_++).first;
      pending_.push_back(h);
    }
    return fmt::format("{} 0 R", found->second);
  }

  // The entries of a dictionary without brackets, leaving out the keys in `skip`.
  std::string entries(QPDFObjectHandle dict, std::initializer_list<std::string_view> skip = {}) {
    std::string text;
    for (const std::string& key : dict.getKeys()) {
      if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
      if (!text.empty()) text += ' ';
      // The key passes through a name object so that characters which need escaping in a PDF name
      // are escaped again.
      text += QPDFObjectHandle::newName(key).unparse();
      text += ' ';
      text += reference_or_value(dict.getKey(key));
    }
    return text;
  }

  // Writes every object reached so far, and those they reach in turn.
  Status write_pending(PdfObjectWriter& out) {
    // Writing an object can reach new ones and lengthen the queue, so the loop runs until it is
    // empty rather than over a fixed count.
    while (!pending_.empty()) {
      QPDFObjectHandle h = pending_.front();
      pending_.pop_front();
      const std::uint32_t number = numbers_.at(h.getObjGen());
      Status written;
      if (h.isStream()) {
        // The data is copied still encoded, so its filter entries stay in the dictionary. The old
        // length is left out; if it were an indirect object, it would be queued and copied for
        // nothing.
        const std::string dict = entries(h.getDict(), {"/Length"});
        auto data = h.getRawStreamData();
        written = out.add_stream(number, dict, std::span(data->getBuffer(), data->getSize()));
      } else {
        written = out.add_object(number, value(h));
      }
      if (!written) return written;
    }
    return {};
  }

 private:
  // Direct arrays and dictionaries are walked item by item, since printing them whole would keep
  // the source's object numbers inside. Recursion stops at indirect objects, which become
  // references.
  std::string value(QPDFObjectHandle h) {
    if (h.isArray()) {
      std::string text = "[";
      for (const QPDFObjectHandle& item : h.aitems()) {
        if (text.size() > 1) text += ' ';
        text += reference_or_value(item);
      }
      return text + "]";
    }
    if (h.isDictionary()) return "<< " + entries(h) + " >>";
    return h.unparse();
  }

  std::uint32_t& next_;
  std::map<QPDFObjGen, std::uint32_t> numbers_;
  std::deque<QPDFObjectHandle> pending_;
};

struct Numbers {
  std::uint32_t page, content, picture;
};

std::string page_size_number(float value) { return format_pdf_number(value); }

// Page n and its content stream n + 1, drawing the picture n + 2 scaled to W x H.
Status write_page(PdfObjectWriter& out, const Numbers& numbers, double w, double h) {
  // Limits the longer side to 14400 units and keeps the proportions: 28800 x 7200 gets s = 0.5 and
  // a page of 14400 x 3600. Smaller pictures keep one unit per pixel.
  const double s = std::min(14400.0 / std::max(w, h), 1.0);
  const std::string width = page_size_number(static_cast<float>(w * s));
  const std::string height = page_size_number(static_cast<float>(h * s));
  // An image and the drawing's form both fill a square of one unit, so the same matrix stretches
  // either to the page.
  const std::string content = fmt::format("q\n{} 0 0 {} 0 0 cm\n/Im0 Do\nQ", width, height);
  if (auto written = out.add_stream(numbers.content, "", pdf_bytes_of(content)); !written) return written;
  return out.add_object(numbers.page, fmt::format("<< /Type /Page /MediaBox [0 0 {} {}] /Parent 2 0 R /Contents {} 0 R "
                                                  "/Resources << /XObject << /Im0 {} 0 R >> >> >>",
                                                  width, height, numbers.content, numbers.picture));
}

Status write_jpeg_picture(PdfObjectWriter& out, std::uint32_t number, const PdfImagePage& page, std::uint32_t& next) {
  std::string colour_space = page.components == 1 ? "/DeviceGray" : "/DeviceRGB";
  std::uint32_t profile_number = 0;
  if (page.icc_profile) {
    // Taken before the picture is written, because the picture's colour space already names the
    // profile; the profile stream itself follows.
    profile_number = next++;
    colour_space = fmt::format("[/ICCBased {} 0 R]", profile_number);
  }
  auto written = out.add_stream(number,
                                fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /BitsPerComponent 8 "
                                            "/ColorSpace {} /Filter /DCTDecode",
                                            page.width, page.height, colour_space),
                                page.jpeg);
  if (!written || !page.icc_profile) return written;
  return out.add_stream(
      profile_number,
      fmt::format("/N {} /Alternate {}", page.components, page.components == 1 ? "/DeviceGray" : kCalibratedSrgb),
      *page.icc_profile);
}

struct PictureSize {
  double width = 0, height = 0;
};

// The page size comes from the drawing's tree, not from the converted PDF. That works because the
// form is scaled to one unit whatever its own size.
Result<PictureSize> add_svg_picture(PdfObjectWriter& out, const fs::path& path, std::uint32_t number, std::uint32_t& next) {
  auto bytes = read_image_file(path);
  if (!bytes) return bytes.take_error();
  auto tree = load_svg_tree(*bytes);
  if (!tree) return tree.take_error();
  bytes->clear();
  auto pdf = svg_tree_to_pdf(*tree);
  if (!pdf) return pdf.take_error();
  if (auto copied = copy_pdf_page_as_unit_form(*pdf, out, number, next); !copied) {
    return fail(fmt::format("{}\n{}", kMakePdfFailed, copied.error()));
  }
  return PictureSize{tree->width(), tree->height()};
}

// The JPEG as it is when a reader shows it unchanged, else the decoded picture as a new JPEG.
Result<PdfImagePage> jpeg_page_for(const fs::path& path, ImageJob& first_job, bool is_first) {
  const std::string extension = lowercase_extension(path);
  if (extension == "jpg" || extension == "jpeg") {
    auto bytes = read_image_file(path);
    if (!bytes) return bytes.take_error();
    // A header that cannot be read, or a JPEG that does not qualify, is no error here: it falls
    // through to the new encoding below.
    if (auto info = read_jpeg_info(*bytes); info && jpeg_embeds_unchanged(*info)) {
      return PdfImagePage{std::move(*bytes), jpeg_profile_for_pdf(*info), info->width, info->height, info->components};
    }
  }
  // The first input already has an open job, so it is not opened a second time.
  if (is_first) return reencode_as_pdf_jpeg(first_job);
  // Every later input is decoded by a job of its own, dropped (with its scratch files) right after.
  auto job = new_image_job(path, first_job.context);
  if (!job) return job.take_error();
  job->failure = kMakePdfFailed;
  return reencode_as_pdf_jpeg(*job);
}

}  // namespace

// The caller picks the form's number; other copied objects advance next_number. Exceptions from
// qpdf are caught and returned as an error text.
Status copy_pdf_page_as_unit_form(std::span<const std::uint8_t> pdf, PdfObjectWriter& out, std::uint32_t form_number,
                                  std::uint32_t& next_number) {
  try {
    QPDF document;
    document.setSuppressWarnings(true);
    // The bytes are read in place, so the span must stay valid as long as the document is used.
    document.processMemoryFile("drawing", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    std::vector<QPDFObjectHandle> pages = document.getAllPages();
    if (pages.size() != 1) return fail(fmt::format("the drawing has {} pages", pages.size()));
    QPDFPageObjectHelper page(pages.front());
    const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
    const double w = box.urx - box.llx;
    const double h = box.ury - box.lly;
    // Width and height are divisors in the matrix below; the negated tests refuse NaN as well as
    // zero.
    if (!(w > 0) || !(h > 0)) return fail("the drawing has no size");

    // The page's drawing as the form's content: one stream as it is stored, several joined decoded.
    std::vector<QPDFObjectHandle> contents = page.getPageContents();
    std::string data;
    std::string filter;
    // One renumberer serves the filter, resources and group, so an object shared between them is
    // written once.
    Renumberer renumber(next_number);
    if (contents.size() == 1) {
      auto raw = contents.front().getRawStreamData();
      data.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
      QPDFObjectHandle dict = contents.front().getDict();
      for (const char* key : {"/Filter", "/DecodeParms"}) {
        if (dict.hasKey(key)) filter += fmt::format(" {} {}", key, renumber.reference_or_value(dict.getKey(key)));
      }
    } else {
      // Several streams may use different filters, so they are joined decoded. The line break
      // keeps the last word of one from merging with the first of the next. With no streams at
      // all, the form is empty.
      for (QPDFObjectHandle& stream : contents) {
        auto decoded = stream.getStreamData(qpdf_dl_generalized);
        data.append(reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize());
        data += '\n';
      }
    }
    // The matrix maps the box to the unit square: for a box from 10 to 210 across, x = 210 gives
    // 210 / 200 - 10 / 200 = 1 and x = 10 gives 0.
    std::string entries = fmt::format("/Type /XObject /Subtype /Form /FormType 1 /BBox [{} {} {} {}] /Matrix [{} 0 0 {} {} {}]",
                                      pdf_real(box.llx), pdf_real(box.lly), pdf_real(box.urx), pdf_real(box.ury),
                                      pdf_real(1.0 / w), pdf_real(1.0 / h), pdf_real(-box.llx / w), pdf_real(-box.lly / h));
    // Resources may be inherited from the page tree, so they are looked up as a page attribute;
    // the group is read from the page itself.
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    if (!resources.isNull()) entries += " /Resources " + renumber.reference_or_value(resources);
    QPDFObjectHandle group = page.getObjectHandle().getKey("/Group");
    if (!group.isNull()) entries += " /Group " + renumber.reference_or_value(group);
    entries += filter;
    if (auto written = out.add_stream(form_number, entries, pdf_bytes_of(data)); !written) return written;
    // The form so far only names its resources; without this call those references would point at
    // nothing.
    return renumber.write_pending(out);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// The list must hold at least one input, since the first is read without a check. Its job also
// serves at the end to name and place the output.
Result<fs::path> make_pdf_from_images(std::span<const fs::path> inputs, const JobContext& context) {
  auto opened = open_image_job(inputs.front(), context);
  if (!opened) return opened.take_error();
  ImageJob& job = *opened;
  job.failure = kMakePdfFailed;

  VectorWriter document;
  PdfObjectWriter out(document, "1.7");
  // Numbers 1 and 2 are held back for the catalog and page tree, because pages name 2 as their
  // parent long before it is written.
  std::uint32_t next = 3;
  std::string kids;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (context.cancelled()) return fail(kCancelledText);
    std::error_code ec;
    const fs::path path = fs::absolute(inputs[i], ec);
    if (ec) return fail(make_unreadable_file_error(inputs[i], ec.message()));
    if (!fs::is_regular_file(path, ec)) return fail(make_unreadable_file_error(path, "not found: " + path_text(path)));
    // A JPEG goes into the document as it is: a cut one would show grey where its data ends.
    if (auto st = check_picture_file(path); !st) return st.take_error();

    // Reserved before the picture is written, as that can take more numbers: a first JPEG with a
    // profile uses 3, 4, 5 and 6, so the second page is 7.
    const Numbers numbers{next, next + 1, next + 2};
    next += 3;
    PictureSize size;
    if (kind_of_path(path) == FileKind::svg) {
      auto drawn = add_svg_picture(out, path, numbers.picture, next);
      if (!drawn) return drawn.take_error();
      size = *drawn;
    } else {
      auto page = jpeg_page_for(path, job, i == 0);
      if (!page) return page.take_error();
      if (auto written = write_jpeg_picture(out, numbers.picture, *page, next); !written) return fail(written.error());
      size = {static_cast<double>(page->width), static_cast<double>(page->height)};
    }
    if (auto written = write_page(out, numbers, size.width, size.height); !written) return fail(written.error());
    if (!kids.empty()) kids += ' ';
    kids += fmt::format("{} 0 R", numbers.page);
    // The inputs share the first 0.95 of the progress: with two, 0.475 and then 0.95. Saving the
    // file comes after.
    context.report(static_cast<float>(i + 1) / static_cast<float>(inputs.size()) * 0.95f);
  }
  if (auto written = out.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>"); !written) return fail(written.error());
  // The count matches the kids because an input either adds exactly one page or ends the run.
  const std::string page_tree = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, inputs.size());
  if (auto written = out.add_object(2, page_tree); !written) return fail(written.error());
  if (auto finished = out.finish(1); !finished) return fail(finished.error());

  auto temp = new_output_temp_path(job, "pdf");
  if (!temp) return temp.take_error();
  if (auto written = write_file_or_error(*temp, document.data); !written) return written.take_error();
  document.data = {};
  return place_image_output(job, *temp, "", "pdf");
}

}  // namespace quorla
