// Fuzz target of the photo metadata readers and writers: the PNG and WEBP chunk lists, the three
// cleaners, the reading of every container, the listing, and the writers given what was read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "image/container.h"
#include "image/meta.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  list_png_chunks(bytes);
  list_webp_chunks(bytes);
  strip_png_metadata(bytes);
  strip_webp_metadata(bytes);
  strip_jpeg_metadata(bytes);
  for (std::string_view format : {"jpg", "png", "webp", "heic", "tiff"}) {
    PhotoMetadata meta = read_photo_metadata(bytes, format);
    list_photo_metadata(meta, nlohmann::json::array());
    MetadataEdits edits;
    edits.remove = {"gps", "thumbnail", "xmp:dc:title", "png:Comment"};
    edits.set = {{"exif:0x010F", "Maker"}};
    if (auto edited = edit_xmp_packet(meta, edits)) {
      (void)write_jpeg_metadata(bytes, edited->exif, meta.xmp);
      (void)write_webp_metadata(bytes, edited->exif, edited->xmp);
      (void)write_png_metadata(bytes, edited->exif, edited->xmp, edited->png_text_keywords);
    }
  }
  // The bytes as an XMP packet.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"dc:title", "xmp:Rating", "exif:GPSLatitude"}) find_xmp_property(text, name);
  return 0;
}
