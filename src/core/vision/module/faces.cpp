// Face search with OpenCV's Haar cascade: the cascade's own window (24 px) is the smallest face,
// 10 % steps between scales, five overlapping hits make a face; the picture's contrast is spread first.
#include <filesystem>

#include "core/vision/module/entries.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace quorla::vision {

namespace {

namespace fs = std::filesystem;

constexpr double kScaleStep = 1.1;
constexpr int kMinNeighbours = 5;
constexpr int kMinFace = 24;

// One classifier per thread: CascadeClassifier is not safe to share while it detects.
struct ThreadClassifier {
  std::string loaded_from;
  cv::CascadeClassifier classifier;
};

cv::CascadeClassifier* classifier_for(const char* cascade) {
  thread_local ThreadClassifier t;
  if (t.loaded_from != cascade || t.classifier.empty()) {
    t.loaded_from = cascade;
    t.classifier = cv::CascadeClassifier();
    std::error_code ec;
    if (!fs::is_regular_file(cascade, ec) || !t.classifier.load(cascade)) return nullptr;
  }
  return t.classifier.empty() ? nullptr : &t.classifier;
}

}  // namespace

bool face_detector_ready(const char* cascade) noexcept {
  try {
    return classifier_for(cascade) != nullptr;
  } catch (...) {
    return false;
  }
}

bool find_faces(const char* cascade, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, bool grey,
                std::vector<FaceRect>& faces, std::string& why) noexcept {
  try {
    cv::CascadeClassifier* classifier = classifier_for(cascade);
    if (!classifier) {
      why = "the face detector could not be loaded";
      return false;
    }
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    cv::Mat grey_pixels;
    if (grey) {
      grey_pixels = cv::Mat(h, w, CV_8UC1, const_cast<std::uint8_t*>(pixels));
    } else {
      cv::cvtColor(cv::Mat(h, w, CV_8UC4, const_cast<std::uint8_t*>(pixels)), grey_pixels, cv::COLOR_BGRA2GRAY);
    }
    cv::Mat spread;
    cv::equalizeHist(grey_pixels, spread);
    std::vector<cv::Rect> found;
    classifier->detectMultiScale(spread, found, kScaleStep, kMinNeighbours, 0, cv::Size(kMinFace, kMinFace));
    faces.clear();
    faces.reserve(found.size());
    for (const cv::Rect& r : found) faces.push_back(FaceRect{r.x, r.y, r.width, r.height});
    return true;
  } catch (const cv::Exception& e) {
    why = e.err;
    return false;
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  } catch (...) {
    why = "the face detector failed";
    return false;
  }
}

}  // namespace quorla::vision
