#include "pdf/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "base/fd_io.h"
#include "core/budgets.h"
#include "base/os_error.h"
#include "core/output.h"
#include "pdf/helpers.h"
#include "pdf/ocr.h"
#include "pdf/render.h"

namespace quorla {
namespace {

// A line break after a hyphen that follows one of these words stays where it is.
constexpr std::array<std::string_view, 56> kHyphenPrefixWords = {
    "well",  "self",  "non",   "co",    "re",    "pre",   "post",  "anti",  "ex",    "high",   "low",   "long",
    "short", "full",  "half",  "part",  "all",   "so",    "far",   "near",  "first", "second", "third", "one",
    "two",   "three", "four",  "five",  "ten",   "multi", "semi",  "sub",   "super", "cross",  "state", "world",
    "old",   "new",   "open",  "end",   "user",  "built", "up",    "down",  "out",   "over",   "under", "time",
    "real",  "life",  "best",  "worst", "make",  "take",  "follow", "check"};

// Text recognition draws pages at 300 dpi, within the same pixel budget as page pictures.
constexpr float kOcrScale = 4.1666665f;
constexpr std::uint32_t kOcrDpi = 300;
constexpr char32_t kSoftHyphen = 0x00AD;

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_lower(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }
bool is_letter(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }
bool is_scalar(std::uint32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, s.size(), c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::u32string_view trim_start(std::u32string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}
std::u32string_view trim_end(std::u32string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}
bool blank(std::u32string_view s) { return trim_end(s).empty(); }

// Full Unicode lower-casing of a short word, as UTF-8.
std::string lower_case(const std::u32string& word) {
  std::u16string in;
  for (char32_t c : word) {
    if (c < 0x10000) {
      in.push_back(static_cast<char16_t>(c));
    } else {
      in.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      in.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
  }
  std::u16string out(in.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), in.data(), static_cast<int32_t>(in.size()),
                           "", &status);
  if (U_FAILURE(status) || n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  std::u32string wide;
  for (std::size_t i = 0; i < out.size(); ++i) {
    char32_t c = out[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < out.size()) c = 0x10000 + ((c - 0xD800) << 10) + (out[++i] - 0xDC00);
    wide.push_back(c);
  }
  return to_utf8(wide);
}

void replace_all(std::u32string& s, std::u32string_view from, std::u32string_view to) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  s = std::move(out);
}

// Whether every pixel has the colour of the first: a page of one colour holds no words.
bool one_colour(const PagePixels& pixels) {
  const std::size_t step = pixels.channels;
  const auto& b = pixels.bytes;
  for (std::size_t i = step; i + step <= b.size(); i += step) {
    if (std::memcmp(b.data() + i, b.data(), step) != 0) return false;
  }
  return true;
}

struct OcrOutcome {
  std::string text;
  std::optional<std::string> failure;
};

// Entered with pdfium_lock held; leaves it let go.
OcrOutcome ocr_page(PdfiumDocument& doc, int index) {
  float w = 0, h = 0;
  bool blank = false;
  {
    auto page = PdfiumPage::load(doc, index);
    if (!page) {
      doc.unlock();
      return {{}, page.error()};
    }
    blank = page->draws_nothing();
    w = page->width();
    h = page->height();
  }
  // Nothing to draw: a blank page, which recognition would spend a second on to find nothing.
  if (blank) {
    doc.unlock();
    return {};
  }
  float scale = kOcrScale;
  const double area = static_cast<double>(w * scale) * static_cast<double>(h * scale);
  if (area > kPdfPagePixelCap) scale = static_cast<float>(std::sqrt(kPdfPagePixelCap / area)) * kOcrScale;
  auto pixels = draw_page_pixels(doc, index, pixel_side(w * scale), pixel_side(h * scale));
  doc.unlock();
  if (!pixels) return {{}, pixels.error()};
  // A page drawn in one colour (blank, or one fill) is not handed to text recognition: it finds
  // nothing there, and would take a second or more a page.
  if (one_colour(*pixels)) return {};

  auto scratch = make_temp_path("png");
  if (!scratch) return {{}, scratch.error()};
  auto words = [&]() -> Result<std::vector<PdfOcrWord>> {
    if (auto w = write_png_picture(*pixels, *scratch, kOcrDpi); !w) return w.take_error();
    return recognise_picture_text(*scratch);
  }();
  remove_file_quietly(*scratch);
  if (!words) return {{}, words.error()};

  std::string text;
  for (std::size_t i = 0; i < words->size(); ++i) {
    const auto& word = (*words)[i];
    if (i > 0) text += word.line == (*words)[i - 1].line ? " " : "\n";
    const std::u32string wide = to_u32(word.text);
    text += to_utf8(trim_end(trim_start(wide)));
  }
  return {normalize_page_text(text), std::nullopt};
}

// The text layer of one page with what its annotations show, halves of surrogate pairs joined and
// characters that are still not Unicode scalar values skipped.
Result<std::string> page_text_layer(PdfiumDocument& doc, int index) {
  auto page = PdfiumPage::load(doc, index, PageUse::read);
  if (!page) return fail(page_load_failure(page.error()));
  const auto& a = pdfium::api();
  pdfium::TextPage text = pdfium::call(a.TextLoadPage, page->handle());
  if (!text)
    return fail(fmt::format("The text of a page could not be read.\npage {}: the PDF library could not read its text", index + 1));
  struct CloseText {
    pdfium::TextPage t;
    ~CloseText() { pdfium::call(pdfium::api().TextClosePage, t); }
  } close_text{text};
  if (auto stop = doc.stop_reason(index)) return fail(*stop);
  std::string out;
  const int count = pdfium::call(a.TextCountChars, text);
  // pdfium holds a character past U+FFFF as its two UTF-16 halves, one index each.
  for (int i = 0; i < count; ++i) {
    if ((i & 0xFFFF) == 0xFFFF)
      if (auto stop = doc.stop_reason(index)) return fail(*stop);
    unsigned int c = pdfium::call(a.TextGetUnicode, text, i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      const unsigned int low = pdfium::call(a.TextGetUnicode, text, i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (is_scalar(c)) append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string_view trim_line_feeds(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

}  // namespace

std::u32string strip_nul_and_bom(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text)
    if (c != 0 && c != 0xFEFF) out.push_back(c);
  return out;
}

std::optional<std::u32string> join_hyphenated_lines(std::u32string_view current, std::u32string_view next) {
  if (current.empty() || next.empty()) return std::nullopt;
  const char32_t last = current.back();
  std::u32string_view head = current.substr(0, current.size() - 1);
  if (last == U'-') {
    std::u32string run = trailing_letters_reversed(head);
    if (run.size() < 2 || !is_lower(run.front()) || !is_lower(next.front())) return std::nullopt;
    std::u32string word(run.rbegin(), run.rend());
    const std::string lowered = lower_case(word);
    for (auto prefix : kHyphenPrefixWords)
      if (lowered == prefix) return std::nullopt;
  } else if (last == kSoftHyphen) {
    if (!is_letter(next.front())) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::u32string joined(head);
  joined += next;
  return joined;
}

std::string normalize_page_text(std::string_view input) {
  std::u32string text = to_u32(input);
  replace_all(text, U"\r\n", U"\n");
  replace_all(text, U"\r", U"\n");
  replace_all(text, U"\x02\n", U"-\n");
  replace_all(text, U"\x02", U"-\n");
  text = strip_nul_and_bom(text);

  std::vector<std::u32string_view> lines;
  {
    std::u32string_view rest = text;
    while (true) {
      auto nl = rest.find(U'\n');
      if (nl == std::u32string_view::npos) {
        lines.push_back(rest);
        break;
      }
      lines.push_back(rest.substr(0, nl));
      rest.remove_prefix(nl + 1);
    }
  }

  std::u32string out;
  auto finish = [&out](const std::u32string& line) {
    for (char32_t c : line)
      if (c != kSoftHyphen) out.push_back(c);
    out.push_back(U'\n');
  };
  std::u32string current(lines[0]);
  std::size_t j = 1;
  while (true) {
    while (j < lines.size()) {
      auto next = trim_start(lines[j]);
      if (auto joined = join_hyphenated_lines(current, next)) {
        current = std::move(*joined);
        ++j;
        continue;
      }
      if (!next.empty()) break;
      if (j + 1 < lines.size()) {
        if (auto joined = join_hyphenated_lines(current, trim_start(lines[j + 1]))) {
          current = std::move(*joined);
          j += 2;
          continue;
        }
      }
      break;
    }
    finish(current);
    if (j >= lines.size()) break;
    current = std::u32string(lines[j]);
    ++j;
  }

  std::u32string collapsed;
  collapsed.reserve(out.size());
  std::size_t run = 0;
  for (char32_t c : out) {
    run = c == U'\n' ? run + 1 : 0;
    if (run <= 2) collapsed.push_back(c);
  }
  return to_utf8(trim_end(collapsed));
}

Result<std::string> read_pdf_page_texts(const std::filesystem::path& source, const PdfPassword& password,
                                        const ProgressSink& sink) {
  auto doc = open_pdfium_document(source, password);
  if (!doc) return doc.take_error();
  doc->watch(sink);
  const int count = doc->page_count();
  std::vector<std::string> pages;
  std::optional<std::string> ocr_failure;
  for (int i = 0; i < count; ++i) {
    if (is_cancelled(sink)) return fail(kCancelledText);
    doc->lock();
    auto layer = page_text_layer(*doc, i);
    if (!layer) return layer.take_error();
    std::string text = normalize_page_text(*layer);
    if (blank(to_u32(text))) {
      auto ocr = ocr_page(*doc, i);
      if (ocr.failure) {
        if (!ocr_failure) ocr_failure = ocr.failure;
      } else {
        text = std::move(ocr.text);
      }
    }
    doc->unlock();
    pages.emplace_back(trim_line_feeds(text));
    sink.report(0.95f * static_cast<float>(i + 1) / static_cast<float>(count));
  }
  doc->close();

  bool any = false;
  for (const auto& p : pages) any = any || !blank(to_u32(p));
  if (!any) {
    std::string message = "This PDF has no text Quorla can read.";
    if (ocr_failure) message += "\nOCR: " + *ocr_failure;
    return fail(message);
  }
  std::string joined;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) joined += "\n\n";
    joined += pages[i];
  }
  std::string result = to_utf8(trim_end(to_u32(joined)));
  result.push_back('\n');
  return result;
}

Status read_pdf_text_layers(const std::filesystem::path& source, const std::function<bool()>& cancelled,
                            const std::function<bool(std::string_view text)>& page) {
  auto doc = open_pdfium_document(source, std::nullopt);
  if (!doc) return doc.take_error();
  const int count = doc->page_count();
  for (int i = 0; i < count; ++i) {
    if (cancelled && cancelled()) return fail(kCancelledText);
    doc->lock();
    auto layer = page_text_layer(*doc, i);
    doc->unlock();
    if (!layer) return layer.take_error();
    if (!page(*layer)) break;
  }
  doc->close();
  return {};
}

ConverterResult extract_pdf_text(const std::filesystem::path& source, const PdfPassword& password,
                                 const JobContext& job) {
  auto text = read_pdf_page_texts(source, password, job);
  if (!text) return text.take_error();
  auto scratch = make_temp_output_path(source, "txt", job);
  if (!scratch) return scratch.take_error();
  std::string bytes = "\xEF\xBB\xBF";
  bytes.reserve(text->size() + text->size() / 16 + 8);
  for (char c : *text) {
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(c);
  }
  int fd = ::open(scratch->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Status written = fd < 0 ? Status(fail(last_os_error_text())) : write_all(fd, bytes.data(), bytes.size());
  if (fd >= 0 && ::close(fd) != 0 && written) written = fail(last_os_error_text());
  if (!written) {
    remove_file_quietly(*scratch);
    return fail("Could not save here.\n" + written.error());
  }
  return place_output_file(*scratch, source, "", "txt", job);
}

}  // namespace quorla
