// Decoding with OpenCV's codecs: JPEGs reduced by 1/2, 1/4 or 1/8 inside the codec when asked,
// orientation ignored, no colour management; then 8-bit pixels of the wanted format, resized (area)
// straight into the caller's buffer.
#include <mutex>
#include <new>

#include "core/vision/module/entries.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace quorla::vision {

namespace {

void quiet_opencv() {
  static std::once_flag once;
  std::call_once(once, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}

int imread_flags(int reduction, bool grey) {
  switch (reduction) {
    case 2: return (grey ? cv::IMREAD_REDUCED_GRAYSCALE_2 : cv::IMREAD_REDUCED_COLOR_2) | cv::IMREAD_IGNORE_ORIENTATION;
    case 4: return (grey ? cv::IMREAD_REDUCED_GRAYSCALE_4 : cv::IMREAD_REDUCED_COLOR_4) | cv::IMREAD_IGNORE_ORIENTATION;
    case 8: return (grey ? cv::IMREAD_REDUCED_GRAYSCALE_8 : cv::IMREAD_REDUCED_COLOR_8) | cv::IMREAD_IGNORE_ORIENTATION;
    default: break;
  }
  if (grey) return cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION;
  return cv::IMREAD_UNCHANGED;  // keeps alpha; ignores the orientation too
}

void premultiply(cv::Mat& bgra) {
  for (int y = 0; y < bgra.rows; ++y) {
    auto* p = bgra.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgra.cols; ++x, p += 4) {
      const unsigned a = p[3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
    }
  }
}

// Whatever the codec gave, as 8-bit pixels of the wanted format (not yet resized); empty when the
// picture has an unusual number of channels.
cv::Mat to_format(cv::Mat m, bool grey) {
  if (m.depth() != CV_8U) {
    cv::Mat eight;
    if (m.depth() == CV_16U) m.convertTo(eight, CV_8U, 1.0 / 257.0);
    else if (m.depth() == CV_32F || m.depth() == CV_64F) m.convertTo(eight, CV_8U, 255.0);
    else m.convertTo(eight, CV_8U);
    m = eight;
  }
  cv::Mat out;
  if (grey) {
    switch (m.channels()) {
      case 1: return m;
      case 3: cv::cvtColor(m, out, cv::COLOR_BGR2GRAY); return out;
      case 4: cv::cvtColor(m, out, cv::COLOR_BGRA2GRAY); return out;
      default: return {};
    }
  }
  switch (m.channels()) {
    case 1: cv::cvtColor(m, out, cv::COLOR_GRAY2BGRA); return out;
    case 3: cv::cvtColor(m, out, cv::COLOR_BGR2BGRA); return out;
    case 4:
      out = m.isContinuous() ? m : m.clone();
      premultiply(out);
      return out;
    default: return {};
  }
}

}  // namespace

DecodeStatus decode(const DecodeRequest& request, std::vector<std::uint8_t>& pixels, std::string& why) noexcept {
  try {
    quiet_opencv();
    cv::Mat decoded = cv::imread(request.file, imread_flags(request.reduction, request.grey));
    if (decoded.empty()) return DecodeStatus::undecodable;
    cv::Mat converted = to_format(std::move(decoded), request.grey);
    if (converted.empty()) {
      why = "the picture has an unusual number of channels";
      return DecodeStatus::failed;
    }
    const int w = static_cast<int>(request.width), h = static_cast<int>(request.height);
    pixels.resize(static_cast<std::size_t>(request.width) * request.height * (request.grey ? 1 : 4));
    // The last step writes straight into the caller's buffer.
    cv::Mat target(h, w, request.grey ? CV_8UC1 : CV_8UC4, pixels.data());
    if (converted.cols == w && converted.rows == h) {
      converted.copyTo(target);
    } else {
      cv::resize(converted, target, target.size(), 0, 0, cv::INTER_AREA);
    }
    return DecodeStatus::ok;
  } catch (const std::bad_alloc&) {
    return DecodeStatus::out_of_memory;
  } catch (...) {
    return DecodeStatus::undecodable;
  }
}

}  // namespace quorla::vision
