// The eraser's steps as the Erase window sends them: one step per gesture or button ("object" paints
// objects away, "cutout" removes the background, "cut" makes painted parts see-through, "restore"
// paints the original back), each with its brush strokes, read from JSON with their limits.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "image/pixels/collectors.h"

namespace quorla {

enum class EraseKind : std::uint8_t { object = 0, cutout = 1, cut = 2, restore = 3 };

struct EraseStroke {
  double radius = 0;                // a fraction of the picture's longer side, in (0, 0.5]
  std::vector<StrokePoint> points;  // fractions of the width and height, stored within -1..2
};

struct EraseStep {
  EraseKind kind = EraseKind::object;
  std::vector<EraseStroke> strokes;  // none for "cutout"
};

inline constexpr const char* kPaintFirst = "Paint over something to erase first.";

Result<EraseStroke> parse_erase_stroke(const nlohmann::json& value);
Result<EraseStep> parse_erase_step(const nlohmann::json& value);
// Each element through its parser, in order; the first failure is the result.
Result<std::vector<EraseStep>> collect_erase_steps(const nlohmann::json& steps);
Result<std::vector<EraseStroke>> collect_step_strokes(const nlohmann::json& strokes);
// The "steps" of an Erase job's settings: at most 200 steps and 500 strokes in all.
Result<std::vector<EraseStep>> read_erase_steps(const nlohmann::json& settings);
bool erase_steps_equal(const EraseStep& a, const EraseStep& b);

// The order rules of a list of steps: one "cutout" at most and before any "cut" (unless the
// picture starts as a cut-out), "restore" only when the original can be found.
Status check_erase_steps(const std::vector<EraseStep>& steps, bool starts_as_cutout, bool original_available);

}  // namespace quorla
