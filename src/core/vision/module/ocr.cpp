// Text recognition with Tesseract: one engine per thread and language set, kept for the thread's
// next pictures; automatic page segmentation; words in the engine's order with their line numbers.
#include <map>
#include <memory>
#include <mutex>

#include "core/vision/module/entries.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace quorla::vision {

namespace {

// Tesseract's diagnostics ("Estimating resolution as ...") go nowhere. Its debug file is one
// setting for the whole process, so it is set once, before the first engine.
void quiet_tesseract() {
  static std::once_flag once;
  std::call_once(once, [] {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
  });
}

tesseract::TessBaseAPI* engine_for(const char* tessdata, const char* languages) {
  quiet_tesseract();
  thread_local std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> engines;
  const std::string key = std::string(tessdata) + '\n' + languages;
  if (auto it = engines.find(key); it != engines.end()) return it->second.get();
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (api->Init(tessdata, languages, tesseract::OEM_DEFAULT) != 0) return nullptr;
  api->SetPageSegMode(tesseract::PSM_AUTO);
  return engines.emplace(key, std::move(api)).first->second.get();
}

}  // namespace

bool ocr_engine_ready(const char* tessdata, const char* languages) noexcept {
  try {
    return engine_for(tessdata, languages) != nullptr;
  } catch (...) {
    return false;
  }
}

bool read_words(const char* tessdata, const char* languages, const std::uint8_t* rgb, std::uint32_t width,
                std::uint32_t height, std::vector<RawWord>& words) noexcept {
  try {
    tesseract::TessBaseAPI* engine = engine_for(tessdata, languages);
    if (!engine) return false;
    engine->SetImage(rgb, static_cast<int>(width), static_cast<int>(height), 3, static_cast<int>(width) * 3);
    struct ClearAfter {
      tesseract::TessBaseAPI* api;
      ~ClearAfter() { api->Clear(); }
    } clear_after{engine};
    if (engine->Recognize(nullptr) != 0) return false;

    words.clear();
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (!it) return true;
    std::int64_t line = -1;
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++line;
      if (it->Empty(tesseract::RIL_WORD)) continue;
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      RawWord word;
      if (!text || !it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top, &word.right, &word.bottom)) continue;
      word.text = text.get();
      word.line = static_cast<std::uint32_t>(line < 0 ? 0 : line);
      words.push_back(std::move(word));
    } while (it->Next(tesseract::RIL_WORD));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace quorla::vision
