/*
 * Finds faces by decoding a picture at reduced size, searching it in the vision module and scaling
 * the boxes back to the file's grid. The module and the cascade are tested before the picture is
 * opened, so a PC that lacks either answers without the cost of decoding. The cascade path is
 * shared between threads behind a mutex; a search copies it once at the start, so a later change
 * leaves that search alone.
 */
#include "core/vision/faces.h"

#include <mutex>

#include <fmt/format.h>

#include "core/vision/decode_image.h"
#include "core/vision/vision_loader.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
constexpr std::uint32_t kDefaultSide = 1600;

std::mutex g_cascade_mu;
fs::path g_cascade_override;

}  // namespace

std::string face_search_error(const std::string& why) {
  return fmt::format("Quorla could not look for faces in this image.\n{}", why);
}

fs::path face_cascade_path() {
  std::lock_guard lock(g_cascade_mu);
  return g_cascade_override.empty() ? fs::path(kDefaultCascade) : g_cascade_override;
}

void set_face_cascade_path(fs::path path) {
  std::lock_guard lock(g_cascade_mu);
  g_cascade_override = std::move(path);
}

Result<std::vector<FaceBox>> detect_faces(const fs::path& path, std::uint32_t side) {
  auto module = vision_module();
  if (!module) return fail(fmt::format("Face detection is not available on this PC.\n{}", module.error()));
  const std::string cascade = face_cascade_path().string();
  if (!(*module)->face_detector_ready(cascade.c_str())) return fail("Face detection is not available on this PC.");

  // Grey takes a quarter of the memory. Any failure leads to a second try in colour, and if that
  // fails too, its message is the one returned.
  auto bitmap = decode_image(path, side, PixelFormat::Gray8);
  if (!bitmap) {
    bitmap = decode_image(path, side, PixelFormat::Bgra8);
    if (!bitmap) return bitmap.take_error();
  }
  std::vector<vision::FaceRect> found;
  std::string why;
  if (!(*module)->find_faces(cascade.c_str(), bitmap->pixels.data(), bitmap->width, bitmap->height,
                             bitmap->format == PixelFormat::Gray8, found, why)) {
    return fail(face_search_error(why));
  }

  std::vector<FaceBox> faces;
  faces.reserve(found.size());
  for (const auto& r : found) {
    // At scale 2.5 a box with x 200 and width 80 becomes x 500 and width 200.
    faces.push_back(FaceBox{r.x * bitmap->scale_x, r.y * bitmap->scale_y, r.width * bitmap->scale_x,
                            r.height * bitmap->scale_y});
  }
  return faces;
}

Result<std::vector<FaceBox>> detect_faces_default(const fs::path& path) { return detect_faces(path, kDefaultSide); }

}  // namespace quorla
