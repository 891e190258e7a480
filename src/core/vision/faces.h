// Finding faces in a picture file, with OpenCV's frontal-face Haar cascade. Boxes are in the
// file's stored pixel grid whatever size the search ran at. Any number of threads may search at
// once (each thread keeps a classifier of its own); blocks the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

struct FaceBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// The faces in the order the detector lists them; none is an empty list. Errors: "Face detection
// is not available on this PC." (no cascade; the file is not opened), the decoding messages, and
// "Quorla could not look for faces in this image.\n{}".
Result<std::vector<FaceBox>> detect_faces(const std::filesystem::path& path, std::uint32_t side);
// detect_faces with the longest side 1600: what the image tools' query calls.
Result<std::vector<FaceBox>> detect_faces_default(const std::filesystem::path& path);

std::string face_search_error(const std::string& why);

// The cascade file: opencv-data's haarcascade_frontalface_default.xml. Tests point it elsewhere;
// an empty path restores the default.
std::filesystem::path face_cascade_path();
void set_face_cascade_path(std::filesystem::path path);

}  // namespace quorla
