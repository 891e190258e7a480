// The pages of a PDF's page tree, read with libqpdf without changing the tree: the one reading of
// the tree that every PDF road takes. Compress counts its source and checks its copy by it, and a
// file whose tree pdfium or the qpdf program would read otherwise (a loop, a node or page listed
// twice, nodes deeper than pdfium follows, counts that do not hold, a root that is itself the page)
// is handed to them as a copy whose tree lists these same pages flat (pdf/pdfium.h opens it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/result.h"

namespace quorla {

struct PdfPageTree {
  // Pages as listed: a page listed twice counts twice. Saturates at the largest 64-bit value.
  std::uint64_t count = 0;
  std::vector<QPDFObjectHandle> pages;  // each page dictionary once, in tree order
  // The pages by number, as a reader that follows the tree takes them: a page listed twice is there
  // twice. As many as count, unless a node listed again holds more than kPdfPagesListedAgain.
  std::vector<QPDFObjectHandle> order;
  // Whether pdfium and the qpdf program, following the tree themselves, read `order` from it: every
  // node and page reached once, no node deeper than pdfium goes, the top's /Count holding the pages
  // under it, every kid a dictionary, the catalog naming the top of the tree.
  bool as_listed = true;
  // The kids looked at: the work of the walk, in proportion to the tree's objects.
  std::uint64_t steps = 0;
};

// The tree under the catalog's /Pages, followed up its /Parent entries as qpdf does for a catalog
// that names a page. A kid holding /Kids is a node, any other kid a page (qpdf's rule; a page
// written as a stream is read by its dictionary); a node that leads back to one of the nodes above
// it is a loop and is passed over, a node listed twice counts each time. A top of the tree without a /Kids array is itself the one page, as pdfium and poppler
// draw it. Fails with the second line of the message: "it has no page tree" when /Pages is no
// dictionary, "its page tree has more than N entries" past kPdfPageTreeSteps. libqpdf's own page
// list refuses a loop or a repeated node, and makes a repeated page into a copy, changing the file.
Result<PdfPageTree> read_pdf_page_tree(QPDF& pdf);

// Writes the document `pdf` (whose tree `tree` was read from it) to `output` with its page tree
// replaced by one node listing `tree.order`, each page holding what it inherited from the nodes
// above it; every other object as it was, its encryption kept (the same password opens the copy).
// Changes `pdf` in memory: its pages stay the same objects. "could not write ...: {why}" on failure.
Status write_pdf_with_flat_page_tree(QPDF& pdf, const PdfPageTree& tree, const std::filesystem::path& output);

}  // namespace quorla
