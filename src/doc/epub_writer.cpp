// The EPUB package and its chapters.
#include "doc/epub_writer.h"

#include <sys/random.h>

#include <chrono>

#include <fmt/format.h>

#include "doc/blocks.h"
#include "doc/locale.h"
#include "doc/writers.h"
#include "formats/byte_io.h"
#include "formats/siphash.h"
#include "formats/text_decode.h"
#include "formats/zip_writer.h"

namespace quorla {

namespace {

// Saves a DocModel as an EPUB by building every text in memory first and only then opening the
// output, so an existing file is left alone until the content is ready. Chapters are built before
// the manifest because rendering them also fills the picture list. File names and ids come from
// positions in the chapter and picture lists, which keeps the manifest, the spine, both tables of
// contents and the zip entries in step. The title, language and identifier are worked out once and
// shared by the parts that repeat them.
constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";
constexpr std::string_view kOpsNs = "http://www.idpf.org/2007/ops";

Error epub_save_failed(std::string_view detail) { return fail(fmt::format("Could not save the EPUB file.\n{}", detail)); }

std::span<const std::uint8_t> epub_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The thread's hasher keys, drawn once from the system's random generator; every fresh hasher
// takes the current pair and moves the first key on by one.
SipHasher13 fresh_hasher() {
  thread_local std::uint64_t keys[2] = {0, 0};
  thread_local bool drawn = false;
  if (!drawn) {
    std::size_t got = 0;
    auto* p = reinterpret_cast<std::uint8_t*>(keys);
    // getrandom may deliver fewer bytes than asked for, so the loop carries on after the `got`
    // bytes already filled, and it retries when a signal interrupts the call.
    while (got < sizeof keys) {
      ssize_t n = ::getrandom(p + got, sizeof keys - got, 0);
      if (n > 0) got += static_cast<std::size_t>(n);
      else if (errno != EINTR) break;
    }
    drawn = true;
  }
  SipHasher13 hasher(keys[0], keys[1]);
  ++keys[0];
  return hasher;
}

// The model's own title wins, then the first top-level heading of whatever level, then a fixed
// word.
std::string title_of(const DocModel& model) {
  if (model.title) return *model.title;
  for (const auto& block : model.blocks)
    if (const auto* h = block.get<Heading>()) return join_run_text(h->runs);
  return "Document";
}

}  // namespace

// The clock reading is hashed to give `high`, and `high` is hashed with a second hasher to give
// `low`; together they supply the 32 hex digits the identifier is cut from.
std::string new_package_identifier() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const unsigned __int128 count = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
  std::uint8_t bytes[16];
  // Lays the count out lowest byte first: 258 becomes 2, 1 and then zeros.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
  SipHasher13 first = fresh_hasher();
  first.write(std::span<const std::uint8_t>(bytes, 16));
  const std::uint64_t high = first.finish();
  SipHasher13 second = fresh_hasher();
  second.write_u64(high);
  const std::uint64_t low = second.finish();
  // Zero padding guarantees 32 digits, which the fixed substr offsets below rely on.
  const std::string d = fmt::format("{:016x}{:016x}", high, low);
  // Digits 12 and 16 are left out and replaced by "4" and "a", so the groups stay 8-4-4-4-12 long.
  return "urn:uuid:" + d.substr(0, 8) + "-" + d.substr(8, 4) + "-4" + d.substr(13, 3) + "-a" + d.substr(17, 3) + "-" +
         d.substr(20, 12);
}

std::vector<std::vector<DocBlock>> split_into_chapters(const std::vector<DocBlock>& blocks) {
  // Starting with one open chapter keeps back() valid from the first block on.
  std::vector<std::vector<DocBlock>> chapters(1);
  for (const auto& block : blocks) {
    const auto* h = block.get<Heading>();
    // A level-1 heading opens a new chapter only when the current one holds something besides page
    // breaks. Heading, text, break, heading gives two chapters, while a break followed by the
    // first heading stays in one.
    if (h && h->level == 1 &&
        std::any_of(chapters.back().begin(), chapters.back().end(), [](const DocBlock& b) { return !b.get<PageBreak>(); }))
      chapters.emplace_back();
    chapters.back().push_back(block);
  }
  // The file boundary already separates chapters, so breaks at either end are dropped; those
  // between other blocks stay. A chapter made only of breaks ends up empty and is removed below.
  for (auto& chapter : chapters) {
    while (!chapter.empty() && chapter.back().get<PageBreak>()) chapter.pop_back();
    std::size_t lead = 0;
    while (lead < chapter.size() && chapter[lead].get<PageBreak>()) ++lead;
    chapter.erase(chapter.begin(), chapter.begin() + static_cast<std::ptrdiff_t>(lead));
  }
  std::erase_if(chapters, [](const auto& c) { return c.empty(); });
  // A model with no blocks, or only page breaks, still gets one chapter with an empty paragraph,
  // so the spine and both tables of contents have an entry.
  if (chapters.empty()) chapters.push_back({DocBlock{Paragraph{}}});
  return chapters;
}

// The number is the list size before the push plus one, so the first picture is img1. Equal
// pictures are not merged: one shown twice is recorded twice. The "../" leads out of the text
// folder, where chapters are stored.
std::string collect_epub_picture(std::vector<EpubPicture>& pictures, const Picture& picture) {
  EpubPicture p;
  p.file_name = fmt::format("img{}.{}", pictures.size() + 1, picture.format);
  p.media_type = std::string(media_type_of_picture_format(picture.format));
  p.bytes = picture.data;
  pictures.push_back(std::move(p));
  return "../images/" + pictures.back().file_name;
}

std::vector<EpubChapter> build_epub_chapters(const std::vector<DocBlock>& blocks, const std::string& document_title,
                                             const std::string& language, std::vector<EpubPicture>& pictures) {
  auto parts = split_into_chapters(blocks);
  std::vector<EpubChapter> chapters;
  chapters.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EpubChapter c;
    // Three digits are a minimum width: chapter 7 is ch007.xhtml and chapter 1000 is ch1000.xhtml.
    c.file_name = fmt::format("ch{:03}.xhtml", i + 1);
    // A flag rather than a test for an empty title, so a chapter whose first heading has no text
    // keeps an empty title instead of taking the document's.
    bool titled = false;
    for (const auto& block : parts[i]) {
      if (const auto* h = block.get<Heading>()) {
        c.title = join_run_text(h->runs);
        titled = true;
        break;
      }
    }
    if (!titled) c.title = document_title;
    std::string body;
    // The callback appends to the caller's list, so picture numbers run on across chapters instead
    // of restarting in each.
    write_html_body(parts[i], body, [&pictures](const Picture& p) { return collect_epub_picture(pictures, p); });
    // The blocks are dropped once rendered, so the copied blocks and the finished texts do not all
    // pile up together.
    parts[i].clear();
    // The title is escaped here because it is kept as plain text; the body goes in as it is, being
    // markup already.
    c.text = fmt::format(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"{0}\" xmlns:epub=\"{1}\" "
        "lang=\"{2}\" xml:lang=\"{2}\">\n<head>\n<meta charset=\"utf-8\" />\n<title>{3}</title>\n<link "
        "rel=\"stylesheet\" type=\"text/css\" href=\"../style.css\" />\n</head>\n<body>\n<section "
        "epub:type=\"chapter\">\n{4}</section>\n</body>\n</html>\n",
        kXhtmlNs, kOpsNs, language, escape_xml_text(c.title), body);
    chapters.push_back(std::move(c));
  }
  return chapters;
}

std::string write_epub_stylesheet() {
  std::string css(html_stylesheet());
  // Chapter content sits in a section directly under body, so rules for article are moved to body.
  // The replacement does not contain the searched text, which is why the loop ends.
  for (std::size_t at; (at = css.find("article{")) != std::string::npos;) css.replace(at, 8, "body{");
  return css;
}

std::string epub_nav_entries(const std::vector<EpubChapter>& chapters) {
  std::string s;
  for (const auto& c : chapters)
    s += fmt::format("<li><a href=\"text/{}\">{}</a></li>\n", c.file_name, escape_xml_text(c.title));
  return s;
}

// The one-based position serves as both id and playOrder, giving p1 and 1 for the first chapter.
std::string epub_ncx_points(const std::vector<EpubChapter>& chapters) {
  std::string s;
  for (std::size_t i = 0; i < chapters.size(); ++i)
    s += fmt::format(
        "<navPoint id=\"p{0}\" playOrder=\"{0}\"><navLabel><text>{1}</text></navLabel><content "
        "src=\"text/{2}\"/></navPoint>\n",
        i + 1, escape_xml_text(chapters[i].title), chapters[i].file_name);
  return s;
}

Status write_epub(const DocModel& model, const std::filesystem::path& output_path) {
  const std::string language = get_user_locale_name();
  const std::string title = title_of(model);
  const std::string escaped_title = escape_xml_text(title);
  std::vector<EpubPicture> pictures;
  // Fills `pictures` as a side effect, so it has to run before the manifest and the image entries
  // are made.
  const auto chapters = build_epub_chapters(model.blocks, title, language, pictures);
  const std::string identifier = new_package_identifier();
  const std::string modified = format_utc_timestamp();

  // Chapters get ids c1, c2 and so on, pictures i1, i2 and so on, which cannot clash with each
  // other or with these three fixed ids. The spine refers to chapters by the same c ids.
  std::string manifest =
      "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
      "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n";
  std::string spine;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    manifest += fmt::format("<item id=\"c{}\" href=\"text/{}\" media-type=\"application/xhtml+xml\"/>\n", i + 1,
                            chapters[i].file_name);
    spine += fmt::format("<itemref idref=\"c{}\"/>\n", i + 1);
  }
  for (std::size_t i = 0; i < pictures.size(); ++i)
    manifest += fmt::format("<item id=\"i{}\" href=\"images/{}\" media-type=\"{}\"/>\n", i + 1, pictures[i].file_name,
                            pictures[i].media_type);
  // full-path counts from the package root and has to match the name the OPF is stored under
  // below.
  const std::string container =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n"
      "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n"
      "</container>\n";
  // unique-identifier points to the dc:identifier element by its id, and the spine's toc names the
  // manifest id of the NCX. The NCX repeats the same identifier in dtb:uid.
  const std::string opf = fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"uid\" xml:lang=\"{0}\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<dc:identifier id=\"uid\">{1}</dc:identifier>\n<dc:title>{2}</dc:title>\n<dc:language>{0}</dc:language>\n"
      "<meta property=\"dcterms:modified\">{3}</meta>\n</metadata>\n<manifest>\n{4}</manifest>\n<spine "
      "toc=\"ncx\">\n{5}</spine>\n</package>\n",
      language, identifier, escaped_title, modified, manifest, spine);
  const std::string nav = fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"{0}\" xmlns:epub=\"{1}\" lang=\"{2}\" "
      "xml:lang=\"{2}\">\n<head>\n<meta charset=\"utf-8\" />\n<title>{3}</title>\n</head>\n<body>\n<nav "
      "epub:type=\"toc\" id=\"toc\">\n<h1>Contents</h1>\n<ol>\n{4}</ol>\n</nav>\n</body>\n</html>\n",
      kXhtmlNs, kOpsNs, language, escaped_title, epub_nav_entries(chapters));
  const std::string ncx = fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
      "version=\"2005-1\">\n<head><meta name=\"dtb:uid\" content=\"{0}\"/></head>\n<docTitle><text>{1}</text>"
      "</docTitle>\n<navMap>\n{2}</navMap>\n</ncx>\n",
      identifier, escaped_title, epub_ncx_points(chapters));
  const std::string css = write_epub_stylesheet();

  auto file = create_for_writing(output_path);
  if (!file) return epub_save_failed(file.error());
  BufferedFileWriter out(file->get());
  ZipWriter zip(out);
  ZipEntryOptions deflated;
  deflated.dos_time = zip_time_utc_now();
  ZipEntryOptions stored = deflated;
  stored.method = ZipMethod::stored;
  auto add = [&](std::string_view name, std::span<const std::uint8_t> bytes, const ZipEntryOptions& options) -> Status {
    if (auto r = zip.add_whole(name, bytes, options); !r) return epub_save_failed(r.error());
    return {};
  };
  // EPUB requires this entry to come first and uncompressed, so that the format can be recognised
  // from the leading bytes of the file.
  if (auto r = add("mimetype", epub_bytes("application/epub+zip"), stored); !r) return r;
  const std::pair<std::string_view, const std::string*> texts[] = {{"META-INF/container.xml", &container},
                                                                   {"OEBPS/content.opf", &opf},
                                                                   {"OEBPS/nav.xhtml", &nav},
                                                                   {"OEBPS/toc.ncx", &ncx},
                                                                   {"OEBPS/style.css", &css}};
  for (const auto& [name, text] : texts)
    if (auto r = add(name, epub_bytes(*text), deflated); !r) return r;
  for (const auto& c : chapters)
    if (auto r = add("OEBPS/text/" + c.file_name, epub_bytes(c.text), deflated); !r) return r;
  for (const auto& p : pictures)
    if (auto r = add("OEBPS/images/" + p.file_name, p.bytes, deflated); !r) return r;
  // The order matters: finish completes the archive through the buffered writer, flush passes on
  // what is still buffered, and close comes last so that its error is reported too.
  if (auto r = zip.finish(); !r) return epub_save_failed(r.error());
  if (auto r = out.flush(); !r) return epub_save_failed(r.error());
  if (auto r = file->close(); !r) return epub_save_failed(r.error());
  return {};
}

}  // namespace quorla
