#include "core/vision/faces.h"

#include <mutex>

#include <fmt/format.h>

#include "core/vision/decode_image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
constexpr std::uint32_t kDefaultSide = 1600;

// The search: the cascade's own window (24 px) is the smallest face, 10 % steps between scales,
// five overlapping hits make a face; the picture's contrast is spread first.
constexpr double kScaleStep = 1.1;
constexpr int kMinNeighbours = 5;
constexpr int kMinFace = 24;

std::mutex g_cascade_mu;
fs::path g_cascade_override;

// One classifier per thread: CascadeClassifier is not safe to share while it detects.
struct ThreadClassifier {
  fs::path loaded_from;
  cv::CascadeClassifier classifier;
};

cv::CascadeClassifier* classifier_for(const fs::path& cascade) {
  thread_local ThreadClassifier t;
  if (t.loaded_from != cascade || t.classifier.empty()) {
    t.loaded_from = cascade;
    t.classifier = cv::CascadeClassifier();
    try {
      std::error_code ec;
      if (!fs::is_regular_file(cascade, ec) || !t.classifier.load(cascade.string())) return nullptr;
    } catch (const cv::Exception&) {
      return nullptr;
    }
  }
  return t.classifier.empty() ? nullptr : &t.classifier;
}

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
  cv::CascadeClassifier* classifier = classifier_for(face_cascade_path());
  if (!classifier) return fail("Face detection is not available on this PC.");

  auto bitmap = decode_image(path, side, PixelFormat::Gray8);
  cv::Mat grey;
  try {
    if (bitmap) {
      grey = cv::Mat(static_cast<int>(bitmap->height), static_cast<int>(bitmap->width), CV_8UC1, bitmap->pixels.data());
    } else {
      bitmap = decode_image(path, side, PixelFormat::Bgra8);
      if (!bitmap) return bitmap.take_error();
      cv::Mat bgra(static_cast<int>(bitmap->height), static_cast<int>(bitmap->width), CV_8UC4, bitmap->pixels.data());
      cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    }
  } catch (const cv::Exception& e) {
    return fail(face_search_error(e.err));
  }

  std::vector<cv::Rect> found;
  try {
    cv::Mat spread;
    cv::equalizeHist(grey, spread);
    classifier->detectMultiScale(spread, found, kScaleStep, kMinNeighbours, 0, cv::Size(kMinFace, kMinFace));
  } catch (const cv::Exception& e) {
    return fail(face_search_error(e.err));
  }

  std::vector<FaceBox> faces;
  faces.reserve(found.size());
  for (const cv::Rect& r : found) {
    faces.push_back(FaceBox{r.x * bitmap->scale_x, r.y * bitmap->scale_y, r.width * bitmap->scale_x,
                            r.height * bitmap->scale_y});
  }
  return faces;
}

Result<std::vector<FaceBox>> detect_faces_default(const fs::path& path) { return detect_faces(path, kDefaultSide); }

}  // namespace quorla
