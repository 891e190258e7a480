/*
 * Turns a list of wanted pages into qpdf runs that reorder, drop, turn or split the pages of a
 * PDF, and scales pages through libqpdf when all are to have one width. Both entry points first
 * count the pages, work out the encryption to keep and write to temporary paths; the finished file
 * or folder is handed to its final place last, and a failed run removes it. Page indices count
 * from 0 in the settings and in memory, and from 1 in qpdf arguments, file names and messages. The
 * page count must be known before the settings are parsed, since each index is checked against it.
 */
#include "pdf/pages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "core/menu_order.h"
#include "core/output.h"
#include "pdf/lib.h"
#include "pdf/render.h"

namespace quorla {
namespace {

// Limits the entries of the settings' list, where a page may appear more than once; a selection
// left out takes all pages without this limit.
constexpr std::size_t kMaxPageEntries = 10000;
// Ends the climb through /Parent even when the nodes form a loop.
constexpr int kMaxInheritance = 64;
// With a target of 600, pages up to 600.3 wide are left as they are, so rounding differences do
// not cause a rewrite.
constexpr double kWidthTolerance = 1.0005;

std::string unreadable(const char* what) { return fmt::format("These settings could not be read.\n{}", what); }

// The input's stem as text; "file" when it has none.
std::string stem_of(const std::filesystem::path& input) {
  // A path ending in a slash has an empty filename, and "." and ".." would otherwise be their own
  // stems.
  auto name = input.filename();
  if (name.empty() || name == "." || name == "..") return "file";
  return lossy_utf8(name.stem().native());
}

// ---- same width --------------------------------------------------------------------------------

using Box = std::array<double, 4>;

// Takes a direct array of exactly four direct numbers and gives none for anything else. The
// corners keep the order they are stored in, so a width computed from them needs an absolute
// value.
std::optional<Box> rect_of_object(QPDFObjectHandle o) {
  if (!o.isArray() || o.isIndirect() || o.getArrayNItems() != 4) return std::nullopt;
  Box box{};
  for (int i = 0; i < 4; ++i) {
    auto item = o.getArrayItem(i);
    if (item.isIndirect() || !item.isNumber()) return std::nullopt;
    box[static_cast<std::size_t>(i)] = item.getNumericValue();
  }
  return box;
}

// Looks for the key on the page, then on each ancestor, and takes the nearest one found. The root
// has no /Parent, which reads as a null that is not indirect and so ends the walk.
std::optional<QPDFObjectHandle> inherited_page_attribute(QPDFObjectHandle page, const char* key) {
  auto node = page;
  for (int i = 0; i < kMaxInheritance; ++i) {
    if (!node.isDictionary()) return std::nullopt;
    if (node.hasKey(key)) {
      auto v = node.getKey(key);  // references are followed by libqpdf
      if (v.isNull()) return std::nullopt;
      // A direct value is copied so that the caller does not hold the array that belongs to the
      // page or to an ancestor shared with other pages.
      return v.isIndirect() ? v : v.shallowCopy();
    }
    auto parent = node.getKey("/Parent");
    if (!parent.isIndirect()) return std::nullopt;
    node = parent;
  }
  return std::nullopt;
}

// A resolved box value: an inherited box may be an indirect array.
std::optional<Box> box_value(std::optional<QPDFObjectHandle> o) {
  if (!o) return std::nullopt;
  if (o->isIndirect() && o->isArray()) {
    // The copy is a direct object, which rect_of_object accepts; the four items must still be
    // direct numbers.
    auto copy = o->shallowCopy();
    return rect_of_object(copy);
  }
  return rect_of_object(*o);
}

// The width as a reader sees it: the crop box replaces the media box when it is readable, and a
// quarter turn swaps the sides. A box of 0 0 595 842 with /Rotate 90 is 842 wide. Without a
// readable media box there is no width, even if a crop box exists.
std::optional<double> visible_page_width(QPDFObjectHandle page) {
  auto box = box_value(inherited_page_attribute(page, "/MediaBox"));
  if (!box) return std::nullopt;
  if (auto crop = box_value(inherited_page_attribute(page, "/CropBox"))) box = crop;
  int r = 0;
  if (auto rotate = inherited_page_attribute(page, "/Rotate"); rotate && rotate->isInteger()) {
    // The remainder keeps its sign in C++, so -90 stays -90 here and becomes 270 on the next line.
    long long v = rotate->getIntValue() % 360;
    r = static_cast<int>(v < 0 ? v + 360 : v);
  }
  const auto& b = *box;
  return r % 180 != 0 ? std::abs(b[3] - b[1]) : std::abs(b[2] - b[0]);
}

// Writes a number in the plain decimal form PDF needs, without an exponent, at single precision:
// 612.5 becomes "612.500000" and then "612.5", and 300 loses its zeros and then its point. The
// point stops the trimming before it reaches the zeros of 300 itself. A tiny negative value ends
// as "-0" and is written "0".
std::string real_text(double value) {
  std::string s = fmt::format("{:.6f}", static_cast<double>(static_cast<float>(value)));
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

QPDFObjectHandle scaled_real(double value, double s) { return QPDFObjectHandle::newReal(real_text(value * s)); }

// Changes the array in place; references and items that are not numbers stay as they are, so
// positions in the array do not shift.
void scale_number_array(QPDFObjectHandle array, double s) {
  for (int i = 0; i < array.getArrayNItems(); ++i) {
    auto item = array.getArrayItem(i);
    if (!item.isIndirect() && item.isNumber()) array.setArrayItem(i, scaled_real(item.getNumericValue(), s));
  }
}

// Measures all pages before changing one, because the target is the smallest width among them.
// With widths of 595 and 842 the target is 595 and the second page gets the factor 595 / 842,
// about 0.7067, on both axes, so its proportions stay.
void scale_pages_to_same_width(QPDF& pdf) {
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  std::vector<std::optional<double>> widths;
  for (auto& p : pages) widths.push_back(visible_page_width(p));
  double target = std::numeric_limits<double>::infinity();
  // Widths of one unit or less do not set the target, or a degenerate page would shrink all the
  // others to nearly nothing.
  for (auto& w : widths)
    if (w && *w > 1.0) target = std::min(target, *w);
  // No page had a usable width, so the document is left unchanged.
  if (std::isinf(target)) return;
  std::set<QPDFObjGen> done_pages, done_annots;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto page = pages[i];
    if (!widths[i] || !(*widths[i] > kWidthTolerance * target)) continue;
    // A page object met again must not be scaled a second time.
    if (!done_pages.insert(page.getObjGen()).second) continue;
    const double s = target / *widths[i];
    // Boxes are read first and later written onto the page itself, inherited ones too. Changing
    // them on the parent node would resize the other pages that inherit them.
    std::vector<std::pair<const char*, Box>> boxes;
    for (const char* key : {"/MediaBox", "/CropBox"})
      if (auto b = box_value(inherited_page_attribute(page, key))) boxes.emplace_back(key, *b);
    // These three are not inheritable in PDF, so the page alone is asked.
    for (const char* key : {"/BleedBox", "/TrimBox", "/ArtBox"})
      if (auto b = rect_of_object(page.getKey(key))) boxes.emplace_back(key, *b);
    // The matrix scales about the origin, and the boxes are multiplied by the same factor, so
    // content stays aligned with a box that does not start at 0 0. The newline before Q keeps it
    // apart from the last token of the page's content.
    auto prefix = pdf.newStream(fmt::format("q {:.6f} 0 0 {:.6f} 0 0 cm\n", s, s));
    auto suffix = pdf.newStream("\nQ\n");
    std::vector<QPDFObjectHandle> annots;
    auto annots_value = page.getKey("/Annots");
    if (annots_value.isArray())
      for (auto& a : annots_value.getArrayAsVector())
        if (a.isIndirect()) annots.push_back(a);
    if (!page.isDictionary()) continue;
    for (auto& [key, b] : boxes) {
      auto array = QPDFObjectHandle::newArray();
      for (double v : b) array.appendItem(scaled_real(v, s));
      page.replaceKey(key, array);
    }
    // The old streams are wrapped, not rewritten, so a stream shared with another page still draws
    // there at its own size.
    auto contents = QPDFObjectHandle::newArray();
    contents.appendItem(prefix);
    auto old = page.getKey("/Contents");
    if (old.isIndirect()) contents.appendItem(old);
    else if (old.isArray())
      for (auto& item : old.getArrayAsVector()) contents.appendItem(item);
    contents.appendItem(suffix);
    page.replaceKey("/Contents", contents);
    for (auto& annot : annots) {
      // An annotation listed by two pages is scaled once, by the factor of the first of them.
      if (!done_annots.insert(annot.getObjGen()).second || !annot.isDictionary()) continue;
      // These entries hold page coordinates, which the matrix in the content stream does not
      // reach. Appearance streams need no change, since a viewer fits them into /Rect.
      for (const char* key : {"/Rect", "/QuadPoints", "/Vertices", "/L", "/CL"}) {
        auto v = annot.getKey(key);
        if (v.isArray() && !v.isIndirect()) scale_number_array(v, s);
      }
      // An ink list is one level deeper: an array of strokes, each an array of coordinates.
      auto ink = annot.getKey("/InkList");
      if (ink.isArray() && !ink.isIndirect())
        for (auto& stroke : ink.getArrayAsVector())
          if (stroke.isArray() && !stroke.isIndirect()) scale_number_array(stroke, s);
    }
  }
}

// One qpdf run writing one file per page of `input` (after `pages`, when given) into `folder`,
// each with the encryption arguments `keep`.
QpdfArgs split_args(const QpdfArgs& keep, const PdfPassword& password, const std::filesystem::path& input,
                    const QpdfArgs& pages, const std::filesystem::path& folder) {
  // qpdf numbers its split files from the name p.pdf, as in p-01.pdf, padding with zeros to equal
  // length; rename_split_outputs relies on that to put them in page order.
  QpdfArgs args = qpdf_optimize_args(keep);
  for (auto& a : qpdf_password_arg(password)) args.push_back(a);
  args.push_back({"--split-pages=1"});
  args.push_back({absolute_path_arg(input)});
  args.insert(args.end(), pages.begin(), pages.end());
  args.push_back({absolute_path_arg(folder / "p.pdf")});
  return args;
}

}  // namespace

// The order of the list becomes the order of the output, and repeated pages are kept. Null
// settings, or a missing or null list, mean all pages in file order, unturned; an empty list is an
// error instead, as it would leave no page.
Result<PageEditSettings> parse_page_edit_settings(const nlohmann::json& settings, std::uint64_t page_count) {
  PageEditSettings out;
  const auto all_pages = [&] {
    std::vector<PdfPageEdit> pages;
    for (std::uint64_t i = 0; i < page_count; ++i) pages.push_back({i, 0});
    return pages;
  };
  if (settings.is_null()) {
    out.pages = all_pages();
    return out;
  }
  if (!settings.is_object()) return fail("These settings could not be read.");
  bool same_width = false;
  if (auto it = settings.find("same_width"); it != settings.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail(unreadable("same_width is not true or false"));
    same_width = it->get<bool>();
  }
  if (auto it = settings.find("save_as"); it != settings.end() && !it->is_null()) {
    if (!it->is_string()) return fail(unreadable("save_as is not text"));
    const auto& text = it->get_ref<const std::string&>();
    if (text == "each") out.save_each = true;
    else if (text != "one") return fail(fmt::format("Unknown save setting {}.", utf8_prefix(text, 40)));
  }
  auto it = settings.find("pages");
  if (it == settings.end() || it->is_null()) {
    out.pages = all_pages();
    out.same_width = same_width;
    return out;
  }
  if (!it->is_array()) return fail(unreadable("pages is not a list"));
  if (it->empty()) return fail("Keep at least one page.");
  if (it->size() > kMaxPageEntries) return fail("That is too many pages for one PDF.");
  for (const auto& entry : *it) {
    if (!entry.is_object()) return fail(unreadable("a page is not an object"));
    auto page = entry.find("page");
    if (page == entry.end() || !page->is_number()) return fail(unreadable("a page has no number"));
    std::uint64_t index = 0;
    // The stored type decides, not the value: 2.0 is refused although it is whole. Non-negative
    // integers may be held as signed or unsigned, so both are taken.
    if (page->is_number_unsigned()) index = page->get<std::uint64_t>();
    else if (page->is_number_integer() && page->get<std::int64_t>() >= 0) index = static_cast<std::uint64_t>(page->get<std::int64_t>());
    else return fail(fmt::format("These settings could not be read.\npage {} is not a whole number from 0", page->dump()));
    // The message counts from 1: index 5 in a file of five pages reports page 6.
    if (index >= page_count) return fail(fmt::format("This PDF has no page {}.", index + 1));
    std::int64_t rotate = 0;
    auto r = entry.find("rotate");
    if (r != entry.end() && !r->is_null()) {
      // An unsigned value too large for int64 must fail here. The library also calls unsigned
      // numbers integers, so the next branch excludes them; otherwise such a value would be
      // converted there and change. A negative turn such as -90 passes this step and is refused by
      // the check of angles.
      if (r->is_number_unsigned() && r->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        rotate = static_cast<std::int64_t>(r->get<std::uint64_t>());
      else if (r->is_number_integer() && !r->is_number_unsigned()) rotate = r->get<std::int64_t>();
      else return fail(unreadable("rotate is not a whole number"));
      if (rotate != 0 && rotate != 90 && rotate != 180 && rotate != 270)
        return fail(fmt::format("Pages can only turn by 90, 180 or 270 degrees, not {}.", rotate));
    }
    out.pages.push_back({index, rotate});
  }
  // With a list given, separate files switch same_width off. Without a list both can stay set, and
  // edit_pdf_pages then tests save_each first.
  out.same_width = same_width && !out.save_each;
  return out;
}

// Indices 0, 1, 2, 5, 4 give "1-3,6,5": the first three form a run, while 5 and 4 fall and are
// written one by one. Repeats such as 3, 3 give "4,4", and no indices give an empty text.
std::string format_page_ranges(std::span<const std::uint64_t> indices) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < indices.size()) {
    std::size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
    // A run of two is written as single pages; the second is picked up by the next round.
    if (j - i + 1 >= 3) {
      parts.push_back(fmt::format("{}-{}", indices[i] + 1, indices[j] + 1));
      i = j + 1;
    } else {
      parts.push_back(std::to_string(indices[i] + 1));
      ++i;
    }
  }
  return fmt::format("{}", fmt::join(parts, ","));
}

std::vector<std::uint64_t> rotated_positions(std::span<const PdfPageEdit> pages, std::int64_t angle) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (pages[i].rotate == angle) out.push_back(i);
  return out;
}

// The turns name places in the output, because qpdf applies them after choosing the pages. Entries
// for page 4 turned by 90, page 0 unturned and page 2 turned by 90 give the range "5,1,3" and
// "--rotate=+90:1,3".
QpdfArgs qpdf_page_args(std::span<const PdfPageEdit> pages) {
  std::vector<std::uint64_t> order;
  for (const auto& p : pages) order.push_back(p.page);
  // The dot stands for the main input file, so its path need not be repeated.
  QpdfArgs args = {{"--pages"}, {"."}, {format_page_ranges(order)}, {"--"}};
  for (std::int64_t angle : {90, 180, 270}) {
    auto positions = rotated_positions(pages, angle);
    // The plus sign adds the turn to the rotation a page already has instead of replacing it.
    if (!positions.empty()) args.push_back({fmt::format("--rotate=+{}:{}", angle, format_page_ranges(positions))});
  }
  return args;
}

Status rename_split_outputs(const std::filesystem::path& folder, const std::string& stem, std::uint64_t expected) {
  std::error_code ec;
  std::vector<std::filesystem::path> paths;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail("Could not save here.\n" + os_error_text(ec.value()));
  // All names are gathered before the first rename, since renaming during the listing could show a
  // file twice or skip it. If reading stops early, a short list fails the count below.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  if (paths.size() != expected)
    return fail(fmt::format("The pages could not be split.\nqpdf wrote {} files for {} pages", paths.size(), expected));
  for (std::size_t n = 0; n < paths.size(); ++n) {
    auto target = folder / page_file_name(stem, static_cast<std::uint32_t>(n + 1), static_cast<std::uint32_t>(expected), "pdf");
    if (paths[n] == target) continue;
    if (::rename(paths[n].c_str(), target.c_str()) != 0) return fail("Could not save here.\n" + last_os_error_text());
  }
  return {};
}

// No password is passed, so the input must open without one. libqpdf reports failures by throwing;
// the two try blocks tell a file that cannot be read from one that cannot be scaled or saved.
Status scale_pdf_pages_to_same_width(const std::filesystem::path& input, const std::filesystem::path& output) {
  QPDF pdf;
  try {
    pdf.setSuppressWarnings(true);
    pdf.processFile(input.c_str());
  } catch (const std::exception& e) {
    return fail(fmt::format("This PDF could not be read.\nqpdf: {}", e.what()));
  }
  try {
    scale_pages_to_same_width(pdf);
    QPDFWriter writer(pdf, output.c_str());
    writer.write();
  } catch (const std::exception& e) {
    return fail(fmt::format("Could not save the PDF.\nqpdf: {}", e.what()));
  }
  return {};
}

ConverterResult edit_pdf_pages(const std::filesystem::path& input, const PdfPassword& password,
                               const nlohmann::json& settings, const JobContext& job) {
  // qpdf reads the pages from the file pdfium counted them in: a tree it would refuse or read
  // otherwise (a loop, a node listed twice, a top that is itself the page) comes as a flat copy.
  auto counted = count_pdf_pages_to_read(input, password);
  if (!counted) return counted.take_error();
  if (counted->count <= 0) return fail("This PDF has no pages.");
  // The path may belong to a temporary flat copy that is deleted with its last owner, so counted
  // has to live until the qpdf runs are over.
  const std::filesystem::path& pages_from = counted->file->path;
  auto edit = parse_page_edit_settings(settings, static_cast<std::uint64_t>(std::max(counted->count, 0)));
  if (!edit) return edit.take_error();
  auto probe = probe_pdf_encryption(input, password, job);
  if (!probe) return probe.take_error();
  auto keep = keep_pdf_encryption(*probe, input, job);
  if (!keep) return keep.take_error();
  const std::string suffix(tool_suffix("Pages"));

  // A single page takes the road below and becomes a plain file instead of a folder.
  if (edit->save_each && edit->pages.size() >= 2) {
    const std::string stem = stem_of(input);
    auto folder = make_temp_output_folder(input, job);
    if (!folder) return folder.take_error();
    QpdfArgs args = split_args(*keep, password, pages_from, qpdf_page_args(edit->pages), *folder);
    job.report(0.05f);
    Status done = run_qpdf(args, job);
    // A cancellation noticed after a successful run is turned into a failure, so that the folder
    // is removed below.
    if (done) done = is_cancelled(job) ? Status(fail(kCancelledText)) : rename_split_outputs(*folder, stem, edit->pages.size());
    if (!done) {
      remove_folder_quietly(*folder);
      return done.take_error();
    }
    job.report(1.0f);
    return place_output_folder(*folder, input, stem, suffix, job);
  }

  auto out = make_temp_output_path(input, "pdf", job);
  if (!out) return out.take_error();
  auto reordered = make_temp_path("pdf");
  if (!reordered) return reordered.take_error();
  auto scaled = make_temp_path("pdf");
  if (!scaled) return scaled.take_error();
  // The steps run inside a lambda so that each early return still reaches the removal of the
  // temporary files.
  Status done = [&]() -> Status {
    // For one width, the first run writes without the kept encryption arguments, because the
    // scaling step opens its file without a password; the last rewrite applies them. Scaling after
    // this run also means that dropped pages do not set the target width and that the new turns
    // count in it.
    QpdfArgs args = qpdf_optimize_args(edit->same_width ? QpdfArgs{} : *keep);
    for (auto& a : qpdf_password_arg(password)) args.push_back(a);
    args.push_back({absolute_path_arg(pages_from)});
    for (auto& a : qpdf_page_args(edit->pages)) args.push_back(a);
    args.push_back({absolute_path_arg(edit->same_width ? *reordered : *out)});
    job.report(0.1f);
    if (auto r = run_qpdf(args, job); !r) return r;
    if (!edit->same_width) return {};
    // The scaling step is not given the job and cannot be stopped midway, so cancellation is
    // checked before it starts.
    if (is_cancelled(job)) return fail(kCancelledText);
    if (auto r = scale_pdf_pages_to_same_width(*reordered, *scaled); !r) return r;
    job.report(0.7f);
    return rewrite_pdf_with_qpdf(*scaled, *out, *keep, job);
  }();
  // Neither file is needed after the last step, whether it succeeded or not; the output itself is
  // removed only on failure.
  remove_file_quietly(*reordered);
  remove_file_quietly(*scaled);
  if (!done) {
    remove_file_quietly(*out);
    return done.take_error();
  }
  job.report(1.0f);
  return place_output_file(*out, input, suffix, "pdf", job);
}

// Takes the same road as saving each page in edit_pdf_pages, but with an empty page selection,
// which makes qpdf split all pages in file order. The number of files written must match the count
// taken here, or the whole folder is dropped.
ConverterResult split_pdf_pages(const std::filesystem::path& input, const PdfPassword& password,
                                const JobContext& job) {
  auto counted = count_pdf_pages_to_read(input, password);
  if (!counted) return counted.take_error();
  const int count = counted->count;
  if (count <= 0) return fail("This PDF has no pages.");
  if (count < 2) return fail("This PDF has only one page.");
  auto probe = probe_pdf_encryption(input, password, job);
  if (!probe) return probe.take_error();
  auto keep = keep_pdf_encryption(*probe, input, job);
  if (!keep) return keep.take_error();
  const std::string stem = stem_of(input);
  auto folder = make_temp_output_folder(input, job);
  if (!folder) return folder.take_error();
  QpdfArgs args = split_args(*keep, password, counted->file->path, {}, *folder);
  job.report(0.05f);
  Status done = run_qpdf(args, job);
  if (done) done = rename_split_outputs(*folder, stem, static_cast<std::uint64_t>(count));
  if (!done) {
    remove_folder_quietly(*folder);
    return done.take_error();
  }
  job.report(1.0f);
  return place_output_folder(*folder, input, stem, tool_suffix("Split pages"), job);
}

}  // namespace quorla
