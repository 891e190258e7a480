// Counting a presentation's drawing cost against its budgets.
#include "slides/complexity.h"

#include <cstring>

#include "core/budgets.h"

namespace quorla {

// Looks only at the byte after each "<": for <a><b/></a> it counts a and b and passes over the
// closing tag. Comments, declarations and processing instructions start with "!" or "?" and are
// passed over too.
std::uint64_t count_xml_elements(std::string_view text) {
  std::uint64_t count = 0;
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    const void* found = std::memchr(at, '<', static_cast<std::size_t>(end - at));
    if (!found) break;
    at = static_cast<const char*>(found) + 1;
    // A "<" at the very end opens nothing, and the bound is tested before the read because a
    // string_view need not end in a null.
    if (at < end && *at != '/' && *at != '!' && *at != '?') ++count;
  }
  return count;
}

PartCost measure_part_cost(XmlElement root) {
  PartCost cost;
  auto visit = [&](XmlElement node) {
    if (node.type() != pugi::node_element) return true;
    const std::string_view name = xml_local_name(node);
    if (name == "sp" || name == "pic" || name == "cxnSp" || name == "graphicFrame" || name == "grpSp") {
      ++cost.shapes;
    } else if (name == "tbl") {
      std::uint64_t rows = 0;
      for (auto child = node.first_child(); child; child = child.next_sibling()) rows += is_element_named(child, "tr");
      std::uint64_t columns = 0;
      for (auto child = find_child_element(node, "tblGrid").first_child(); child; child = child.next_sibling()) {
        columns += is_element_named(child, "gridCol");
      }
      // The grid sets the cost, not the cells written: 3 rows under 4 grid columns cost 12 even if
      // the rows hold fewer cells, and a table without gridCol costs nothing.
      cost.table_cells += rows * columns;
    } else if (name == "p" || name == "r" || name == "br" || name == "fld") {
      ++cost.text_runs;
    } else if (name == "pt") {
      // A point of a path command: pathLst / path / command / pt.
      XmlElement path = node.parent().parent();
      if (is_element_named(path, "path") && is_element_named(path.parent(), "pathLst")) ++cost.path_points;
    }
    return true;
  };
  if (root) {
    visit(root);
    for_each_descendant(root, visit);
  }
  return cost;
}

Status check_part_cost(const PartCost& cost) {
  // Sitting exactly on a budget still passes; only going above one fails.
  if (cost.shapes > kSlideMaxShapes || cost.table_cells > kSlideMaxTableCells ||
      cost.path_points > kSlideMaxPathPoints || cost.text_runs > kSlideMaxTextRuns) {
    return fail(std::string(kTooComplexText));
  }
  return {};
}

namespace {
void charge(std::uint64_t& total, std::uint64_t amount, std::uint64_t budget) {
  // Added before the test, so the amount that breaks the budget stays in the total after the
  // throw.
  total += amount;
  if (total > budget) throw SlideTooComplex{};
}
}  // namespace

void charge_drawn_shape(SlideContext& context) { charge(context.spent.shapes, 1, kSlideMaxShapes); }
void charge_table_cells(SlideContext& context, std::uint64_t cells) {
  charge(context.spent.table_cells, cells, kSlideMaxTableCells);
}
void charge_path_points(SlideContext& context, std::uint64_t points) {
  charge(context.spent.path_points, points, kSlideMaxPathPoints);
}
void charge_text_runs(SlideContext& context, std::uint64_t runs) {
  charge(context.spent.text_runs, runs, kSlideMaxTextRuns);
}
void charge_svg_bytes(SlideContext& context, std::uint64_t bytes) {
  charge(context.spent.svg_bytes, bytes, kSlideMaxSvgBytes);
}

NestingGuard::NestingGuard(SlideContext& context) : context_(context) {
  if (++context_.spent.nesting > kSlideMaxNesting) {
    // A constructor that throws gets no destructor call, so the level is given back here;
    // otherwise the count would stay one too high after the exception.
    --context_.spent.nesting;
    throw SlideTooComplex{};
  }
}
NestingGuard::~NestingGuard() { --context_.spent.nesting; }

}  // namespace quorla
