#include "pdf/qpdf_pages.h"

#include <map>
#include <set>

#include "core/budgets.h"

namespace quorla {
namespace {

using Id = QPDFObjGen;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Each node's count is kept, so a tree whose nodes list each other many times over costs its
// objects, not its paths; nodes past kPdfPageTreeDepth count nothing.
class PageTreeWalk {
 public:
  std::uint64_t count(QPDFObjectHandle node, int depth) {
    auto kids = node.getKey("/Kids");
    if (!kids.isArray()) return 0;
    std::uint64_t total = 0;
    const int n = kids.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      auto kid = kids.getArrayItem(i);
      if (!(kid.isDictionary() && kid.hasKey("/Kids"))) {
        total = add(total, 1);
        if (kid.isDictionary() && (!kid.isIndirect() || seen_pages_.insert(kid.getObjGen()).second))
          pages.push_back(kid);
        continue;
      }
      if (depth + 1 >= kPdfPageTreeDepth) continue;
      if (!kid.isIndirect()) {
        total = add(total, count(kid, depth + 1));
        continue;
      }
      const Id id = kid.getObjGen();
      if (open.count(id)) continue;  // a loop
      auto known = counts_.find(id);
      if (known == counts_.end()) {
        open.insert(id);
        const std::uint64_t c = count(kid, depth + 1);
        open.erase(id);
        known = counts_.emplace(id, c).first;
      }
      total = add(total, known->second);
    }
    return total;
  }

  std::vector<QPDFObjectHandle> pages;
  std::set<Id> open;

 private:
  std::map<Id, std::uint64_t> counts_;
  std::set<Id> seen_pages_;
};

}  // namespace

Result<PdfPageTree> read_pdf_page_tree(QPDF& pdf) {
  auto node = pdf.getTrailer().getKey("/Root").getKey("/Pages");
  std::set<Id> climbed;
  while (node.isDictionary() && node.hasKey("/Parent")) {
    if (node.isIndirect() && !climbed.insert(node.getObjGen()).second) break;
    auto parent = node.getKey("/Parent");
    if (!parent.isDictionary()) break;
    node = parent;
  }
  if (!node.isDictionary() || !node.getKey("/Kids").isArray()) return fail("its page tree has no /Kids array");
  PageTreeWalk walk;
  if (node.isIndirect()) walk.open.insert(node.getObjGen());
  PdfPageTree tree;
  tree.count = walk.count(node, 0);
  tree.pages = std::move(walk.pages);
  return tree;
}

}  // namespace quorla
