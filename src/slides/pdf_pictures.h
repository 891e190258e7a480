// The pictures of a slide PDF, stored once. The SVG renderer hands the PDF writer decoded pixels,
// one copy a page: a master's background on twenty slides is twenty pictures, each re-encoded as
// deflated pixels even when it was a JPEG. After the pages are written, identical pictures become
// one object, and a picture whose pixels are exactly those of a JPEG the slides showed is stored as
// that JPEG.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quorla {

class PdfPictureSharing {
 public:
  PdfPictureSharing();
  ~PdfPictureSharing();
  PdfPictureSharing(const PdfPictureSharing&) = delete;
  PdfPictureSharing& operator=(const PdfPictureSharing&) = delete;

  // Notes the JPEG pictures (data URIs) of one slide's SVG text; each distinct one is kept once.
  void note_slide(std::string_view svg);
  // The finished PDF rewritten with each picture stored once; the PDF as it was when libqpdf
  // cannot read or write it.
  std::vector<std::uint8_t> share(std::vector<std::uint8_t> pdf) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorla
