// The pages of a PDF's page tree as qpdf counts them, read with libqpdf without changing the tree:
// the one count Compress takes of a source and checks its copy against.
#pragma once

#include <cstdint>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/result.h"

namespace quorla {

struct PdfPageTree {
  // Pages as listed: a page listed twice counts twice. Saturates at the largest 64-bit value.
  std::uint64_t count = 0;
  std::vector<QPDFObjectHandle> pages;  // each page dictionary once, in tree order
};

// The tree under the catalog's /Pages, followed up its /Parent entries as qpdf does for a catalog
// that names a page. A kid holding /Kids is a node, any other kid a page (qpdf's rule); a node that
// leads back to one of its ancestors is a loop and is passed over, a node listed twice counts each
// time. "its page tree has no /Kids array" when the root is no node. libqpdf's own page list
// refuses a loop or a repeated node, and makes a repeated page into a copy, changing the file.
Result<PdfPageTree> read_pdf_page_tree(QPDF& pdf);

}  // namespace quorla
