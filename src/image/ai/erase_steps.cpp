// Parsing and checking the eraser's steps.
#include "image/ai/erase_steps.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace quorla {

namespace {

// Turns JSON into typed erase steps and checks their order, as two separate jobs. read_erase_steps
// limits the step array before parsing it, parse_erase_step handles one element and passes its
// strokes to parse_erase_stroke, and a failure from any level is handed up as it is.
// check_erase_steps works on typed steps alone, carrying one flag that says whether the background
// is gone by that point in the list.
constexpr std::size_t kMaxStrokesPerStep = 500;
constexpr std::size_t kMaxPointNumbers = 500;
constexpr std::size_t kMaxSteps = 200;
constexpr std::size_t kMaxStrokes = 500;

Error unreadable() { return fail(kEraseStrokesUnreadable); }

}  // namespace

Result<EraseStroke> parse_erase_stroke(const nlohmann::json& value) {
  if (!value.is_object()) return unreadable();
  // A missing or null mode passes as "erase"; any other value, even one that is not a string, is
  // refused.
  if (auto mode = value.find("mode"); mode != value.end() && !mode->is_null() && *mode != "erase") return unreadable();
  auto r = value.find("r");
  if (r == value.end() || !r->is_number()) return unreadable();
  const double radius = r->get<double>();
  // Keeps the radius in (0, 0.5], with 0.5 itself allowed.
  if (!std::isfinite(radius) || !(radius > 0) || radius > 0.5) return unreadable();
  auto pts = value.find("pts");
  if (pts == value.end() || !pts->is_array()) return unreadable();
  // The array is flat, x then y, so an odd count would leave an x without its y. The limit counts
  // numbers, so 500 means 250 points.
  if (pts->size() % 2 != 0 || pts->size() < 2 || pts->size() > kMaxPointNumbers) return unreadable();
  auto numbers = collect_stroke_points(*pts);
  if (!numbers) return numbers.take_error();
  return EraseStroke{radius, collect_point_pairs(*numbers)};
}

Result<std::vector<EraseStroke>> collect_step_strokes(const nlohmann::json& strokes) {
  return collect_until_failure<EraseStroke>(strokes, parse_erase_stroke);
}

Result<EraseStep> parse_erase_step(const nlohmann::json& value) {
  if (!value.is_object()) return unreadable();
  EraseStep step;
  // Without a kind the step keeps its default, object.
  if (auto kind = value.find("kind"); kind != value.end() && !kind->is_null()) {
    if (*kind == "object") step.kind = EraseKind::object;
    else if (*kind == "cutout") step.kind = EraseKind::cutout;
    else if (*kind == "cut") step.kind = EraseKind::cut;
    else if (*kind == "restore") step.kind = EraseKind::restore;
    else return unreadable();
  }
  auto strokes = value.find("strokes");
  if (step.kind == EraseKind::cutout) {
    // An empty array is refused here too: only a missing or null "strokes" passes.
    if (strokes != value.end() && !strokes->is_null()) return unreadable();
    return step;
  }
  if (strokes == value.end() || !strokes->is_array() || strokes->empty() || strokes->size() > kMaxStrokesPerStep)
    return unreadable();
  auto parsed = collect_step_strokes(*strokes);
  if (!parsed) return parsed.take_error();
  step.strokes = std::move(*parsed);
  return step;
}

Result<std::vector<EraseStep>> collect_erase_steps(const nlohmann::json& steps) {
  return collect_until_failure<EraseStep>(steps, parse_erase_step);
}

Result<std::vector<EraseStep>> read_erase_steps(const nlohmann::json& settings) {
  if (!settings.is_object()) return fail(kPaintFirst);
  auto steps = settings.find("steps");
  if (steps == settings.end() || steps->is_null()) return fail(kPaintFirst);
  if (!steps->is_array()) return unreadable();
  if (steps->size() > kMaxSteps) return fail("Too many erase steps to save in one go.");
  if (steps->empty()) return fail(kPaintFirst);
  auto parsed = collect_erase_steps(*steps);
  if (!parsed) return parsed.take_error();
  // The limit per step does not bound the total: two steps of 300 strokes each pass parsing, but
  // their 600 are refused here.
  std::size_t strokes = 0;
  for (const EraseStep& step : *parsed) strokes += step.strokes.size();
  if (strokes > kMaxStrokes) return fail("Too many brush strokes to save in one go.");
  return parsed;
}

bool erase_steps_equal(const EraseStep& a, const EraseStep& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == EraseKind::cutout) return true;
  if (a.strokes.size() != b.strokes.size()) return false;
  for (std::size_t i = 0; i < a.strokes.size(); ++i) {
    const EraseStroke& s = a.strokes[i];
    const EraseStroke& t = b.strokes[i];
    // Exact comparison of doubles: the slightest difference makes two steps unequal.
    if (s.radius != t.radius || s.points != t.points) return false;
  }
  return true;
}

Status check_erase_steps(const std::vector<EraseStep>& steps, bool starts_as_cutout, bool original_available) {
  // Follows the list in order: from false, cutout then cut passes, while cut then cutout fails at
  // its first step.
  bool cutout = starts_as_cutout;
  for (const EraseStep& step : steps) {
    switch (step.kind) {
      case EraseKind::cutout:
        if (cutout) return fail("The background is already removed.");
        cutout = true;
        break;
      case EraseKind::cut:
        if (!cutout) return fail("Press Remove BG before using Remove.");
        break;
      case EraseKind::restore:
        // original_available matters only when the picture came in as a cut-out; otherwise restore
        // passes at any position, even before a cutout.
        if (starts_as_cutout && !original_available)
          return fail("The original photo was not found, so Restore cannot be used.");
        break;
      case EraseKind::object:
        break;
    }
  }
  return {};
}

}  // namespace quorla
