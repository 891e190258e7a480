/*
 * Joins several PDFs into one, carrying over their bookmarks and a common set of encryption
 * permissions. Each input is first opened with pdfium for its page count, its readable file and
 * its outline, then closed; qpdf afterwards joins the pages. If there are no bookmarks and no
 * password starts with a dash, qpdf writes the final file directly. Otherwise it writes an
 * unencrypted scratch file, libqpdf adds the outline if there is one, and a last rewrite applies
 * the encryption. Sources, inputs and passwords are matched by index, and page offsets depend on
 * that order.
 */
#include "pdf/merge.h"

#include <algorithm>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/path_text.h"
#include "core/menu_order.h"
#include "core/output.h"
#include "pdf/helpers.h"
#include "pdf/lib.h"
#include "pdf/qpdf.h"
#include "pdf/strings.h"

namespace quorla {
namespace {

constexpr std::size_t kMaxInputs = 500;
// Depth starts at 0 and children are read only below this value, so at most 17 levels of an
// input's outline are kept.
constexpr std::uint32_t kMaxOutlineDepth = 16;
// The budget applies to each input separately, not to the merged outline.
constexpr std::uint64_t kMaxBookmarks = 20000;

// What is kept of one input after its pdfium document is closed; entry i belongs to input i.
struct MergeSource {
  std::int64_t page_count = 0;
  // The file its pages are read from (the input, or the flat copy of its page tree pdfium read).
  std::shared_ptr<const PdfFileToRead> file;
  std::vector<OutlineNode> outline;
  bool encrypted = true;  // pdfium's word; qpdf is asked only about encrypted inputs
};

// UTF-16LE with trailing NULs removed; empty when it is not valid UTF-16.
std::string bookmark_title(pdfium::Bookmark bookmark) {
  const auto& a = pdfium::api();
  // The first call, without a buffer, only asks for the size in bytes; the second fills a buffer
  // of that size. A title above 1 MiB is treated as empty.
  unsigned long size = pdfium::call(a.BookmarkGetTitle, bookmark, static_cast<void*>(nullptr), 0ul);
  if (size == 0 || size > (1u << 20)) return {};
  std::string bytes(size, '\0');
  pdfium::call(a.BookmarkGetTitle, bookmark, static_cast<void*>(bytes.data()), size);
  if (bytes.size() % 2 != 0) return {};
  auto units = utf16_units_le(bytes);
  while (!units.empty() && units.back() == 0) units.pop_back();
  // A high surrogate must be followed by a low one: D83D DE00 passes and both units are stepped
  // over, while either half alone empties the whole title.
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto u = units[i];
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return {};
      ++i;
    } else if (u >= 0xDC00 && u < 0xE000) {
      return {};
    }
  }
  return utf16_to_string_lossy(units);
}

// Walks siblings in a loop and children by recursion. `remaining` is shared by reference across
// all levels, so sibling or child links that lead back to an earlier bookmark end when the budget
// runs out; what was read until then is kept.
std::vector<OutlineNode> read_pdf_outline(pdfium::Document doc, pdfium::Bookmark first, std::uint32_t depth,
                                          std::uint64_t& remaining) {
  const auto& a = pdfium::api();
  std::vector<OutlineNode> out;
  for (auto b = first; b; b = pdfium::call(a.BookmarkGetNextSibling, doc, b)) {
    if (remaining == 0) break;
    --remaining;
    OutlineNode node;
    int index = -1;
    if (auto dest = pdfium::call(a.BookmarkGetDest, doc, b)) index = pdfium::call(a.DestGetDestPageIndex, doc, dest);
    // A bookmark can name its target directly or through a GoTo action. The action is tried only
    // when the direct destination gave no page, and -1 after both means the entry keeps its title
    // but has no page.
    if (index == -1) {
      if (auto action = pdfium::call(a.BookmarkGetAction, b);
          action && pdfium::call(a.ActionGetType, action) == pdfium::kActionGoTo)
        if (auto dest = pdfium::call(a.ActionGetDest, doc, action)) index = pdfium::call(a.DestGetDestPageIndex, doc, dest);
    }
    node.has_page = index != -1;
    node.page_index = index;
    if (depth < kMaxOutlineDepth)
      if (auto child = pdfium::call(a.BookmarkGetFirstChild, doc, b))
        node.children = read_pdf_outline(doc, child, depth + 1, remaining);
    node.title = bookmark_title(b);
    out.push_back(std::move(node));
  }
  return out;
}

// What a parent needs from the level below it: the two ends of the sibling chain for /First and
// /Last, and the number of entries that show when the parent is open.
struct WrittenItems {
  std::optional<QPDFObjectHandle> first, last;
  std::uint64_t visible = 0;
};

// Writes one level of the outline and recurses for the children. Only the top call passes `open`
// as true, so the entries for the input files start unfolded and everything beneath them folded.
WrittenItems write_outline_items(QPDF& pdf, const std::vector<OutlineNode>& nodes, QPDFObjectHandle parent,
                                 const std::vector<QPDFObjectHandle>& page_ids, bool open) {
  WrittenItems result;
  if (nodes.empty()) return result;
  std::vector<QPDFObjectHandle> items;
  // All items of the level are created before they are filled in, because /Next has to refer to an
  // item that comes later in the loop.
  for (std::size_t k = 0; k < nodes.size(); ++k) items.push_back(pdf.makeIndirectObject(QPDFObjectHandle::newDictionary()));
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const auto& node = nodes[k];
    auto item = items[k];
    const std::string title = encode_pdf_text(node.title);
    item.replaceKey("/Title", QPDFObjectHandle::newString(title));
    item.replaceKey("/Parent", parent);
    if (k > 0) item.replaceKey("/Prev", items[k - 1]);
    if (k + 1 < nodes.size()) item.replaceKey("/Next", items[k + 1]);
    // The index is checked against the merged file's real page list, so an entry whose page is not
    // there is written without /Dest instead of reading past the vector.
    if (node.has_page && node.page_index >= 0 && static_cast<std::size_t>(node.page_index) < page_ids.size()) {
      auto dest = QPDFObjectHandle::newArray();
      dest.appendItem(page_ids[static_cast<std::size_t>(node.page_index)]);
      dest.appendItem(QPDFObjectHandle::newName("/Fit"));
      item.replaceKey("/Dest", dest);
    }
    auto children = write_outline_items(pdf, node.children, item, page_ids, false);
    if (children.first && children.last) {
      item.replaceKey("/First", *children.first);
      item.replaceKey("/Last", *children.last);
      // A positive /Count marks an open entry and a negative one a closed entry. Take a file with
      // three bookmarks, one of which has two children: that bookmark gets -2, the file's entry
      // gets 3, and the root gets 4, the entry itself included.
      const auto j = static_cast<long long>(children.visible);
      item.replaceKey("/Count", QPDFObjectHandle::newInteger(open ? j : -j));
    }
    result.visible += open ? children.visible + 1 : 1;
  }
  result.first = items.front();
  result.last = items.back();
  return result;
}

// Fills `out` by one of three routes: a single qpdf run, a merge followed by an encrypting
// rewrite, or a merge, an outline pass and that rewrite. The caller owns and removes the scratch
// files.
Status merge_with_qpdf(bool has_outline, const QpdfArgs& encryption, const std::vector<std::filesystem::path>& inputs,
                       const std::vector<PdfPassword>& passwords, const std::filesystem::path& merge_scratch,
                       const std::filesystem::path& out, const std::filesystem::path& outline_scratch,
                       const std::vector<MergeSource>& sources, const ProgressSink& sink) {
  // A password qpdf would read as an option is applied by the rewrite (with libqpdf): merge first.
  const bool dash = std::any_of(encryption.begin(), encryption.end(), [](const QpdfArg& a) {
    return a.encrypt && (a.encrypt->user.starts_with("-") || a.encrypt->owner.starts_with("-"));
  });
  const bool two_pass = has_outline || dash;
  // With two passes the first result stays unencrypted, so libqpdf can open it below without a
  // password; the encryption arguments then go to the final rewrite.
  QpdfArgs args = qpdf_optimize_args(two_pass ? QpdfArgs{} : encryption);
  args.push_back({"--empty"});
  args.push_back({"--pages"});
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The file pdfium actually read is preferred to the input, which keeps the page count used for
    // the offsets in step with the pages merged here. Its password must follow it directly, and
    // 1-z takes all its pages in order.
    args.push_back({absolute_path_arg(i < sources.size() && sources[i].file ? sources[i].file->path : inputs[i])});
    for (auto& a : qpdf_password_arg(i < passwords.size() ? passwords[i] : std::nullopt)) args.push_back(a);
    args.push_back({"1-z"});
  }
  args.push_back({"--"});
  args.push_back({absolute_path_arg(two_pass ? merge_scratch : out)});
  if (auto r = run_qpdf(args, sink); !r) return r;
  sink.report(0.75f);
  if (!two_pass) return {};
  if (!has_outline) return rewrite_pdf_with_qpdf(merge_scratch, out, encryption, sink);

  QPDF pdf;
  try {
    pdf.setSuppressWarnings(true);
    pdf.processFile(merge_scratch.c_str());
  } catch (const std::exception& e) {
    return fail(fmt::format("This PDF could not be read.\nqpdf: {}", e.what()));
  }
  try {
    const auto stems = input_file_stems(inputs);
    std::vector<QPDFObjectHandle> page_ids = pdf.getAllPages();
    std::vector<OutlineNode> top;
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // Each input's entry points at its own first page in the merged file. With inputs of 3 and 5
      // pages, the second entry gets index 3, and a bookmark on that input's page index 1 moves to
      // 4.
      OutlineNode entry{true, offset, stems[i], {}};
      for (const auto& node : sources[i].outline) entry.children.push_back(shift_outline_node(node, offset, sources[i].page_count));
      top.push_back(std::move(entry));
      offset += sources[i].page_count;
    }
    auto root = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    root.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    auto written = write_outline_items(pdf, top, root, page_ids, true);
    if (written.first && written.last) {
      root.replaceKey("/First", *written.first);
      root.replaceKey("/Last", *written.last);
      root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(written.visible)));
    }
    auto catalog = pdf.getRoot();
    if (catalog.isDictionary()) catalog.replaceKey("/Outlines", root);
    // The writer needs a second scratch file because libqpdf still reads objects from
    // merge_scratch while it writes.
    QPDFWriter writer(pdf, outline_scratch.c_str());
    writer.write();
  } catch (const std::exception& e) {
    return fail(fmt::format("Could not save the PDF.\nqpdf: {}", e.what()));
  }
  return rewrite_pdf_with_qpdf(outline_scratch, out, encryption, sink);
}

}  // namespace

// The page is compared with file_pages before the shift, so a stray index cannot land in the next
// input's pages. A missing page of -1 also gets the offset added and can look valid (-1 + 3 = 2),
// so has_page must be tested before page_index is used.
OutlineNode shift_outline_node(const OutlineNode& node, std::int64_t offset, std::int64_t file_pages) {
  OutlineNode out;
  out.has_page = node.has_page && node.page_index < file_pages;
  out.page_index = node.page_index + offset;
  out.title = node.title;
  for (const auto& child : node.children) out.children.push_back(shift_outline_node(child, offset, file_pages));
  return out;
}

// Only the first line is changed; the detail after the newline is kept. A line that does not start
// with "This PDF" gets the name in front, as in "b.pdf: Some failure", and the result has a
// newline even when there is no detail.
std::string merge_open_failure(const std::string& message, const std::filesystem::path& input) {
  const auto nl = message.find('\n');
  std::string line = message.substr(0, nl);
  const std::string rest = nl == std::string::npos ? std::string() : message.substr(nl + 1);
  const auto file = input.filename();
  const std::string name = file.empty() ? std::string() : lossy_utf8(file.native());
  if (line.starts_with("This PDF")) line = name + line.substr(8);
  else line = fmt::format("{}: {}", name, line);
  return line + "\n" + rest;
}

ConverterResult merge_pdfs(const std::vector<std::filesystem::path>& inputs, const std::vector<PdfPassword>& passwords,
                           const JobContext& job) {
  if (inputs.size() < 2) return fail("Merge needs at least two PDFs.");
  if (inputs.size() > kMaxInputs) return fail("Merge up to 500 PDFs at a time.");
  // A password list shorter than the inputs means no password for the rest.
  auto password_of = [&](std::size_t i) { return i < passwords.size() ? passwords[i] : PdfPassword{}; };
  std::vector<MergeSource> sources;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (is_cancelled(job)) return fail(kCancelledText);
    auto doc = open_pdfium_document(inputs[i], password_of(i));
    if (!doc) return fail(merge_open_failure(doc.error(), inputs[i]));
    MergeSource source;
    source.page_count = doc->page_count();
    source.file = doc->file_to_read();
    const auto& a = pdfium::api();
    // pdfium reports revision -1 for a document without a security handler, which spares that
    // input the qpdf probe later.
    source.encrypted = pdfium::call(a.GetSecurityHandlerRevision, doc->handle()) != -1;
    if (auto first = pdfium::call(a.BookmarkGetFirstChild, doc->handle(), static_cast<pdfium::Bookmark>(nullptr))) {
      std::uint64_t remaining = kMaxBookmarks;
      source.outline = read_pdf_outline(doc->handle(), first, 0, remaining);
    }
    doc->close();
    sources.push_back(std::move(source));
    job.report(0.2f * static_cast<float>(i + 1) / static_cast<float>(inputs.size()));
  }
  auto out = make_temp_output_path(inputs.front(), "pdf", job);
  if (!out) return out.take_error();
  auto merge_scratch = make_temp_path("pdf");
  if (!merge_scratch) return merge_scratch.take_error();
  auto outline_scratch = make_temp_path("pdf");
  if (!outline_scratch) return outline_scratch.take_error();
  const bool has_outline =
      std::any_of(sources.begin(), sources.end(), [](const MergeSource& s) { return !s.outline.empty(); });

  // The work runs inside a lambda so that each early return in it still reaches the removal of the
  // scratch files below.
  Status done = [&]() -> Status {
    std::optional<PdfEncryption> kept;
    std::filesystem::path kept_input;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (!sources[i].encrypted) continue;  // an unencrypted input is passed over: no qpdf run for it
      auto probe = probe_pdf_encryption(inputs[i], password_of(i), job);
      if (!probe) return probe.take_error();
      if (!*probe) continue;
      // The first encrypted input supplies the starting permissions and later the passwords; the
      // ones after it can only take permissions away.
      if (!kept) {
        kept = **probe;
        kept_input = inputs[i];
        continue;
      }
      // A permission survives only if each encrypted input grants it: if one allows printing and
      // copying and another only printing, the merged file allows only printing. Unencrypted
      // inputs have no say.
      auto& p = kept->permissions;
      const auto& q = (*probe)->permissions;
      p.print_high &= q.print_high;
      p.print_low &= q.print_low;
      p.extract_any &= q.extract_any;
      p.extract_accessibility &= q.extract_accessibility;
      p.modify_assembly &= q.modify_assembly;
      p.modify_annotations &= q.modify_annotations;
      p.modify_forms &= q.modify_forms;
      p.modify_other &= q.modify_other;
    }
    QpdfArgs encryption;
    if (kept) {
      auto passwords_chosen = choose_encrypt_passwords(*kept, kept_input, job);
      if (!passwords_chosen) return passwords_chosen.take_error();
      auto args = qpdf_encrypt_args(passwords_chosen->first, passwords_chosen->second, kept->permissions);
      if (!args) return args.take_error();
      encryption = std::move(*args);
    }
    return merge_with_qpdf(has_outline, encryption, inputs, passwords, *merge_scratch, *out, *outline_scratch, sources,
                           job);
  }();
  remove_file_quietly(*merge_scratch);
  remove_file_quietly(*outline_scratch);
  // The temporary output may be partly written by now, so a failure removes it before the error is
  // returned.
  if (!done) {
    remove_file_quietly(*out);
    return done.take_error();
  }
  job.report(1.0f);
  return place_output_file(*out, inputs.front(), tool_suffix("Merge"), "pdf", job);
}

}  // namespace quorla
