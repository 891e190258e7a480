// The reckoning of a run of slide pictures.
#include "slides/picture_work.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/budgets.h"
#include "slides/picture_output.h"
#include "slides/slide.h"
#include "slides/xml.h"

namespace quorla {

namespace {

// The area (EMU squared) of an element's spPr/xfrm/ext; 0 without one.
double frame_area(XmlElement element) {
  XmlElement ext = find_child_element(find_child_element(find_child_element(element, "spPr"), "xfrm"), "ext");
  if (!ext) return 0;
  const double cx = read_number_attribute(ext, "cx").value_or(0), cy = read_number_attribute(ext, "cy").value_or(0);
  return cx > 0 && cy > 0 && std::isfinite(cx * cy) ? cx * cy : 0;
}

// Whether a part's background is a picture.
bool picture_background(XmlElement root) {
  XmlElement background_properties = find_child_element(find_child_element(find_child_element(root, "cSld"), "bg"), "bgPr");
  return bool(find_child_element(background_properties, "blipFill"));
}

// The area the pictures of a part's shape tree cover: pictures, and shapes filled with a picture.
double pictures_area(XmlElement root) {
  double area = 0;
  for_each_descendant(find_child_element(find_child_element(root, "cSld"), "spTree"), [&](XmlElement node) {
    if (node.type() != pugi::node_element) return true;
    const std::string_view name = xml_local_name(node);
    if (name == "pic" || (name == "sp" && find_child_element(find_child_element(node, "spPr"), "blipFill"))) {
      area += frame_area(node);
    }
    return true;
  });
  return area;
}

}  // namespace

double slide_picture_cover(const PresentationInfo& info, std::string_view slide_path) {
  const SlideChain chain = find_slide_chain(info, slide_path);
  const double slide_area = double(info.slide_size.width) * info.slide_size.height * 12700.0 * 12700.0;
  if (!(slide_area > 0)) return 0;
  double area = 0;
  bool background = false;
  for (const SlideLevel* level : {&chain.slide, &chain.layout, &chain.master}) {
    if (!level->root) continue;
    // The first level with a background gives the slide's.
    if (!background && find_child_element(find_child_element(level->root, "cSld"), "bg")) {
      background = true;
      if (picture_background(level->root)) area += slide_area;
    }
    area += pictures_area(level->root);
  }
  return std::clamp(area / slide_area, 0.0, 1.0);
}

PictureRunWork estimate_picture_run(const PresentationInfo& info, const std::vector<SlideRef>& slides, bool png,
                                    std::uint32_t rows, unsigned workers) {
  const double pixels = double(kSlidePictureWidth) * rows;
  const double plain = png ? kSlidePngSecondsPerPixel : kSlideJpegSecondsPerPixel;
  const double covered = png ? kSlidePngPictureSecondsPerPixel : kSlideJpegPictureSecondsPerPixel;
  double seconds = 0;
  std::uint64_t fitting = 0;
  const double budget = kSlidePictureRunSeconds * std::max(workers, 1u);
  for (const SlideRef& slide : slides) {
    seconds += pixels * (plain + covered * slide_picture_cover(info, slide.path));
    if (seconds <= budget) ++fitting;
  }
  return {seconds / std::max(workers, 1u), fitting};
}

Status check_picture_run(const PictureRunWork& work, std::uint64_t slides, bool png) {
  if (work.seconds <= kSlidePictureRunSeconds) return {};
  return fail(fmt::format("This presentation is too long to convert to {} in one go.\n"
                          "About {} of its {} slides fit in the time a conversion may take.{}",
                          png ? "PNG" : "JPG", work.fitting, slides, png ? " JPG pictures are quicker to make." : ""));
}

}  // namespace quorla
