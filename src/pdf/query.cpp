/*
 * Answers one query about one PDF, picked by number from a list of inputs. The settings are
 * checked first, then the path and password go to the code that draws a thumbnail, lists the page
 * sizes or reads the details. Thumbnails are cached as files: the name carries the request and a
 * hash of the PDF's state, and is looked up before the PDF is opened. A new picture is written
 * under a temporary name and renamed once complete, so a file found under the final name can be
 * returned as it is.
 */
#include "pdf/query.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/os_error.h"
#include "pdf/lib.h"
#include "pdf/meta.h"
#include "pdf/render.h"
#include "formats/siphash.h"

namespace quorla {
namespace {

constexpr std::uint64_t kDefaultThumbWidth = 240;

std::uint64_t clamp_width(std::uint64_t w) { return w < 16 ? 16 : w > 2048 ? 2048 : w; }

// A non-negative integer setting: absent or null give the default; anything else but an unsigned
// integer number is refused with "{key} is not a number".
Result<std::uint64_t> read_index_setting(const nlohmann::json& settings, const char* key, std::uint64_t fallback) {
  if (!settings.is_object()) return fallback;
  auto it = settings.find(key);
  if (it == settings.end() || it->is_null()) return fallback;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The JSON library keeps a number built from a signed C++ integer as signed, so a 3 may arrive
  // here; -1 and 2.0 fall through to the error.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return fail(fmt::format("These settings could not be read.\n{} is not a number", key));
}

std::string temp_folder_error(std::string_view detail) {
  return fmt::format("Quorla cannot use its temp folder.\n{}", detail);
}

// Each writer of a thumbnail its own ".part" name, so two equal requests at once never write into
// one file that the other then renames into place half-written.
std::filesystem::path part_name_for(const std::filesystem::path& final_path) {
  // The process id keeps two programs sharing the folder apart, the counter two threads of one
  // program.
  static std::atomic<std::uint64_t> counter{0};
  return final_path.string() + fmt::format(".{}-{}.part", ::getpid(), counter.fetch_add(1));
}

// Widened to double before rounding, so that the JSON shows 595.28 and not the float's
// 595.280029296875.
double round2(float v) { return std::round(static_cast<double>(v) * 100.0) / 100.0; }

}  // namespace

// A changed size or write time gives a new key and so a new file name; the older thumbnail stays
// in the folder but is no longer found.
std::uint64_t thumbnail_cache_key(const std::filesystem::path& path) {
  SipHasher13 h;
  h.write(std::string_view(path.native()));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    h.write_u64(static_cast<std::uint64_t>(st.st_size));
    h.write_u64(static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
  }
  return h.finish();
}

Result<std::filesystem::path> render_pdf_thumbnail(const std::filesystem::path& path, std::uint64_t index,
                                                   std::uint64_t page, std::uint64_t width,
                                                   const PdfPassword& password,
                                                   const std::filesystem::path& cache_folder) {
  // Clamped before the name is built, so widths 5000 and 2048 share one cached file.
  width = clamp_width(width);
  const auto name = fmt::format("thumb-{}-{}-{}-{:016x}.png", index, page, width, thumbnail_cache_key(path));
  const auto final_path = cache_folder / name;
  struct stat st {};
  if (::lstat(final_path.c_str(), &st) == 0) return final_path;

  auto doc = open_pdfium_document(path, password);
  if (!doc) return doc.take_error();
  const int count = doc->page_count();
  // Compared in 64 bits before the cast to int below, so a huge number cannot wrap round to a
  // valid page. Pages count from 0 here and from 1 in the message.
  if (page >= static_cast<std::uint64_t>(count < 0 ? 0 : count))
    return fail(fmt::format("This PDF has no page {}.", page + 1));
  const int index_in_doc = static_cast<int>(page);
  float w = 0, h = 0;
  {
    auto p = PdfiumPage::load(*doc, index_in_doc);
    if (!p) {
      auto detail = p.error().substr(p.error().find(": ") + 2);
      return fail("A page could not be read.\n" + detail);
    }
    w = p->width();
    h = p->height();
  }
  const float fw = static_cast<float>(width);
  // Keeps the page's proportions: 595 x 842 points at width 240 gives 339.6, so 340. Sides under
  // one point count as one, which also avoids dividing by zero.
  float height = std::round(fw * std::max(h, 1.0f) / std::max(w, 1.0f));
  // Written as a negation so that NaN, which fails every comparison, also becomes 1.
  if (!(height >= 1.0f)) height = 1.0f;
  if (height > 8192.0f) height = 8192.0f;
  auto pixels = draw_page_pixels(*doc, index_in_doc, static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height));
  // The pixels are a copy of their own, so the document can be closed before the encoding, and on
  // a failed drawing too.
  doc->close();
  if (!pixels) return pixels.take_error();

  std::error_code ec;
  std::filesystem::create_directories(cache_folder, ec);
  if (ec) return fail(temp_folder_error(ec.message()));
  const auto part = part_name_for(final_path);
  if (auto written = write_png_picture(*pixels, part, 0, true); !written) {
    ::unlink(part.c_str());
    return written.take_error();
  }
  if (::rename(part.c_str(), final_path.c_str()) != 0) {
    // Read before the unlink, which may overwrite errno.
    auto why = last_os_error_text();
    ::unlink(part.c_str());
    return fail(temp_folder_error(why));
  }
  return final_path;
}

Result<nlohmann::json> describe_pdf_document(const std::filesystem::path& path, const PdfPassword& password) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("This PDF could not be opened.\n" + last_os_error_text());
  const auto bytes = static_cast<std::uint64_t>(st.st_size);
  auto doc = open_pdfium_document(path, password);
  if (!doc) {
    // A locked file is an answer, not a failure. It is known only by the start of the message, so
    // this text must stay the same as the one open_pdfium_document gives.
    if (doc.error().starts_with("This PDF has a password."))
      return nlohmann::json{{"pages", nlohmann::json::array()}, {"needs_password", true}, {"bytes", bytes}};
    return doc.take_error();
  }
  auto pages = nlohmann::json::array();
  const int count = doc->page_count();
  for (int i = 0; i < count; ++i) {
    auto page = PdfiumPage::load(*doc, i);
    if (!page) return fail(page_load_failure(page.error()));
    // pdfium gives the turned size; the pages page turns the stored one by the rotation itself.
    int r = page->rotation();
    // Odd quarter turns swap the sides back: a stored 595 x 842 page with r = 1 comes from pdfium
    // as 842 x 595 and is reported as 595 x 842 with rotation 90.
    const bool sideways = r == 1 || r == 3;
    pages.push_back({{"w", round2(sideways ? page->height() : page->width())},
                     {"h", round2(sideways ? page->width() : page->height())},
                     {"rotation", r >= 0 && r <= 3 ? r * 90 : 0}});
  }
  return nlohmann::json{{"pages", std::move(pages)}, {"needs_password", false}, {"bytes", bytes}};
}

Result<nlohmann::json> query_pdf(std::string_view kind, const std::vector<std::filesystem::path>& inputs,
                                 const nlohmann::json& settings, const std::filesystem::path& cache_folder,
                                 const CancelFlag&) {
  auto index = read_index_setting(settings, "index", 0);
  if (!index) return index.take_error();
  if (*index >= inputs.size()) return fail("There is no file with that number.");
  const auto path = absolute_input(inputs[*index]);
  auto password = read_pdf_password_setting(settings);
  if (!password) return password.take_error();

  if (kind == "thumb") {
    auto page = read_index_setting(settings, "page", 0);
    if (!page) return page.take_error();
    auto width = read_index_setting(settings, "width", kDefaultThumbWidth);
    if (!width) return width.take_error();
    auto file = render_pdf_thumbnail(path, *index, *page, clamp_width(*width), *password, cache_folder);
    if (!file) return file.take_error();
    return nlohmann::json{{"file", file->string()}};
  }
  if (kind == "info") return describe_pdf_document(path, *password);
  if (kind == "metadata") return read_pdf_details(path, *password);
  // Reached only after the index and password were accepted, so bad settings are reported before
  // an unknown kind.
  return fail(fmt::format("Unknown query {}.", kind));
}

}  // namespace quorla
