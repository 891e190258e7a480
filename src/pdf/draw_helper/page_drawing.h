// One page drawn by pdfium into a bitmap, the same way wherever it is drawn: in the program, a
// stretch at a time, or whole in the page-drawing helper (quorla-page-drawer).
#pragma once

#include <functional>

#include "pdf/pdfium_api.h"

namespace quorla {

// The page drawn into `bitmap` of `width` x `height` (filled opaque white first) with its
// annotations, then its form fields through `form` when it has one. pdfium asks `pause` between
// the page's objects; when `stopped` then says so, the drawing ends there. pdfium's status:
// kRenderToBeContinued when it was stopped, kRenderFailed when pdfium could not draw it.
int draw_page_into(pdfium::Bitmap bitmap, pdfium::Page page, pdfium::FormHandle form, int width, int height,
                   pdfium::Pause* pause, const std::function<bool()>& stopped = {});

}  // namespace quorla
