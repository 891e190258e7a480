// What decoding one picture of a PDF holds in memory while pdfium draws it, known before it draws:
// from the picture's last filter, its size and the first bytes of its data (a JPEG 2000
// codestream's own size and components, which pdfium decodes whatever the dictionary says; a JPEG's
// frame and whether its scans make the decoder keep the whole picture). pdfium decodes a picture in
// one step that nothing can stop, so this is what keeps one small picture from filling the memory.
// Plain C++17 over bytes: the page budget and its fuzz target build it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorla {

struct PictureData {
  std::string filter;              // the last filter, such as "/JPXDecode"; empty for none
  std::uint64_t width = 0;         // as the dictionary gives them
  std::uint64_t height = 0;
  int components = 0;              // of its colour space; 0 when not known
  int bits_per_component = 8;
  const unsigned char* head = nullptr;  // the first bytes of its data, the earlier filters undone
  std::size_t head_size = 0;
};

// How many of the data's first bytes the measure reads at most.
inline constexpr std::size_t kPictureHeadBytes = 64 * 1024;

// The bytes decoding the picture holds at once: JPEG 2000 four a sample of each component at the
// codestream's size and the picture made from them, JBIG2 a bit a pixel twice (its page and the
// picture), a JPEG whose scans are not all interleaved (progressive ones) two a sample, filters
// pdfium undoes whole (LZW, ASCII85, ASCIIHex) or no filter the unpacked samples, and the filters
// pdfium undoes a row at a time (Flate, RunLength, CCITT fax, a baseline JPEG) a few rows.
std::uint64_t picture_decode_bytes(const PictureData& picture);

}  // namespace quorla
