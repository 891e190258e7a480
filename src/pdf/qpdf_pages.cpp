#include "pdf/qpdf_pages.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <qpdf/QPDFWriter.hh>

#include "core/budgets.h"

namespace quorla {
namespace {

using Id = QPDFObjGen;

// pdfium finds no page under more nodes than this, counting the top of the tree (measured: a chain
// of 1,024 nodes above a page draws, one of 1,025 answers no page at all).
constexpr std::size_t kPdfiumNodeLevels = 1024;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// A kid written as a stream is a page, read by its dictionary: qpdf counts it, pdfium and poppler draw it.
QPDFObjectHandle dictionary_of(QPDFObjectHandle page) { return page.isStream() ? page.getDict() : page; }

// Each node's count is kept, so a tree whose nodes list each other many times over costs its
// objects, not its paths: a node met again adds what it counted, and its pages are listed again
// (for `order`) only as far as the budget goes. The walk keeps its own stack, so a chain of nested
// nodes costs memory in proportion to its objects, not the thread's stack.
class PageTreeWalk {
 public:
  explicit PageTreeWalk(PdfPageTree& tree) : tree_(tree) {}

  // False when the walk ran past its budget.
  bool walk(QPDFObjectHandle top) {
    std::vector<Frame> stack;
    stack.push_back(frame(top));
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.size) {
        Frame done = std::move(stack.back());
        stack.pop_back();
        finish(done, stack.empty());
        if (!stack.empty()) stack.back().total = add(stack.back().total, done.total);
        else tree_.count = done.total;
        continue;
      }
      QPDFObjectHandle kid = f.kids.getArrayItem(f.next++);
      if (++tree_.steps > kPdfPageTreeSteps) return false;
      if (!kid.isDictionary() && !kid.isStream()) {
        tree_.as_listed = false;  // qpdf drops it; pdfium may count it as a page
        continue;
      }
      if (kid.isStream() || !kid.hasKey("/Kids")) {
        f.total = add(f.total, 1);
        page(kid);
        continue;
      }
      if (stack.size() >= kPdfiumNodeLevels) tree_.as_listed = false;
      if (!kid.isIndirect()) {  // written into its parent: it cannot be reached again
        stack.push_back(frame(kid));
        continue;
      }
      const Id id = kid.getObjGen();
      if (open_.count(id)) {  // a loop
        tree_.as_listed = false;
        continue;
      }
      if (auto known = counts_.find(id); known != counts_.end()) {
        tree_.as_listed = false;
        f.total = add(f.total, known->second);
        list_again(kid, known->second);
        continue;
      }
      stack.push_back(frame(kid));
    }
    return true;
  }

 private:
  struct Frame {
    QPDFObjectHandle node;
    QPDFObjectHandle kids;
    int size = 0;
    int next = 0;
    std::uint64_t total = 0;
  };

  Frame frame(QPDFObjectHandle node) {
    if (node.isIndirect()) open_.insert(node.getObjGen());
    Frame f{node, node.getKey("/Kids"), 0, 0, 0};
    f.size = f.kids.isArray() ? f.kids.getArrayNItems() : 0;
    return f;
  }

  // pdfium takes the top's /Count for the number of pages, and the qpdf program refuses a tree whose
  // top counts otherwise than it holds; both find their way past a node below that miscounts.
  void finish(Frame& f, bool top) {
    if (top) {
      auto declared = f.node.getKey("/Count");
      if (!declared.isInteger() || declared.getIntValue() < 0 ||
          static_cast<std::uint64_t>(declared.getIntValue()) != f.total)
        tree_.as_listed = false;
    }
    if (f.node.isIndirect()) {
      open_.erase(f.node.getObjGen());
      counts_.emplace(f.node.getObjGen(), f.total);
    }
  }

  void page(QPDFObjectHandle kid) {
    if (!kid.isIndirect() || seen_pages_.insert(kid.getObjGen()).second) tree_.pages.push_back(kid);
    else tree_.as_listed = false;
    tree_.order.push_back(kid);
  }

  // The pages under a node met before, appended to `order` again, never more than it counted
  // (`counted`) nor past kPdfPagesListedAgain in all, within the walk's budget of steps: nodes known
  // to hold no page are passed over, and loops are cut, to the nodes of this listing and to those
  // the walk is in.
  void list_again(QPDFObjectHandle node, std::uint64_t counted) {
    const std::uint64_t room = kPdfPagesListedAgain - std::min(listed_again_, kPdfPagesListedAgain);
    const std::size_t start = tree_.order.size();
    const std::size_t most = start + static_cast<std::size_t>(std::min(counted, room));
    struct Listing {
      QPDFObjectHandle kids;
      int size = 0;
      int next = 0;
    };
    std::set<Id> path{node.getObjGen()};
    std::vector<std::pair<Listing, Id>> stack;
    auto push = [&](QPDFObjectHandle n) {
      auto kids = n.getKey("/Kids");
      stack.push_back({{kids, kids.isArray() ? kids.getArrayNItems() : 0, 0}, n.isIndirect() ? n.getObjGen() : Id()});
    };
    push(node);
    struct Tally {
      std::uint64_t& listed;
      const std::vector<QPDFObjectHandle>& order;
      std::size_t start;
      ~Tally() { listed += order.size() - start; }
    } tally{listed_again_, tree_.order, start};
    while (!stack.empty() && tree_.order.size() < most) {
      auto& [l, id] = stack.back();
      if (l.next == l.size) {
        path.erase(id);
        stack.pop_back();
        continue;
      }
      QPDFObjectHandle kid = l.kids.getArrayItem(l.next++);
      if (++listing_steps_ > kPdfPageTreeSteps) return;
      if (!kid.isDictionary() && !kid.isStream()) continue;
      if (kid.isStream() || !kid.hasKey("/Kids")) {
        tree_.order.push_back(kid);
        continue;
      }
      if (kid.isIndirect()) {
        const Id kid_id = kid.getObjGen();
        if (path.count(kid_id) || open_.count(kid_id)) continue;  // a loop, here or to a node the walk is in
        if (auto known = counts_.find(kid_id); known != counts_.end() && known->second == 0) continue;
        path.insert(kid_id);
      }
      push(kid);
    }
  }

  PdfPageTree& tree_;
  std::set<Id> open_;
  std::map<Id, std::uint64_t> counts_;
  std::set<Id> seen_pages_;
  std::uint64_t listing_steps_ = 0;
  std::uint64_t listed_again_ = 0;
};

// ---- the flat copy -----------------------------------------------------------------------------

constexpr std::array<const char*, 4> kInherited = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};
using Inherited = std::array<QPDFObjectHandle, kInherited.size()>;

// What a page takes from the nodes above it, up its /Parent entries as pdfium reads them; each node's
// answer is kept, so a deep chain above many pages is climbed once.
class Inheritance {
 public:
  Inherited of_page(QPDFObjectHandle page) {
    page = dictionary_of(page);
    Inherited got = from_parent(page.getKey("/Parent"));
    for (std::size_t k = 0; k < kInherited.size(); ++k)
      if (page.hasKey(kInherited[k]) && !page.getKey(kInherited[k]).isNull()) got[k] = QPDFObjectHandle();
    return got;
  }

 private:
  Inherited from_parent(QPDFObjectHandle node) {
    // Climb to the first node whose answer is known (or the top), then fill in the answers on the way down.
    std::vector<QPDFObjectHandle> chain;
    std::set<Id> climbed;
    Inherited above{};
    while (node.isDictionary() && node.isIndirect()) {
      const Id id = node.getObjGen();
      if (auto known = known_.find(id); known != known_.end()) {
        above = known->second;
        break;
      }
      if (!climbed.insert(id).second) break;
      chain.push_back(node);
      node = node.getKey("/Parent");
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      for (std::size_t k = 0; k < kInherited.size(); ++k) {
        auto value = it->getKey(kInherited[k]);
        if (!value.isNull()) above[k] = value;
      }
      known_[it->getObjGen()] = above;
    }
    return above;
  }

  std::map<Id, Inherited> known_;
};

}  // namespace

Result<PdfPageTree> read_pdf_page_tree(QPDF& pdf) {
  const auto named = pdf.getTrailer().getKey("/Root").getKey("/Pages");
  auto node = named;
  std::set<Id> climbed;
  while (node.isDictionary() && node.hasKey("/Parent")) {
    if (node.isIndirect() && !climbed.insert(node.getObjGen()).second) break;
    auto parent = node.getKey("/Parent");
    if (!parent.isDictionary()) break;
    node = parent;
  }
  if (!node.isDictionary()) return fail("it has no page tree");
  PdfPageTree tree;
  const bool same_top = node.isIndirect() == named.isIndirect() && (!node.isIndirect() || node.getObjGen() == named.getObjGen());
  tree.as_listed = same_top;
  if (!node.getKey("/Kids").isArray()) {
    // The top of the tree is the page itself; pdfium and poppler draw it, the qpdf program finds no page.
    tree.count = 1;
    tree.pages = {node};
    tree.order = {node};
    tree.as_listed = false;
    return tree;
  }
  PageTreeWalk walk(tree);
  if (!walk.walk(node)) return fail(fmt::format("its page tree has more than {} entries", kPdfPageTreeSteps));
  return tree;
}

Status write_pdf_with_flat_page_tree(QPDF& pdf, const PdfPageTree& tree, const std::filesystem::path& output) {
  try {
    Inheritance inheritance;
    // A page written into its node is given an object of its own, the same one each time it is listed.
    std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> made_indirect;
    std::vector<QPDFObjectHandle> listed;
    listed.reserve(tree.order.size());
    for (auto page : tree.order) {
      if (!page.isIndirect()) {
        auto made = std::find_if(made_indirect.begin(), made_indirect.end(),
                                 [&](const auto& m) { return m.first.isSameObjectAs(page); });
        if (made == made_indirect.end()) made = made_indirect.insert(made_indirect.end(), {page, pdf.makeIndirectObject(page)});
        page = made->second;
      }
      listed.push_back(page);
    }
    auto kids = QPDFObjectHandle::newArray(listed);
    auto top = QPDFObjectHandle::newDictionary();
    top.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    top.replaceKey("/Kids", kids);
    top.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(listed.size())));
    top = pdf.makeIndirectObject(top);
    // What each page inherited is read before any page is moved under the new node.
    std::vector<std::pair<QPDFObjectHandle, Inherited>> moved;
    std::set<Id> done;
    for (auto& page : listed)
      if (done.insert(page.getObjGen()).second) moved.emplace_back(page, inheritance.of_page(page));
    for (auto& [kid, inherited] : moved) {
      auto page = dictionary_of(kid);
      for (std::size_t k = 0; k < kInherited.size(); ++k)
        if (inherited[k].isInitialized() && !inherited[k].isNull()) page.replaceKey(kInherited[k], inherited[k]);
      if (page.hasKey("/Kids")) page.removeKey("/Kids");
      page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
      page.replaceKey("/Parent", top);
    }
    pdf.getRoot().replaceKey("/Pages", top);
    // The writer fills in the trailer's /Size only where the source had one; a cross-reference
    // stream written without it is one nothing reads.
    if (!pdf.getTrailer().hasKey("/Size")) pdf.getTrailer().replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    QPDFWriter writer(pdf, output.c_str());
    // Streams go across as they are: the copy is read, not kept.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
  } catch (const std::exception& e) {
    return fail(fmt::format("could not write {}: {}", output.filename().string(), e.what()));
  }
  return {};
}

}  // namespace quorla
