// Text recognition: the languages are settled before the picture is touched; the picture is decoded
// to at most 10000 pixels a side, framed with a 32-pixel border of its edge colour when that still
// fits (Tesseract finds text that touches the edge poorly), and laid out by Tesseract's automatic
// page segmentation. Boxes come back minus the border, times the decoder's scale factors.
#include "core/vision/ocr.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/path_text.h"
#include "core/vision/decode_image.h"
#include "core/vision/ocr_languages.h"
#include "core/vision/vision_loader.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kBorder = 32;

// The separator goes in only once something is in the result, so one item comes back bare and an
// empty list gives an empty string: {"eng", "deu"} with "+" gives "eng+deu".
std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

std::string no_language_text(const std::string& package) {
  return fmt::format(
      "Quorla has no text recognition language installed.\nAdd a language with its text recognition data by "
      "installing the package {}.",
      package);
}

// The code is empty when the tag maps to no Tesseract code at all. No package can be named then,
// so the text falls back to general advice instead of building a name from nothing.
std::string cannot_read_text(const std::string& tag, const std::optional<std::string>& code) {
  return fmt::format("Quorla cannot read text in {} yet.\nAdd that language with its text recognition data by {}.", tag,
                     code ? "installing the package " + ocr_package_name(*code) : std::string("installing its tesseract-ocr package"));
}

// The padded (or plain) BGRA picture composited over white as RGB: premultiplied colour plus the
// white that shows through, so text on a transparent background stays readable.
std::vector<std::uint8_t> rgb_over_white(std::span<const std::uint8_t> bgra) {
  std::vector<std::uint8_t> rgb(bgra.size() / 4 * 3);
  for (std::size_t i = 0, o = 0; i + 3 < bgra.size(); i += 4, o += 3) {
    // Colour is premultiplied, so adding 255 minus alpha puts white behind it: black at alpha 128
    // becomes 0 + 127 = 127, and a fully clear pixel becomes 255. The clamp keeps a colour byte
    // larger than its alpha from wrapping round to dark. Red and blue trade places on the way,
    // since the source order is BGRA.
    const unsigned clear = 255u - bgra[i + 3];
    rgb[o] = static_cast<std::uint8_t>(std::min(255u, bgra[i + 2] + clear));
    rgb[o + 1] = static_cast<std::uint8_t>(std::min(255u, bgra[i + 1] + clear));
    rgb[o + 2] = static_cast<std::uint8_t>(std::min(255u, bgra[i] + clear));
  }
  return rgb;
}

}  // namespace

std::string ocr_error(const std::string& why) {
  return fmt::format("Quorla could not read the text in this image.\n{}", why);
}

// The sum is made in 64 bits so a huge side cannot wrap and seem to fit. With a limit of 10000, a
// longer side of 9936 gives 9936 + 64 = 10000 and gets the border; 9937 gets none.
std::uint32_t ocr_border(std::uint32_t width, std::uint32_t height, std::uint32_t largest) {
  return static_cast<std::uint64_t>(std::max(width, height)) + 2 * kBorder <= largest ? kBorder : 0;
}

std::vector<std::uint8_t> pad_image_for_ocr(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t height) {
  const std::uint64_t w = width, h = height;
  std::uint64_t sum[4] = {0, 0, 0, 0};
  std::uint64_t count = 0;
  auto add = [&](std::uint64_t x, std::uint64_t y) {
    const std::uint8_t* p = pixels.data() + (y * w + x) * 4;
    for (int c = 0; c < 4; ++c) sum[c] += p[c];
    ++count;
  };
  // The top and bottom rows are summed whole and the side columns without their corners, so no
  // pixel counts twice: 3 x 3 gives 3 + 3 + 2 = 8 pixels. The tests on h and w do the same for a
  // picture one row high or one column wide. An empty picture or a buffer too short for its size
  // adds nothing, and count stays 0.
  if (w > 0 && h > 0 && pixels.size() >= w * h * 4) {
    for (std::uint64_t x = 0; x < w; ++x) add(x, 0);
    if (h > 1)
      for (std::uint64_t x = 0; x < w; ++x) add(x, h - 1);
    for (std::uint64_t y = 1; y + 1 < h; ++y) {
      add(0, y);
      if (w > 1) add(w - 1, y);
    }
  }
  std::uint8_t colour[4] = {0, 0, 0, 0};
  if (count > 0)
    for (int c = 0; c < 4; ++c) colour[c] = static_cast<std::uint8_t>(sum[c] / count);

  // The output is 64 pixels larger each way even when count is 0; it is then filled with zero
  // bytes and no source row is copied. The border is always kBorder, so ocr_image calls this only
  // when ocr_border allowed one.
  const std::uint64_t pw = w + 2 * kBorder, ph = h + 2 * kBorder;
  std::vector<std::uint8_t> out(pw * ph * 4);
  for (std::uint64_t i = 0; i < pw * ph; ++i) std::copy(colour, colour + 4, out.begin() + static_cast<std::ptrdiff_t>(i * 4));
  if (count > 0) {
    for (std::uint64_t y = 0; y < h; ++y) {
      std::copy_n(pixels.data() + y * w * 4, w * 4, out.data() + ((y + kBorder) * pw + kBorder) * 4);
    }
  }
  return out;
}

OcrWord source_word(std::string text, int left, int top, int right, int bottom, std::uint32_t border, double scale_x,
                    double scale_y, std::uint32_t line) {
  // Position loses the border before scaling, while the border cancels out of width and height:
  // left 42 and right 72 with border 32 and scale 2 give x 20 and width 60. Left and top become
  // double first because an int minus the unsigned border would wrap for a box that starts inside
  // the border. Such a box keeps its negative position.
  OcrWord word;
  word.text = std::move(text);
  word.x = (static_cast<double>(left) - border) * scale_x;
  word.y = (static_cast<double>(top) - border) * scale_y;
  word.width = static_cast<double>(right - left) * scale_x;
  word.height = static_cast<double>(bottom - top) * scale_y;
  word.line = line;
  return word;
}

Result<std::vector<OcrWord>> ocr_image(const fs::path& path, const std::optional<std::string>& tag) {
  std::vector<std::string> codes;
  if (tag) {
    if (!is_well_formed_language_tag(*tag)) {
      return fail(fmt::format("Unknown language \"{}\".\nthis is not a well-formed language tag", *tag));
    }
    auto code = tesseract_code_for_tag(*tag);
    // A named language has no fallback: without its data file the call fails rather than reading
    // in another language.
    if (!code || !has_traineddata(*code)) return fail(cannot_read_text(*tag, code));
    codes.push_back(*code);
  } else {
    // The user's languages are filtered instead, and those without data are dropped silently as
    // long as one remains. The list has at least one code, which is what makes wanted.front()
    // valid below.
    const auto wanted = profile_tesseract_codes();
    for (const auto& code : wanted)
      if (has_traineddata(code)) codes.push_back(code);
    if (codes.empty()) {
      return fail(fmt::format("{}\nno recognition data for {} in {}", no_language_text(ocr_package_name(wanted.front())),
                              joined(wanted, ", "), tessdata_dir().string()));
    }
  }
  // Tesseract takes several languages as one string joined by "+", here in the user's order of
  // preference.
  const std::string languages = joined(codes, "+");

  auto module = vision_module();
  if (!module) return fail(ocr_error(module.error()));
  (*module)->pin_openmp_threads();
  const std::string tessdata = tessdata_dir().string();
  // This creates the calling thread's engine, or finds it, so unusable data is reported before the
  // picture is decoded. The engine is kept under the folder and language strings, and read_words
  // must get the same two on this thread to reuse it.
  if (!(*module)->ocr_engine_ready(tessdata.c_str(), languages.c_str())) {
    return fail(fmt::format("{}\nTesseract could not load {} from {}", no_language_text(ocr_package_name(codes.front())),
                            languages, tessdata));
  }

  auto bitmap = decode_image(path, kOcrLargestSide, PixelFormat::Bgra8);
  if (!bitmap) return bitmap.take_error();

  const std::uint32_t border = ocr_border(bitmap->width, bitmap->height, kOcrLargestSide);
  std::vector<std::uint8_t> rgb;
  std::uint32_t w = bitmap->width, h = bitmap->height;
  try {
    if (border > 0) {
      auto padded = pad_image_for_ocr(bitmap->pixels, w, h);
      bitmap->pixels = {};
      rgb = rgb_over_white(padded);
      w += 2 * border;
      h += 2 * border;
    } else {
      rgb = rgb_over_white(bitmap->pixels);
      bitmap->pixels = {};
    }
  } catch (const std::bad_alloc&) {
    // At the 10000 pixel limit the BGRA picture is 400,000,000 bytes and the RGB copy another
    // 300,000,000, so a failed allocation is reported as an ordinary error.
    return fail(ocr_error("there is not enough memory for the picture"));
  }

  std::vector<vision::RawWord> raw;
  if (!(*module)->read_words(tessdata.c_str(), languages.c_str(), rgb.data(), w, h, raw)) {
    return fail(ocr_error("Tesseract could not recognise the picture"));
  }
  std::vector<OcrWord> words;
  words.reserve(raw.size());
  for (auto& word : raw) {
    // The border and the decoder's scales are undone together here; a border of 0 leaves only the
    // scaling.
    words.push_back(source_word(lossy_utf8(word.text), word.left, word.top, word.right, word.bottom, border,
                                bitmap->scale_x, bitmap->scale_y, word.line));
  }
  return words;
}

}  // namespace quorla
