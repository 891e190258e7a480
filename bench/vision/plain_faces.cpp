// Faces in a photo with OpenCV alone, as a user would write it: the whole picture decoded, shrunk to
// 1600 pixels, searched with the same cascade and settings as quorla-vision --faces.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  cv::CascadeClassifier cascade("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml");
  cv::Mat grey = cv::imread(argv[1], cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
  if (grey.empty() || cascade.empty()) return 1;
  const double f = std::min(1.0, 1600.0 / std::max(grey.cols, grey.rows));
  cv::Mat small, spread;
  cv::resize(grey, small, cv::Size(), f, f, cv::INTER_AREA);
  cv::equalizeHist(small, spread);
  std::vector<cv::Rect> faces;
  cascade.detectMultiScale(spread, faces, 1.1, 5, 0, cv::Size(24, 24));
  for (const auto& r : faces) std::printf("%g %g %g %g\n", r.x / f, r.y / f, r.width / f, r.height / f);
  return 0;
}
