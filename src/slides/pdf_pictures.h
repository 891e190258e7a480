// The pictures of a slide PDF, stored once. The SVG renderer would hand the PDF writer decoded
// pixels, one copy a page: a master's background on twenty slides is twenty pictures, each decoded
// and deflated again, and a JPEG cropped or scaled comes out as its pixels. So a picture drawn
// plainly (not under a filter, not as a tile) reaches the renderer as a small stand-in picture
// that names it; the picture itself is read once, and after the pages are written every stand-in
// becomes that one picture object: a JPEG as its own bytes, a PNG losslessly, its crop and scale
// left to the page's clip and matrix. Other pictures are drawn by the renderer; of those, identical
// ones become one object, and one whose pixels are exactly those of a JPEG the slides showed is
// stored as that JPEG.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorla {

class PdfPictureSharing {
 public:
  PdfPictureSharing();
  ~PdfPictureSharing();
  PdfPictureSharing(const PdfPictureSharing&) = delete;
  PdfPictureSharing& operator=(const PdfPictureSharing&) = delete;

  // The stand-in's data URI for a picture's data URI (a JPEG or PNG the PDF can hold as it is), the
  // same one for the same picture; null for one the renderer must draw itself (another format, a
  // picture that does not read: the renderer shows nothing of it either). A data URI is known again
  // by its address, so it must live unchanged while the store is used (the presentation's pictures
  // and their smaller copies do).
  const std::string* stand_in(const std::string& data_uri);
  // The stand-in of a JPEG data URI made smaller once for a frame that needs width x height pixels
  // (at most a quarter more on a side); null when it cannot be made.
  const std::string* smaller_stand_in(const std::string& data_uri, std::uint32_t width, std::uint32_t height);

  // The bytes of the pictures stored so far.
  std::uint64_t stored_bytes() const;

  // Notes the JPEG pictures (data URIs) of one slide's SVG text; each distinct one is kept once.
  void note_slide(std::string_view svg);
  // The finished PDF rewritten with each stand-in replaced and each picture stored once. A PDF that
  // holds stand-ins cannot be saved as it is: when libqpdf cannot read or write it, the message.
  Result<std::vector<std::uint8_t>> share(std::vector<std::uint8_t> pdf) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorla
