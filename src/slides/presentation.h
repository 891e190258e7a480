// A presentation loaded for one conversion: every part a slide can need read as text once, parsed
// once and kept by part path, with the relationships of each; the slide list in sldIdLst order; and
// the slide driver that draws each slide to draw as one SVG document and hands it to an output.
// Lives on the job's thread for one conversion; only the finished SVG texts travel to other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "core/budgets.h"
#include "core/progress.h"
#include "slides/package.h"
#include "slides/xml.h"

namespace quorla {

struct SlidePicture;
class PdfPictureSharing;
class SharedSlidePictures;

struct SlideSize {
  float width = 720;  // points
  float height = 540;
};

struct PresentationInfo {
  // The text of every loaded part, plus "#tableStyles" and "#builtinTbl".
  std::unordered_map<std::string, std::string> part_texts;
  // The entries of part_texts that parsed, under the same keys.
  ParsedPartTable parts;
  std::unordered_map<std::string, RelationshipMap> relationships;
  PresentationPackage package;
  // Decoded pictures by target part path; a null entry remembers a failure.
  std::unordered_map<std::string, std::shared_ptr<const SlidePicture>> picture_cache;
  XmlElement presentation_root;
  XmlElement table_styles_root;
  XmlElement builtin_table_style_root;
  SlideSize slide_size;
  // Pixels a point of a picture takes in the output (set by the run); the pixels decoded so far for
  // smaller copies of large pictures.
  float picture_pixels_per_point = kSlidePdfPicturePixelsPerPoint;
  std::uint64_t copied_pixels = 0;
  // The PDF run's pictures: those drawn plainly go to the renderer as stand-ins (slides/pdf_pictures.h).
  PdfPictureSharing* pdf_pictures = nullptr;
  // The picture run's pictures: those drawn plainly go to the painters as stand-ins
  // (slides/shared_pictures.h).
  SharedSlidePictures* shared_pictures = nullptr;
  // The pictures the slides drawn so far could not show, each once (slides/pictures.h).
  std::unordered_set<std::string> pictures_not_shown;
  // The job's cancel flag, for the helper runs that pictures need (none: never cancelled).
  CancelFlag cancel_flag;
};

// One slide to draw: its part path and its number, the position of the path's first occurrence in
// the slide list (hidden slides count).
struct SlideRef {
  std::string path;
  std::uint64_t slide_number = 0;
};

struct LoadedPresentation {
  PresentationInfo info;
  std::vector<std::string> slide_list;
};

using CancelTest = std::function<bool()>;

// The built-in table style "Medium Style 2 - Accent 1", the text of "#builtinTbl".
std::string_view builtin_table_style_text();

Result<LoadedPresentation> load_presentation(std::vector<std::uint8_t> bytes, const CancelTest& cancelled);

// The namespaced id of every sldId child, in document order.
std::vector<std::string> collect_slide_ids(XmlElement slide_id_list);
// Each id's "slide" relationship target; ids without one are left out.
std::vector<std::string> resolve_slide_part_paths(const std::vector<std::string>& ids, const RelationshipMap& rels);
// The slides drawn normally: parsed and not hidden.
std::vector<std::string> collect_shown_slides(const std::vector<std::string>& slide_list, const ParsedPartTable& parts);
// The slides that exist, hidden ones included.
std::vector<std::string> collect_existing_slides(const std::vector<std::string>& slide_list,
                                                 const ParsedPartTable& parts);
// The slides to draw with their numbers: the shown ones, else every existing one.
std::vector<SlideRef> pick_slides_to_draw(const std::vector<std::string>& slide_list, const ParsedPartTable& parts);

// What an output does with one slide: (SVG text, index among the slides drawn from 1, count).
using SlideAction = std::function<Status(std::string svg, std::uint64_t index, std::uint64_t count)>;

struct DrawnSlides {
  std::uint64_t count = 0;
  SlideSize size;
  std::uint64_t pictures_not_shown = 0;
};

// What an output may say of the slides to draw, once the presentation is loaded and before the first
// is drawn; a message ends the run with it.
using SlidePlanCheck = std::function<Status(const PresentationInfo& info, const std::vector<SlideRef>& slides)>;

// Loads the presentation, picks the slides to draw, tests the cancel flag before each and hands each
// slide's SVG text to the action; the first message (loading, no slides, the plan's, "Cancelled.",
// the action's, "too complex to draw") ends the run. `picture_width`: the pixels across a slide in the
// output pictures, which sizes the pictures drawn on it; 0 for a PDF. Either run may give the store
// of its pictures. `cancel_flag`: the job's, which the helper runs of pictures watch.
Result<DrawnSlides> render_presentation_slides(std::vector<std::uint8_t> bytes, const CancelTest& cancelled,
                                               const SlideAction& action, std::uint32_t picture_width = 0,
                                               PdfPictureSharing* pdf_pictures = nullptr,
                                               SharedSlidePictures* shared_pictures = nullptr,
                                               const SlidePlanCheck& plan = {}, CancelFlag cancel_flag = {});

}  // namespace quorla
