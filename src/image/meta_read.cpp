// Reading a photo's metadata blocks out of its container, never decoding pixels and never failing:
// what cannot be found or read is absent.
#include <cstring>

#include "base/path_text.h"
#include "base/text.h"
#include "formats/tiff.h"
#include "image/container.h"
#include "image/heif_reader.h"
#include "image/jpeg.h"
#include "image/meta.h"

namespace quorla {

namespace {

// The cast only reinterprets the bytes as characters; lossy_utf8 makes the text, so metadata in a
// broken encoding still gives a string instead of an error.
std::string text_of(std::span<const std::uint8_t> bytes) {
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The size test comes first so that memcmp never reads past the end of a short block.
bool begins_with(std::span<const std::uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// The bytes before the first zero byte (all of them when there is none).
std::span<const std::uint8_t> up_to_zero(std::span<const std::uint8_t> data) {
  // Callers tell "no zero found" from the size alone: a result as long as the input means the
  // terminator is missing.
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data.data(), 0, data.size()));
  return zero ? data.first(static_cast<std::size_t>(zero - data.data())) : data;
}

// EXIF and XMP both travel in APP1 segments (marker 0xE1) and are told apart by their leading
// bytes. The first EXIF block that parses and the first XMP packet win; later ones are ignored.
void read_jpeg(std::span<const std::uint8_t> bytes, PhotoMetadata& meta) {
  if (auto listed = list_jpeg_segments(bytes)) {
    for (const auto& seg : listed->segments) {
      if (seg.marker != 0xE1) continue;
      const auto data = bytes.subspan(seg.payload_start, seg.end - seg.payload_start);
      // A payload under 6 bytes cannot hold the EXIF prefix, so has_exif_prefix is never asked
      // about one.
      if (data.size() < 6) continue;
      if (has_exif_prefix(data)) {
        if (!meta.exif) meta.exif = parse_exif_block(data.subspan(kExifPrefix.size()), false);
      } else if (data.size() >= kJpegXmpSignature.size() && begins_with(data, kJpegXmpSignature) && !meta.xmp) {
        meta.xmp = text_of(data.subspan(kJpegXmpSignature.size()));
      }
    }
  }
  // The colour profile comes from a separate parse, so it can be found even when the segment
  // listing failed.
  if (auto info = read_jpeg_info(bytes)) meta.icc = info->icc_profile;
}

// Unlike the JPEG reader, a later eXIf or XMP chunk replaces what an earlier one gave.
void read_png(std::span<const std::uint8_t> bytes, PhotoMetadata& meta) {
  const auto chunks = list_png_chunks(bytes);
  if (!chunks) return;
  for (const auto& c : *chunks) {
    const auto& d = c.data;
    if (c.type == fourcc("eXIf")) {
      meta.exif = parse_exif_block(d, false);
    } else if (c.type == fourcc("iCCP")) {
      // A single zero byte records that a profile exists; it is not profile data and must not be
      // parsed as such.
      meta.icc = std::vector<std::uint8_t>{0};
    } else if (c.type == fourcc("tEXt")) {
      const auto keyword = up_to_zero(d);
      // Without a zero there is no border between keyword and text, so the chunk is skipped. For
      // "Title", zero, "Sun" the keyword has 5 of 9 bytes and the text starts at byte 6.
      if (d.empty() || keyword.size() == d.size()) continue;
      const std::string text = text_of(d.subspan(keyword.size() + 1));
      meta.png_texts.emplace_back(text_of(keyword), std::string(utf8_prefix(text, 200)));
    } else if (c.type == fourcc("zTXt")) {
      // The text of a zTXt chunk is compressed, so only its keyword is listed, with an empty text.
      meta.png_texts.emplace_back(text_of(up_to_zero(d)), std::string());
    } else if (c.type == fourcc("iTXt")) {
      const bool xmp_chunk = d.size() >= 18 && begins_with(d, kPngXmpKeyword) && d[17] == 0;
      if (!xmp_chunk) {
        meta.png_texts.emplace_back(text_of(up_to_zero(d)), std::string());
        continue;
      }
      // Keyword and its zero (18 bytes), compression flag, method, language tag, translated keyword.
      if (d.size() < 20 || d[18] != 0) continue;
      const auto rest = d.subspan(20);
      const auto language = up_to_zero(rest);
      if (d.size() == 20 || language.size() == rest.size()) {
        meta.xmp.reset();
        continue;
      }
      // Two zero-terminated strings precede the packet. With both empty and the packet "abc", the
      // chunk has 25 bytes: the zeros sit at 20 and 21, and the text starts at 22.
      const auto after_language = rest.subspan(language.size() + 1);
      const auto translated = up_to_zero(after_language);
      if (translated.size() == after_language.size()) {
        meta.xmp.reset();
        continue;
      }
      meta.xmp = text_of(after_language.subspan(translated.size() + 1));
    }
  }
}

void read_webp(std::span<const std::uint8_t> bytes, PhotoMetadata& meta) {
  const auto chunks = list_webp_chunks(bytes);
  if (!chunks) return;
  for (const auto& c : *chunks) {
    if (c.type == fourcc("EXIF"))
      meta.exif = parse_exif_block(c.data, false);
    else if (c.type == fourcc("ICCP"))
      meta.icc = std::vector<std::uint8_t>(c.data.begin(), c.data.end());
    else if (c.type == fourcc("XMP "))
      meta.xmp = text_of(c.data);
  }
}

void read_heif(std::span<const std::uint8_t> bytes, PhotoMetadata& meta) {
  const auto info = parse_heif(bytes);
  if (!info) return;
  if (auto block = read_heif_exif(*info, bytes)) meta.exif = parse_exif_block(*block, false);
  if (const HeifItem* item = find_heif_xmp_item(*info)) {
    // An item whose data cannot be read leaves the XMP absent and does not stop the profile from
    // being read.
    if (auto data = read_heif_item_data(bytes, item->extents)) meta.xmp = text_of(*data);
  }
  meta.icc = read_heif_icc_profile(*info, bytes);
}

// The XMP packet of a TIFF file: tag 700 of its first directory.
std::optional<std::string> read_tiff_xmp(std::span<const std::uint8_t> bytes) {
  const auto header = tiff::read_header(bytes);
  if (!header) return std::nullopt;
  const auto source = tiff::span_source(bytes);
  const auto directory = tiff::read_directory(source, header->first_directory, header->order);
  if (!directory) return std::nullopt;
  for (std::size_t i = 0; i < directory->entries.size(); ++i) {
    const auto& raw = directory->entries[i];
    if (tiff::view_entry(raw, header->order).tag != 700) continue;
    const auto place = tiff::value_place(raw, tiff::entry_offset(directory->offset, i), header->order, bytes.size());
    // Comparing the size with the bytes left avoids adding two numbers from the file, which could
    // overflow. In a 100-byte file, offset 90 and size 20 fail because 20 exceeds 10. The offset
    // test must come first, or the subtraction would wrap.
    if (!place || place->offset > bytes.size() || place->size > bytes.size() - place->offset) return std::nullopt;
    return text_of(bytes.subspan(static_cast<std::size_t>(place->offset), static_cast<std::size_t>(place->size)));
  }
  return std::nullopt;
}

}  // namespace

// The format must be one of these lower-case names; any other gives an empty result.
PhotoMetadata read_photo_metadata(std::span<const std::uint8_t> bytes, std::string_view format) {
  PhotoMetadata meta;
  if (format == "jpg" || format == "jpeg")
    read_jpeg(bytes, meta);
  else if (format == "png")
    read_png(bytes, meta);
  else if (format == "webp")
    read_webp(bytes, meta);
  else if (format == "heic" || format == "heif" || format == "avif")
    read_heif(bytes, meta);
  else if (format == "tif" || format == "tiff") {
    // A TIFF file is itself the structure that an EXIF block holds, so the whole file is passed to
    // the same parser.
    meta.exif = parse_exif_block(bytes, true);
    meta.xmp = read_tiff_xmp(bytes);
  }
  return meta;
}

}  // namespace quorla
