// Pictures of slides: the part behind a relationship decoded for SVG (PNG, JPEG, GIF and WebP as data
// URIs with their pixel size, TIFF and BMP as the PNG the picture family makes of them, EMF and WMF
// converted to SVG), every other content refused; decoded once per presentation, failures
// remembered, and every picture a slide cannot show counted for the result. A raster picture is
// never decoded larger than it is shown: one too large to hand to the SVG renderer whole (or one
// past what a slide's pictures may take together) is written as a copy averaged down to the size
// its frame needs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/progress.h"
#include "slides/context.h"
#include "slides/metafile.h"
#include "slides/picture_reduce.h"
#include "slides/presentation.h"

namespace quorla {

// A raster picture's true size and the smaller copies made of it, by how many halvings.
struct PictureCopies {
  RasterFormat format = RasterFormat::png;
  RasterSize size;
  // Kept only for a picture whose data URI is not written; shared with the picture outputs' store.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::map<unsigned, std::optional<std::string>> by_shrink;  // a failed copy remembered as none
  std::map<std::string, std::optional<std::string>> toned;   // grey and duotone copies, by tone and shrink
  // The picture outputs' stand-ins for copies their store makes itself, by tone and shrink (null:
  // past the presentation's decoding budget).
  std::map<std::string, const std::string*> shared;
};

struct SlidePicture {
  std::string data_uri;                     // "data:image/png;base64,..."; empty for a metafile or a large picture
  std::optional<MetafileSvg> metafile_svg;  // a converted metafile
  std::uint32_t pixel_width = 0;            // 0 when the header does not give it
  std::uint32_t pixel_height = 0;
  std::uint64_t decoded_pixels = 0;         // what the SVG renderer decodes to show it (a metafile: its bitmaps)
  std::shared_ptr<PictureCopies> copies;    // PNG, JPEG and WebP pictures whose header could be read
  std::string part;                         // the picture's part in the package
};

enum class PictureFormat { none, emf, wmf, png, jpeg, gif, webp, tiff, bmp };

struct SniffedPicture {
  PictureFormat format = PictureFormat::none;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The format of picture bytes by their header, and the raster size the header gives.
inline namespace slides_pictures {
SniffedPicture sniff_picture(std::span<const std::uint8_t> bytes);
}  // namespace slides_pictures

// TIFF and BMP pictures are shown as the PNG the picture family's own conversion makes of them (its
// check of the file, its decoder, its limits), which this family does not include: the program fills
// it at start-up. It takes the picture's bytes and the extension of its kind ("tif", "bmp") and gives
// the PNG's bytes or why not. Unset, such pictures cannot be shown.
using SlidePictureToPng = std::function<Result<std::vector<std::uint8_t>>(
    std::span<const std::uint8_t> bytes, std::string_view extension, const CancelFlag& cancel)>;
void set_slide_picture_to_png(SlidePictureToPng convert);

// Counts a picture a slide would show and cannot (refused, damaged, past a budget), once by `key`
// (its part, or the reference for one without a part): the run's result says how many.
void note_picture_not_shown(PresentationInfo& info, std::string_view key, std::string_view why);
// "1 picture could not be shown.", "3 pictures could not be shown."; empty for none.
std::string pictures_not_shown_text(std::uint64_t count);

const PackageRelationship* find_relationship_by_id(const std::unordered_map<std::string, RelationshipMap>& relationships,
                                                   std::string_view part_path, std::string_view id);

// The picture of a part's relationship; nothing for a missing or external relationship, an
// unreadable part or a format we do not draw (each counted as not shown). The outcome is cached by
// target part path.
std::shared_ptr<const SlidePicture> decode_slide_picture(PresentationInfo& info, std::string_view part_path,
                                                         std::string_view id);

// The href to write for a raster picture shown over width x height points (the whole picture, crop
// included, or one tile): its own data URI, or a smaller copy; nothing when it cannot be shown.
// `plain`: the picture is drawn as it is (not under a filter, not as a tile), so in a PDF it may be
// a stand-in that the PDF run replaces with the picture stored once. Charges the slide's budgets
// (throws SlideTooComplex past them).
const std::string* shown_picture_href(SlideContext& context, const SlidePicture& picture, float width, float height,
                                      bool plain = false);
// For an output that stores its pictures once (a PDF, the slide pictures): the href of a copy of the
// picture in its tone (grey, a duotone), made once at the size the frame needs and drawn plainly, in
// place of the renderer's filter on the picture for every slide; nothing where no such copy is made
// (no store, a picture without a readable header, the decoding budget spent), and the caller draws
// the filter. Charges the slide's budgets as shown_picture_href does.
const std::string* toned_picture_href(SlideContext& context, const SlidePicture& picture, float width, float height,
                                      const PixelTone& tone);
// Charges what a metafile picture's bitmaps take, once a slide.
void charge_metafile_picture(SlideContext& context, const SlidePicture& picture);

}  // namespace quorla
