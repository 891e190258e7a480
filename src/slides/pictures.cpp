// Decoding picture parts for slides.
#include "slides/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/seam.h"
#include "core/budgets.h"
#include "core/log.h"
#include "core/vision/picture_header.h"
#include "formats/base64.h"
#include "slides/complexity.h"
#include "slides/pdf_pictures.h"
#include "slides/shared_pictures.h"

namespace quorla {

namespace {

constinit Seam<SlidePictureToPng> g_to_png;

// The pictures not shown that the log names, at most: the count in the result covers every one.
constexpr std::size_t kLoggedPicturesNotShown = 20;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] << 8 | b[at + 1]; }
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

bool starts_with(std::span<const std::uint8_t> b, std::string_view prefix, std::size_t at = 0) {
  return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

// The size in the first start-of-frame segment, walking segment headers only.
std::pair<std::uint32_t, std::uint32_t> jpeg_size(std::span<const std::uint8_t> b) {
  std::size_t at = 2;
  while (b.size() - at >= 10) {
    if (b[at] != 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t m = b[at + 1];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return {be16(b, at + 7), be16(b, at + 5)};
    if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) at += 2;
    else if (m == 0xFF) at += 1;
    else at += 2 + be16(b, at + 2);
    if (at > b.size()) break;
  }
  return {0, 0};
}

std::string_view mime_type(PictureFormat format) {
  switch (format) {
    case PictureFormat::png: return "image/png";
    case PictureFormat::jpeg: return "image/jpeg";
    case PictureFormat::gif: return "image/gif";
    case PictureFormat::webp: return "image/webp";
    default: return "";
  }
}

std::optional<RasterFormat> raster_format(PictureFormat format) {
  switch (format) {
    case PictureFormat::png: return RasterFormat::png;
    case PictureFormat::jpeg: return RasterFormat::jpeg;
    case PictureFormat::webp: return RasterFormat::webp;
    default: return std::nullopt;
  }
}

// The raster part of a picture: its data URI unless it is too large to hand over whole, its true
// size and what the renderer would decode; nothing for one that cannot be drawn within the budgets.
std::shared_ptr<SlidePicture> make_raster_picture(std::vector<std::uint8_t>& bytes, const SniffedPicture& sniffed) {
  auto made = std::make_shared<SlidePicture>();
  made->pixel_width = sniffed.width;
  made->pixel_height = sniffed.height;
  std::optional<RasterSize> size;
  if (sniffed.format == PictureFormat::gif) {
    size = RasterSize{sniffed.width, sniffed.height};
  } else if (auto format = raster_format(sniffed.format)) {
    // A header the decoders cannot read is handed over as before: the renderer cannot decode it either.
    if ((size = read_raster_size(bytes, *format))) {
      made->copies = std::make_shared<PictureCopies>();
      made->copies->format = *format;
      made->copies->size = *size;
    }
  }
  const std::uint64_t pixels = size ? std::uint64_t{size->width} * size->height : 0;
  made->decoded_pixels = pixels;
  if (pixels > kSlidePictureMaxPixels) return nullptr;
  if (pixels > kSlidePictureDirectPixels) {
    if (!made->copies) return nullptr;  // a GIF that large
    made->copies->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return made;
  }
  made->data_uri = "data:";
  made->data_uri += mime_type(sniffed.format);
  made->data_uri += ";base64,";
  made->data_uri += encode_base64_padded(bytes);
  return made;
}

// A TIFF or BMP picture as the PNG the picture family makes of it, then like any PNG. Its size is
// read from its header first, so that a picture past what a slide reads is not decoded at all; the
// PNG is held like a part of the package, within the package's budget. The reason on failure.
Result<std::shared_ptr<SlidePicture>> make_converted_picture(PresentationInfo& info, std::vector<std::uint8_t>& bytes,
                                                             PictureFormat format) {
  const auto read_at = [&bytes](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(into.size(), bytes.size() - offset);
    std::memcpy(into.data(), bytes.data() + offset, n);
    return n;
  };
  auto header = read_picture_header(read_at, bytes.size());
  if (!header) return fail(header.error());
  if (std::uint64_t{header->width} * header->height > kSlidePictureMaxPixels) return fail("it is too large to read");
  auto convert = g_to_png.get();
  if (!*convert) return fail("no picture conversion");
  auto png = (*convert)(bytes, format == PictureFormat::tiff ? "tif" : "bmp", info.cancel_flag);
  if (!png) return png.take_error();
  if (png->size() > kSlidePackagePartLimit || info.package.bytes_read + png->size() > kSlidePackageTotalLimit) {
    return fail("its picture is too big for the presentation's budget");
  }
  info.package.bytes_read += png->size();
  const SniffedPicture sniffed = sniff_picture(*png);
  if (sniffed.format != PictureFormat::png) return fail("the conversion gave no PNG");
  auto made = make_raster_picture(*png, sniffed);
  if (!made) return fail("it is too large to read");
  return made;
}

std::string_view refusal(PictureFormat format) {
  switch (format) {
    case PictureFormat::none: return "its kind is not one a slide shows";
    case PictureFormat::emf:
    case PictureFormat::wmf: return "its metafile could not be played";
    default: return "it is too large to read";
  }
}

// The needed pixels of a side of `points`, at least 1.
std::uint32_t needed_pixels(float points, float pixels_per_point) {
  const double v = std::ceil(static_cast<double>(points) * pixels_per_point);
  if (!(v >= 1)) return 1;
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

// Counts a written picture once a slide; past the slide's budget the slide is too complex.
void charge_picture(SlideContext& context, const void* key, std::uint64_t pixels) {
  if (!context.spent.pictures_shown.insert(key).second) return;
  context.spent.picture_pixels += pixels;
  if (context.spent.picture_pixels > kSlideMaxPicturePixels) throw SlideTooComplex{};
}

std::uint32_t frame_pixels(float side) {
  double v = std::max(1.0, static_cast<double>(side));
  if (std::isnan(v)) return 1;
  return static_cast<std::uint32_t>(std::min(v, 4294967295.0));
}

}  // namespace

inline namespace slides_pictures {
SniffedPicture sniff_picture(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n < 2) return {};
  if (n >= 89 && le32(b, 0) == 1 && starts_with(b, " EMF", 40)) return {PictureFormat::emf};
  if (n >= 23 && le32(b, 0) == 0x9AC6CDD7) return {PictureFormat::wmf};
  if (n >= 19 && (le16(b, 0) == 1 || le16(b, 0) == 2) && le16(b, 2) == 9) return {PictureFormat::wmf};
  if (n >= 25 && starts_with(b, "\x89PNG")) return {PictureFormat::png, be32(b, 16), be32(b, 20)};
  if (b[0] == 0xFF && b[1] == 0xD8) {
    auto [w, h] = jpeg_size(b);
    return {PictureFormat::jpeg, w, h};
  }
  if (n >= 11 && starts_with(b, "GIF8")) return {PictureFormat::gif, le16(b, 6), le16(b, 8)};
  if (n >= 31 && starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return {PictureFormat::webp};
  // Classic and big TIFF, either byte order; a BMP's file header and the size of its info header.
  if (n >= 8 && (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4)) ||
                 starts_with(b, std::string_view("II+\0", 4)) || starts_with(b, std::string_view("MM\0+", 4)))) {
    return {PictureFormat::tiff};
  }
  if (n >= 26 && starts_with(b, "BM")) return {PictureFormat::bmp};
  return {};
}
}  // namespace slides_pictures

void set_slide_picture_to_png(SlidePictureToPng convert) { g_to_png.set(std::move(convert)); }

const PackageRelationship* find_relationship_by_id(const std::unordered_map<std::string, RelationshipMap>& relationships,
                                                   std::string_view part_path, std::string_view id) {
  auto part = relationships.find(std::string(part_path));
  if (part == relationships.end()) return nullptr;
  auto rel = part->second.find(std::string(id));
  return rel == part->second.end() ? nullptr : &rel->second;
}

void note_picture_not_shown(PresentationInfo& info, std::string_view key, std::string_view why) {
  if (!info.pictures_not_shown.emplace(key).second) return;
  if (info.pictures_not_shown.size() <= kLoggedPicturesNotShown) {
    write_log_record("slide_picture_not_shown", json{{"picture", std::string(key)}, {"why", std::string(why)}});
  }
}

std::string pictures_not_shown_text(std::uint64_t count) {
  if (count == 0) return {};
  return fmt::format("{} picture{} could not be shown.", count, count == 1 ? "" : "s");
}

std::shared_ptr<const SlidePicture> decode_slide_picture(PresentationInfo& info, std::string_view part_path,
                                                         std::string_view id) {
  const PackageRelationship* rel = find_relationship_by_id(info.relationships, part_path, id);
  if (!rel) {
    if (!id.empty()) note_picture_not_shown(info, fmt::format("{} {}", part_path, id), "no such relationship");
    return nullptr;
  }
  if (rel->is_external) {
    note_picture_not_shown(info, rel->target, "a linked picture is not fetched");
    return nullptr;
  }
  if (auto cached = info.picture_cache.find(rel->target); cached != info.picture_cache.end()) {
    if (!cached->second) note_picture_not_shown(info, rel->target, "");
    return cached->second;
  }

  std::shared_ptr<SlidePicture> picture;
  std::string why = "its part cannot be read";
  if (auto bytes = read_package_part(info.package, rel->target)) {
    auto sniffed = sniff_picture(*bytes);
    why = refusal(sniffed.format);
    if (sniffed.format == PictureFormat::emf || sniffed.format == PictureFormat::wmf) {
      if (auto svg = convert_metafile_to_svg(*bytes)) {
        auto made = std::make_shared<SlidePicture>();
        made->pixel_width = frame_pixels(svg->width);
        made->pixel_height = frame_pixels(svg->height);
        made->decoded_pixels = svg->bitmap_pixels;
        made->metafile_svg = std::move(*svg);
        picture = std::move(made);
      }
    } else if (sniffed.format == PictureFormat::tiff || sniffed.format == PictureFormat::bmp) {
      auto made = make_converted_picture(info, *bytes, sniffed.format);
      if (made) picture = std::move(*made);
      else why = made.error();
    } else if (sniffed.format != PictureFormat::none) {
      picture = make_raster_picture(*bytes, sniffed);
    }
  }
  if (picture) picture->part = rel->target;
  else note_picture_not_shown(info, rel->target, why);
  info.picture_cache.emplace(rel->target, picture);
  return picture;
}

namespace {

// A copy of a picture with copies, its sides divided by 2^shrink (and toned), within what the
// presentation may decode for copies; nothing past it or for one that does not decode.
std::optional<std::string> make_copy(SlideContext& context, const SlidePicture& picture, unsigned shrink,
                                     const PixelTone* tone) {
  const PictureCopies& copies = *picture.copies;
  const std::uint64_t source = std::uint64_t{copies.size.width} * copies.size.height;
  std::uint64_t* spent = context.presentation ? &context.presentation->copied_pixels : nullptr;
  if (spent && *spent + source > kSlidePictureDecodeBudget) return std::nullopt;
  if (spent) *spent += source;
  std::vector<std::uint8_t> decoded;
  std::span<const std::uint8_t> bytes;
  if (copies.bytes) bytes = *copies.bytes;
  if (!picture.data_uri.empty()) {
    // A picture within the budgets keeps only its data URI: its bytes come back from it.
    decoded = decode_base64_lenient(std::string_view(picture.data_uri).substr(picture.data_uri.find(',') + 1));
    bytes = decoded;
  }
  auto uri = reduce_picture_to_data_uri(bytes, copies.format, shrink, tone);
  if (!uri) return std::nullopt;
  return std::move(*uri);
}

// A picture's href charged to the slide; one drawn plainly becomes the output's stand-in for it.
const std::string* hand_out_picture(SlideContext& context, const std::string* href, std::uint64_t pixels, bool plain) {
  charge_picture(context, href, pixels);
  if (plain && context.presentation && context.presentation->pdf_pictures) {
    if (const std::string* stand_in = context.presentation->pdf_pictures->stand_in(*href)) href = stand_in;
  }
  charge_svg_bytes(context, href->size());
  // In the picture outputs the slide is charged for the picture itself: a slide they cannot cut into
  // layers gets its pictures back.
  if (plain && context.presentation && context.presentation->shared_pictures) {
    if (const std::string* stand_in = context.presentation->shared_pictures->stand_in(*href)) href = stand_in;
  }
  return href;
}

// The key of a copy by its tone and shrink.
std::string copy_key(const PixelTone* tone, unsigned shrink) {
  std::string key = !tone ? "plain" : tone->grey ? "grey" : "duotone";
  if (tone)
    for (const auto& colour : {tone->dark, tone->light})
      for (float c : colour) key += fmt::format(" {}", c);
  key += fmt::format(" /{}", shrink);
  return key;
}

// In the picture outputs, a large picture drawn plainly is decoded once at its copy's size and handed
// to the store as pixels: nothing is encoded for it. Decoded here, not on a picture worker, as a
// picture that does not decode draws nothing of its shape (its outline, its shadow). Charged to the
// presentation's decoding budget once (null past it) and to the slide like the copy it stands for
// (its data URI, should the slide be drawn whole: reckoned at the picture's own bytes a pixel).
const std::string* shared_copy_href(SlideContext& context, const SlidePicture& picture, unsigned shrink,
                                    const PixelTone* tone) {
  PresentationInfo* info = context.presentation;
  PictureCopies& copies = *picture.copies;
  auto [known, fresh] = copies.shared.try_emplace(copy_key(tone, shrink), nullptr);
  if (fresh) {
    const std::uint64_t source = std::uint64_t{copies.size.width} * copies.size.height;
    if (info->copied_pixels + source <= kSlidePictureDecodeBudget) {
      info->copied_pixels += source;
      if (auto decoded = reduce_picture_to_pixels(*copies.bytes, copies.format, shrink, tone)) {
        SharedSlidePictures::Copy copy{copies.bytes, copies.format, copies.size, shrink, std::nullopt};
        if (tone) copy.tone = *tone;
        known->second = info->shared_pictures->stand_in(std::move(copy), std::move(*decoded));
      }
    }
  }
  const std::string* stand_in = known->second;
  if (!stand_in) return nullptr;
  const RasterSize s = shrunk_size(copies.size, shrink);
  const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
  charge_picture(context, stand_in, pixels);
  const double bytes = double(copies.bytes->size()) * double(pixels) / (double(copies.size.width) * copies.size.height);
  charge_svg_bytes(context, static_cast<std::uint64_t>(bytes * 4 / 3) + 32);
  return stand_in;
}

// Whether a large picture drawn plainly is left to the picture outputs' store to decode.
bool store_makes_copy(const SlideContext& context, const SlidePicture& picture) {
  return context.presentation && context.presentation->shared_pictures && picture.data_uri.empty() &&
         picture.copies && picture.copies->bytes;
}

}  // namespace

namespace {

const std::string* find_shown_href(SlideContext& context, const SlidePicture& picture, float width, float height,
                                   bool plain) {
  const float density = context.presentation ? context.presentation->picture_pixels_per_point
                                             : kSlidePdfPicturePixelsPerPoint;
  const std::string* href = &picture.data_uri;
  // In a PDF a picture drawn plainly is not decoded by the renderer: the PDF stores it as it is, so
  // neither the slide's picture budget nor a smaller copy applies to it. Only a JPEG with four times
  // the pixels or more than its frame needs at the PDF's resolution goes in as one smaller JPEG for
  // that size, as the office suite's PDFs hold such photos; a PNG keeps its pixels.
  bool reduce = false;
  if (plain && !href->empty() && context.presentation && context.presentation->pdf_pictures) {
    PdfPictureSharing& pdf = *context.presentation->pdf_pictures;
    const RasterSize needed{needed_pixels(width, density), needed_pixels(height, density)};
    reduce = picture.copies && picture.copies->format == RasterFormat::jpeg && shrink_to_cover(picture.copies->size, needed) > 0;
    if (const std::string* stand_in = reduce ? pdf.smaller_stand_in(*href, needed.width, needed.height) : pdf.stand_in(*href)) {
      charge_svg_bytes(context, stand_in->size());
      return stand_in;
    }
  }
  std::uint64_t pixels = picture.decoded_pixels;
  const bool large = picture.data_uri.empty();
  const bool over_slide = context.spent.picture_pixels + pixels > kSlidePicturePixels &&
                          !context.spent.pictures_shown.contains(href);
  if ((large || over_slide || reduce) && picture.copies) {
    PictureCopies& copies = *picture.copies;
    const RasterSize needed{needed_pixels(width, density), needed_pixels(height, density)};
    const unsigned shrink = std::max(shrink_to_fit(copies.size, kSlidePictureDirectPixels),
                                     shrink_to_cover(copies.size, needed));
    if (plain && large && store_makes_copy(context, picture)) return shared_copy_href(context, picture, shrink, nullptr);
    if (shrink > 0) {
      auto copy = copies.by_shrink.find(shrink);
      if (copy == copies.by_shrink.end()) {
        copy = copies.by_shrink.emplace(shrink, make_copy(context, picture, shrink, nullptr)).first;
      }
      if (copy->second) {
        href = &*copy->second;
        const RasterSize s = shrunk_size(copies.size, shrink);
        pixels = std::uint64_t{s.width} * s.height;
      } else if (large) {
        return nullptr;
      }
    }
  }
  if (href->empty()) return nullptr;
  return hand_out_picture(context, href, pixels, plain);
}

}  // namespace

const std::string* shown_picture_href(SlideContext& context, const SlidePicture& picture, float width, float height,
                                      bool plain) {
  const std::string* href = find_shown_href(context, picture, width, height, plain);
  if (!href && context.presentation) {
    note_picture_not_shown(*context.presentation, picture.part, "past what the presentation's pictures may decode");
  }
  return href;
}

const std::string* toned_picture_href(SlideContext& context, const SlidePicture& picture, float width, float height,
                                      const PixelTone& tone) {
  PresentationInfo* info = context.presentation;
  if (!info || !(info->pdf_pictures || info->shared_pictures) || !picture.copies) return nullptr;
  PictureCopies& copies = *picture.copies;
  const RasterSize needed{needed_pixels(width, info->picture_pixels_per_point),
                          needed_pixels(height, info->picture_pixels_per_point)};
  const unsigned shrink =
      std::max(shrink_to_fit(copies.size, kSlidePictureDirectPixels), shrink_to_cover(copies.size, needed));
  if (store_makes_copy(context, picture)) return shared_copy_href(context, picture, shrink, &tone);
  std::string key = copy_key(&tone, shrink);
  auto made = copies.toned.find(key);
  if (made == copies.toned.end()) made = copies.toned.emplace(std::move(key), make_copy(context, picture, shrink, &tone)).first;
  if (!made->second) return nullptr;
  const RasterSize s = shrunk_size(copies.size, shrink);
  return hand_out_picture(context, &*made->second, std::uint64_t{s.width} * s.height, true);
}

void charge_metafile_picture(SlideContext& context, const SlidePicture& picture) {
  charge_picture(context, &picture, picture.decoded_pixels);
}

}  // namespace quorla
