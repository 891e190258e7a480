// Walking a PDF's form fields with libqpdf the way pdfium loads them, counting the steps.
#include "pdf/form_budget.h"

#include <algorithm>
#include <stdexcept>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace quorla {

namespace {

// pdfium's deepest level of field kids.
constexpr int kFieldLevels = 32;

struct FieldWalk {
  std::uint64_t budget;
  std::uint64_t steps = 0;

  bool over() const { return steps > budget; }

  // One field as pdfium loads it: its kids are fields when the first has a name or kids of its own,
  // else they are its widgets, each looked at once.
  void field(QPDFObjectHandle node, int level) {
    if (level > kFieldLevels || over() || !node.isDictionary()) return;
    ++steps;
    auto kids = node.getKey("/Kids");
    if (!kids.isArray()) return;
    const int n = kids.getArrayNItems();
    if (n == 0) return;
    auto first = kids.getArrayItem(0);
    if (!first.isDictionary()) return;
    if (!first.hasKey("/T") && !first.hasKey("/Kids")) {
      steps += static_cast<std::uint64_t>(n);
      return;
    }
    for (int i = 0; i < n && !over(); ++i) {
      auto kid = kids.getArrayItem(i);
      // pdfium passes over a kid that is the field itself, and nothing else.
      if (kid.isIndirect() && node.isIndirect() && kid.getObjGen() == node.getObjGen()) continue;
      field(kid, level + 1);
    }
  }
};

}  // namespace

std::optional<std::uint64_t> form_field_steps(const std::filesystem::path& path,
                                              const std::optional<std::string>& password, std::uint64_t budget) {
  FieldWalk walk{budget};
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str(), password && !password->empty() ? password->c_str() : nullptr);
    auto form = pdf.getRoot().getKey("/AcroForm");
    auto fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
    if (fields.isArray()) {
      const int n = fields.getArrayNItems();
      for (int i = 0; i < n && !walk.over(); ++i) walk.field(fields.getArrayItem(i), 0);
    }
    // Hooking up a page loads the field of each of its widgets again.
    for (QPDFObjectHandle page : pdf.getAllPages()) {
      if (walk.over()) break;
      auto annots = page.getKey("/Annots");
      if (!annots.isArray()) continue;
      const int n = annots.getArrayNItems();
      for (int i = 0; i < n && !walk.over(); ++i) {
        auto annot = annots.getArrayItem(i);
        if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Widget")) walk.field(annot, 0);
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::min(walk.steps, budget + 1);
}

}  // namespace quorla
