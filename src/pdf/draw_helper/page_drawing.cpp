/*
 * Paints the page over white with pdfium's progressive renderer, continuing from pause to pause
 * until it finishes, fails or is stopped, then lays the form fields on top.
 */
#include "pdf/draw_helper/page_drawing.h"

namespace quorla {

int draw_page_into(pdfium::Bitmap bitmap, pdfium::Page page, pdfium::FormHandle form, int width, int height,
                   pdfium::Pause* pause, const std::function<bool()>& stopped) {
  const auto& a = pdfium::api();
  pdfium::call(a.BitmapFillRect, bitmap, 0, 0, width, height, 0xFFFFFFFFul);
  int status = pdfium::call(a.RenderPageBitmapStart, bitmap, page, 0, 0, width, height, 0, pdfium::kRenderAnnotations,
                            pause);
  while (status == pdfium::kRenderToBeContinued && !(stopped && stopped()))
    status = pdfium::call(a.RenderPageContinue, page, pause);
  // Needed after a stop or failure too: pdfium keeps the progressive rendering's state with the
  // page until this call.
  pdfium::call(a.RenderPageClose, page);
  if (status != pdfium::kRenderFailed && status != pdfium::kRenderToBeContinued && form)
    pdfium::call(a.FormDraw, form, bitmap, page, 0, 0, width, height, 0, pdfium::kRenderAnnotations);
  return status;
}

}  // namespace quorla
