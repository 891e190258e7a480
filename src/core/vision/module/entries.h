// The vision module's entry points (vision_module.h), one source each; only the table is exported.
#pragma once

#include "core/vision/vision_module.h"

namespace quorla::vision {

DecodeStatus decode(const DecodeRequest& request, std::vector<std::uint8_t>& pixels, std::string& why) noexcept;
bool face_detector_ready(const char* cascade) noexcept;
bool find_faces(const char* cascade, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, bool grey,
                std::vector<FaceRect>& faces, std::string& why) noexcept;
bool ocr_engine_ready(const char* tessdata, const char* languages) noexcept;
bool read_words(const char* tessdata, const char* languages, const std::uint8_t* rgb, std::uint32_t width,
                std::uint32_t height, std::vector<RawWord>& words) noexcept;
bool pin_openmp_threads() noexcept;

}  // namespace quorla::vision
