// The table of entry points of the vision module, libquorla_vision.so: the code that calls OpenCV and
// Tesseract. The program opens the module on the first decode, face search or text recognition
// (vision_loader.h), so neither library tree (with their codecs, protobuf, curl, ...) is mapped or
// initialised at start-up. Both sides are built from this header; the module holds no state the
// program sets (folders, hooks, scratch files): everything it needs comes in the arguments.
// No exception leaves an entry point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorla::vision {

// Raised whenever an entry changes: a module of another build is refused, never called.
inline constexpr std::uint32_t kModuleVersion = 1;
inline constexpr const char* kModuleFile = "libquorla_vision.so";
inline constexpr const char* kModuleEntry = "quorla_vision_module";

enum class DecodeStatus : std::uint8_t {
  ok,
  undecodable,    // the codec gave no picture
  failed,         // `why` says
  out_of_memory,
};

struct DecodeRequest {
  const char* file = nullptr;  // absolute
  int reduction = 1;           // 2, 4, 8: a JPEG the codec itself reduces while it decodes
  bool grey = false;           // one byte a pixel, else premultiplied BGRA
  std::uint32_t width = 0;     // the size wanted: the decoded picture is resized (area) to it
  std::uint32_t height = 0;
};

struct FaceRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct RawWord {
  std::string text;  // the engine's bytes, not checked as UTF-8
  int left = 0, top = 0, right = 0, bottom = 0;
  std::uint32_t line = 0;
};

struct Module {
  std::uint32_t version;
  std::uint32_t size;  // sizeof(Module) on the module's side

  // `pixels` receives width * height * (1 or 4) bytes, rows without gaps.
  DecodeStatus (*decode)(const DecodeRequest& request, std::vector<std::uint8_t>& pixels, std::string& why);

  // Loads the calling thread's classifier from `cascade`; false when there is none to load.
  bool (*face_detector_ready)(const char* cascade);
  // The faces in `pixels` (`grey`: one byte a pixel, else BGRA), in the detector's order.
  bool (*find_faces)(const char* cascade, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     bool grey, std::vector<FaceRect>& faces, std::string& why);

  // Starts (or finds) the calling thread's engine for `languages` ("eng+deu") from `tessdata`.
  bool (*ocr_engine_ready)(const char* tessdata, const char* languages);
  // The words of an RGB picture (rows without gaps) by the calling thread's engine for those
  // languages; false when recognition failed.
  bool (*read_words)(const char* tessdata, const char* languages, const std::uint8_t* rgb, std::uint32_t width,
                     std::uint32_t height, std::vector<RawWord>& words);
  // OpenMP's parallel regions opened on the calling thread run on it alone (see openmp_pin.h).
  bool (*pin_openmp_threads)();
};

// The one function the module exports, by the name kModuleEntry (extern "C").
using ModuleEntry = const Module* (*)();

}  // namespace quorla::vision
