// Loading a presentation, the slide list and the slide driver.
#include "slides/presentation.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "formats/unicode.h"
#include "slides/complexity.h"
#include "slides/number.h"
#include "slides/fonts.h"
#include "slides/slide.h"
#include "slides/text_layout.h"

namespace quorla {

namespace {

// A complete stand-alone XML document, so it declares the drawing namespace itself and must stay
// well formed: load_presentation parses it like a package part and leaves the style's root element
// empty if parsing fails. Its elements and cost also count towards the presentation's limits. Line
// widths are in EMU: 12700 is 1 point, 38100 is 3 points.
constexpr std::string_view kBuiltinTableStyle =
    R"(<a:tblStyle xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(styleId="{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}" styleName="Medium Style 2 - Accent 1">)"
    R"(<a:wholeTbl><a:tcTxStyle><a:fontRef idx="minor"><a:prstClr val="black"/></a:fontRef>)"
    R"(<a:schemeClr val="dk1"/></a:tcTxStyle><a:tcStyle><a:tcBdr>)"
    R"(<a:left><a:ln w="12700"><a:solidFill><a:schemeClr val="lt1"/></a:solidFill></a:ln></a:left>)"
    R"(<a:right><a:ln w="12700"><a:solidFill><a:schemeClr val="lt1"/></a:solidFill></a:ln></a:right>)"
    R"(<a:top><a:ln w="12700"><a:solidFill><a:schemeClr val="lt1"/></a:solidFill></a:ln></a:top>)"
    R"(<a:bottom><a:ln w="12700"><a:solidFill><a:schemeClr val="lt1"/></a:solidFill></a:ln></a:bottom>)"
    R"(<a:insideH><a:ln w="12700"><a:solidFill><a:schemeClr val="lt1"/></a:solidFill></a:ln></a:insideH>)"
    R"(<a:insideV><a:ln w="12700"><a:solidFill><a:schemeClr val="lt1"/></a:solidFill></a:ln></a:insideV>)"
    R"(</a:tcBdr><a:fill><a:solidFill><a:schemeClr val="accent1"><a:tint val="20000"/></a:schemeClr></a:solidFill>)"
    R"(</a:fill></a:tcStyle></a:wholeTbl>)"
    R"(<a:band1H><a:tcStyle><a:tcBdr/><a:fill><a:solidFill><a:schemeClr val="accent1"><a:tint val="40000"/>)"
    R"(</a:schemeClr></a:solidFill></a:fill></a:tcStyle></a:band1H>)"
    R"(<a:band1V><a:tcStyle><a:tcBdr/><a:fill><a:solidFill><a:schemeClr val="accent1"><a:tint val="40000"/>)"
    R"(</a:schemeClr></a:solidFill></a:fill></a:tcStyle></a:band1V>)"
    R"(<a:lastCol><a:tcTxStyle b="on"><a:fontRef idx="minor"><a:prstClr val="black"/></a:fontRef>)"
    R"(<a:schemeClr val="lt1"/></a:tcTxStyle><a:tcStyle><a:tcBdr/><a:fill><a:solidFill>)"
    R"(<a:schemeClr val="accent1"/></a:solidFill></a:fill></a:tcStyle></a:lastCol>)"
    R"(<a:firstCol><a:tcTxStyle b="on"><a:fontRef idx="minor"><a:prstClr val="black"/></a:fontRef>)"
    R"(<a:schemeClr val="lt1"/></a:tcTxStyle><a:tcStyle><a:tcBdr/><a:fill><a:solidFill>)"
    R"(<a:schemeClr val="accent1"/></a:solidFill></a:fill></a:tcStyle></a:firstCol>)"
    R"(<a:lastRow><a:tcTxStyle b="on"><a:fontRef idx="minor"><a:prstClr val="black"/></a:fontRef>)"
    R"(<a:schemeClr val="lt1"/></a:tcTxStyle><a:tcStyle><a:tcBdr>)"
    R"(<a:top><a:ln w="38100"><a:solidFill><a:schemeClr val="lt1"/></a:solidFill></a:ln></a:top>)"
    R"(</a:tcBdr><a:fill><a:solidFill><a:schemeClr val="accent1"/></a:solidFill></a:fill></a:tcStyle></a:lastRow>)"
    R"(<a:firstRow><a:tcTxStyle b="on"><a:fontRef idx="minor"><a:prstClr val="black"/></a:fontRef>)"
    R"(<a:schemeClr val="lt1"/></a:tcTxStyle><a:tcStyle><a:tcBdr>)"
    R"(<a:bottom><a:ln w="38100"><a:solidFill><a:schemeClr val="lt1"/></a:solidFill></a:ln></a:bottom>)"
    R"(</a:tcBdr><a:fill><a:solidFill><a:schemeClr val="accent1"/></a:solidFill></a:fill></a:tcStyle></a:firstRow>)"
    R"(</a:tblStyle>)";

constexpr std::string_view kNotAPresentationText = "This file is not a PowerPoint presentation Quorla can read.";

// The relationship kinds the walk follows from a slide: everything its drawing may need.
bool followed_by_walk(std::string_view type) {
  // Pictures are not listed, so their bytes are never read as part text here. Layouts and masters
  // name each other, which makes the graph cyclic; the walk itself has to stop repeats.
  return type == "theme" || type == "chart" || type == "vmlDrawing" || type == "slideLayout" || type == "slideMaster" ||
         type == "diagramData" || type == "diagramDrawing";
}

// The result points into `rels`, so it dies with that map or when the map's entries change. With
// several matches the first in the map's own order wins.
const PackageRelationship* first_of_type(const RelationshipMap& rels, std::string_view type) {
  for (const auto& [id, rel] : rels) {
    if (rel.rel_type == type) return &rel;
  }
  return nullptr;
}

// One sldSz value in EMU, clamped to 1..16,128 points.
float slide_extent(XmlElement size, std::string_view name, double fallback) {
  // NaN has to be replaced before the clamp, because std::clamp would hand it straight back. A
  // missing value takes the fallback too: 9,144,000 EMU / 12,700 = 720 points. The lower bound of
  // 1 point also keeps later divisions by the slide width away from zero.
  auto value = read_trimmed_number_attribute(size, name);
  double emu = value && !std::isnan(*value) ? *value : fallback;
  emu = std::clamp(emu, 12'700.0, 204'825'600.0);
  return static_cast<float>(emu / 12700);
}

}  // namespace

std::string_view builtin_table_style_text() { return kBuiltinTableStyle; }

// Keeps the order of the list and any repeats; an entry without the attribute is skipped.
std::vector<std::string> collect_slide_ids(XmlElement slide_id_list) {
  std::vector<std::string> ids;
  for (auto entry : collect_child_elements(slide_id_list, "sldId")) {
    // An sldId also carries a plain numeric id. The namespaced one names the relationship, which
    // is what resolve_slide_part_paths looks up.
    if (auto id = find_namespaced_attribute(entry, "id")) ids.emplace_back(*id);
  }
  return ids;
}

// Ids with no relationship, or one of another kind, drop out without an error and take no slide
// number. For ids A, B, C with B unresolved, C becomes the second slide.
std::vector<std::string> resolve_slide_part_paths(const std::vector<std::string>& ids, const RelationshipMap& rels) {
  std::vector<std::string> paths;
  for (const auto& id : ids) {
    auto it = rels.find(id);
    if (it != rels.end() && it->second.rel_type == "slide") paths.push_back(it->second.target);
  }
  return paths;
}

std::vector<std::string> collect_shown_slides(const std::vector<std::string>& slide_list, const ParsedPartTable& parts) {
  std::vector<std::string> out;
  for (const auto& path : slide_list) {
    if (is_slide_shown(parts, path)) out.push_back(path);
  }
  return out;
}

// The fallback for a presentation whose slides are all hidden: a slide qualifies when its part was
// read and parsed.
std::vector<std::string> collect_existing_slides(const std::vector<std::string>& slide_list,
                                                 const ParsedPartTable& parts) {
  std::vector<std::string> out;
  for (const auto& path : slide_list) {
    if (parts.contains(path)) out.push_back(path);
  }
  return out;
}

// Numbers are positions in the full list, hidden slides included: for a, b, c with b hidden the
// result is a as 1 and c as 3. If nothing is shown, every slide that exists is drawn instead.
std::vector<SlideRef> pick_slides_to_draw(const std::vector<std::string>& slide_list, const ParsedPartTable& parts) {
  auto kept = collect_shown_slides(slide_list, parts);
  if (kept.empty()) kept = collect_existing_slides(slide_list, parts);
  std::unordered_map<std::string, std::uint64_t> first_position;
  // try_emplace leaves an earlier entry alone, so a path listed twice keeps its first position for
  // both drawings.
  for (std::size_t i = 0; i < slide_list.size(); ++i) first_position.try_emplace(slide_list[i], i + 1);
  std::vector<SlideRef> refs;
  refs.reserve(kept.size());
  for (auto& path : kept) {
    // Read the number before the path is moved into the result; afterwards the key would be gone.
    // The lookup cannot fail, since the kept paths are copies from slide_list.
    auto number = first_position.at(path);
    refs.push_back({std::move(path), number});
  }
  return refs;
}

// Works in stages: find the main part and slide list, read the text of the needed parts, check the
// total element count, and only then parse the rest and measure its cost. The root elements are
// taken last, once their documents are in info.parts.
Result<LoadedPresentation> load_presentation(std::vector<std::uint8_t> bytes, const CancelTest& cancelled) {
  auto package = open_presentation_package(std::move(bytes));
  if (!package) return package.take_error();
  LoadedPresentation loaded{PresentationInfo{.package = std::move(*package)}, {}};
  PresentationInfo& info = loaded.info;
  // An encrypted Office file wraps the real package in this entry. Testing for it first gives the
  // password message instead of the one for a file that is no presentation.
  if (package_has_part(info.package, "EncryptedPackage")) return fail("This file has a password.");

  std::string presentation_path = "ppt/presentation.xml";
  // The empty path asks for the relationships of the package itself. Without an officeDocument
  // entry the usual path above stands.
  const RelationshipMap package_rels = read_part_relationships(info.package, "");
  if (auto* main = first_of_type(package_rels, "officeDocument")) presentation_path = main->target;
  auto text = read_part_text(info.package, presentation_path);
  if (!text) return fail(fmt::format("{}\nno presentation part", kNotAPresentationText));
  RelationshipMap presentation_rels = read_part_relationships(info.package, presentation_path);
  // Parsed parts stay in memory for the whole run: their elements are counted before any is parsed.
  std::uint64_t elements = count_xml_elements(*text);
  // The main part has to be parsed early to find the slides, so its count is checked alone first;
  // the other parts are added to the same total later.
  if (elements > kSlideMaxXmlElements) return fail(std::string(kTooComplexText));
  auto document = parse_xml_text(*text);
  if (!document) return fail(fmt::format("This presentation is damaged.\n{}", document.error()));
  XmlElement root = xml_root_element(**document);

  XmlElement size = find_child_element(root, "sldSz");
  info.slide_size = {slide_extent(size, "cx", 9'144'000), slide_extent(size, "cy", 6'858'000)};

  auto& slides = loaded.slide_list;
  slides = resolve_slide_part_paths(collect_slide_ids(find_child_element(root, "sldIdLst")), presentation_rels);
  // Cut before the walk, so slides past the limit do not start one.
  if (slides.size() > kMaxSlides) slides.resize(kMaxSlides);

  if (auto* styles = first_of_type(presentation_rels, "tableStyles")) {
    if (auto styles_text = read_part_text(info.package, styles->target)) {
      // Stored under a made-up key rather than its path, so root_of can find it whatever the
      // package calls it. Being in part_texts, it is counted, parsed and measured with the other
      // parts.
      info.part_texts["#tableStyles"] = std::move(*styles_text);
    }
  }
  info.part_texts[presentation_path] = std::move(*text);
  // Moved only now because `styles` above points into this map.
  info.relationships[presentation_path] = std::move(presentation_rels);

  // Every part reachable from a slide through the kinds of relationship a drawing needs, once.
  std::vector<std::string> stack(slides.begin(), slides.end());
  while (!stack.empty()) {
    if (cancelled && cancelled()) return fail("Cancelled.");
    std::string path = std::move(stack.back());
    stack.pop_back();
    // A part can be pushed several times before it is first read, so this test on popping is what
    // ends cycles such as layout to master and back. The test before pushing only saves stack
    // space.
    if (info.part_texts.contains(path)) continue;
    auto part_text = read_part_text(info.package, path);
    // An unreadable part is passed over, not fatal. A slide lost this way never reaches info.parts
    // and so is not drawn.
    if (!part_text) continue;
    info.part_texts.emplace(path, std::move(*part_text));
    RelationshipMap rels = read_part_relationships(info.package, path);
    for (const auto& [id, rel] : rels) {
      if (!rel.is_external && followed_by_walk(rel.rel_type) && !info.part_texts.contains(rel.target)) {
        stack.push_back(rel.target);
      }
    }
    // All relationships are kept, including the kinds not followed, so that drawing can still look
    // up pictures by id.
    info.relationships[path] = std::move(rels);
  }
  // The test inside the loop does not run again after the last part, or at all for an empty slide
  // list.
  if (cancelled && cancelled()) return fail("Cancelled.");

  info.part_texts["#builtinTbl"] = std::string(kBuiltinTableStyle);
  for (const auto& [key, part_text] : info.part_texts) {
    // The main part was counted at the start; adding it here would count it twice.
    if (key != presentation_path) elements += count_xml_elements(part_text);
  }
  if (elements > kSlideMaxXmlElements) return fail(std::string(kTooComplexText));
  for (const auto& [key, part_text] : info.part_texts) {
    if (key == presentation_path) continue;
    if (cancelled && cancelled()) return fail("Cancelled.");
    // A part that does not parse is left out and loading goes on, unlike the main part, whose
    // damage fails the whole load.
    if (auto parsed = parse_xml_text(part_text)) info.parts.emplace(key, std::move(parsed).value());
  }
  info.parts.emplace(presentation_path, std::move(*document));
  // Gives an empty element for a part that is absent or did not parse, for example when the
  // presentation has no table styles.
  auto root_of = [&](const std::string& key) {
    auto it = info.parts.find(key);
    return it == info.parts.end() ? XmlElement() : xml_root_element(*it->second);
  };
  // What each part asks of the drawing, before any slide is drawn.
  for (const auto& [key, document_of_part] : info.parts) {
    if (auto within = check_part_cost(measure_part_cost(xml_root_element(*document_of_part))); !within) {
      return within.take_error();
    }
  }
  info.presentation_root = root_of(presentation_path);
  info.table_styles_root = root_of("#tableStyles");
  info.builtin_table_style_root = root_of("#builtinTbl");
  return loaded;
}

// Loads, picks the slides, lets `plan` object, then draws one slide at a time and hands each to
// `action`. A failure or cancellation midway ends the run, but slides already handed over stay
// delivered.
Result<DrawnSlides> render_presentation_slides(std::vector<std::uint8_t> bytes, const CancelTest& cancelled,
                                               const SlideAction& action, std::uint32_t picture_width,
                                               PdfPictureSharing* pdf_pictures,
                                               SharedSlidePictures* shared_pictures, const SlidePlanCheck& plan,
                                               CancelFlag cancel_flag) {
  auto loaded = load_presentation(std::move(bytes), cancelled);
  if (!loaded) return loaded.take_error();
  PresentationInfo& info = loaded->info;
  // Borrowed pointers: whatever they point to must outlive this call.
  info.pdf_pictures = pdf_pictures;
  info.shared_pictures = shared_pictures;
  info.cancel_flag = std::move(cancel_flag);
  if (picture_width > 0) {
    // For a 1440 pixel picture of a 720 point slide this is 2 pixels per point, times the
    // oversampling factor. A width of 0 leaves the default in place.
    info.picture_pixels_per_point = static_cast<float>(picture_width) / info.slide_size.width * kSlidePictureOversample;
  }
  auto refs = pick_slides_to_draw(loaded->slide_list, info.parts);
  if (refs.empty()) {
    // Slides left out for their size are not missing: the first one says why.
    for (const auto& path : loaded->slide_list) {
      // The refused list is looked up by lower-case path, hence the conversion.
      if (auto it = info.package.refused.find(ascii_lower(path)); it != info.package.refused.end()) return fail(it->second);
    }
    return fail("This presentation has no slides.");
  }
  if (plan) {
    // Runs before the first slide is drawn, so a refusal here means `action` is never called.
    if (auto planned = plan(info, refs); !planned) return planned.take_error();
  }
  const std::uint64_t count = refs.size();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cancelled && cancelled()) return fail("Cancelled.");
    std::string svg;
    try {
      svg = load_slide_parts(info, refs[i].path, refs[i].slide_number);
    } catch (const NoFontsError&) {
      // No installed font can draw text: nothing of the presentation can be drawn right.
      return fail(fmt::format("Something went wrong.\n{}", kNoFonts));
    } catch (const SlideTooComplex&) {
      // One slide past its budget fails the whole presentation rather than being skipped.
      return fail(std::string(kTooComplexText));
    }
    // `action` gets the position among the drawn slides, not the slide's number: with slide 2 of 3
    // hidden, slide 3 arrives as 2 of 2.
    if (auto done = action(std::move(svg), i + 1, count); !done) return done.take_error();
  }
  // Read after the loop because pictures that cannot be shown are noted while slides are drawn;
  // one used on several slides counts once.
  return DrawnSlides{count, info.slide_size, info.pictures_not_shown.size()};
}

}  // namespace quorla
