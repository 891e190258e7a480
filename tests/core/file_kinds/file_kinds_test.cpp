// File kinds, convert targets, format extensions, output stems and the cut-out test.
#include "core/file_kinds.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/path_text.h"
#include "support/print.h"
#include "support/test_env.h"

namespace quorla {

namespace {

using L = std::vector<std::string_view>;
// Tables of paths and expected answers pin down how a file name decides its kind, its lowercase
// extension, the formats it can be converted to and the stem of its output. The answers come from
// the name alone, so the paths need not exist. The kind list, the extension lists and the convert
// offers are also checked against each other, so a change to one usually needs a matching row
// here. This constant is U+FFFD in UTF-8, which stands in for bytes that are not text.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(FileKindKeys, NumberedInStoredOrder) {
  const char* keys[] = {"image", "svg",    "audio", "video",    "gif",     "pdf",
                        "doc",   "slides", "sheet", "subtitle", "archive", "other"};
  // The loop is bounded by kAllFileKinds, so keys needs an entry for each kind, in the same order.
  for (std::size_t i = 0; i < kAllFileKinds.size(); ++i) {
    // A kind's number is its index in the list: image is 0, other is 11. Moving a kind changes the
    // numbers after it.
    EXPECT_EQ(static_cast<std::size_t>(kAllFileKinds[i]), i);
    EXPECT_EQ(kind_key(kAllFileKinds[i]), keys[i]);
  }
}

// The path is cut to its last real component first, so "a/b.PNG/." is read as "b.PNG" and gives
// "png". A dot counts only past the first character: "..foo" has its last dot at index 1 and gives
// "foo", while ".jpg" gives nothing.
TEST(LowercaseExtension, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"Photo.JPG", "jpg"},
      {"/home/u/archive.tar.gz", "gz"},
      {".jpg", ""},       // the only dot is the first character
      {".bashrc", ""},
      {"README", ""},
      {"photo.", ""},     // empty extension
      {"/", ""},
      {"", ""},
      {"a/..", ""},
      {"..", ""},
      {"dir.d/file", ""}, // a dot in a folder name is not the file's
      {"a/b.PNG/", "png"},
      {"a/b.PNG/.", "png"},
      {"..foo", "foo"},
      {"x.\xC3\x84" "BC", "\xC3\x84" "bc"},  // only ASCII letters are lowered
      {"x.\xFF" "PNG", kFffd + "png"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(lowercase_extension(path), ext) << path;
}

// Only the last extension decides, in any letter case: "backup.tar.gz" is an archive because of
// "gz". A name without an extension, such as ".jpg", is other.
TEST(KindOfPath, Table) {
  const std::pair<std::string, FileKind> cases[] = {
      {"Photo.JPG", FileKind::image},   {"photo.jpeg", FileKind::image},  {"scan.TIF", FileKind::image},
      {"IMG_0001.CR2", FileKind::image}, {"x.heif", FileKind::image},     {"drawing.svg", FileKind::svg},
      {"anim.gif", FileKind::gif},       {"song.aif", FileKind::audio},   {"clip.m4v", FileKind::video},
      {"doc.pdf", FileKind::pdf},        {"notes.rtf", FileKind::doc},    {"book.pages", FileKind::doc},
      {"page.HTM", FileKind::doc},       {"deck.pptx", FileKind::slides}, {"old.xls", FileKind::sheet},
      {"s.vtt", FileKind::subtitle},     {"backup.tar.gz", FileKind::archive}, {"x.tgz", FileKind::archive},
      {"x.rar", FileKind::archive},
      // Formats the program cannot read are other.
      {"report.doc", FileKind::other},   {"deck.ppt", FileKind::other},   {"a.7z", FileKind::other},
      {"song.aac", FileKind::other},     {"book.xlsm", FileKind::other},  {".jpg", FileKind::other},
      {"README", FileKind::other},       {"photo.", FileKind::other},     {"/", FileKind::other},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(kind_of_path(path), kind) << path;
  // The count is fixed because the loop below runs over the same list and could not notice an
  // extension dropped from it.
  EXPECT_EQ(camera_raw_extensions().size(), 24u);
  for (std::string_view ext : camera_raw_extensions()) {
    EXPECT_EQ(kind_of_path("x." + std::string(ext)), FileKind::image) << ext;
  }
}

// The lists the README's table is checked against: every extension of a kind, and nothing else.
TEST(ExtensionsOfKind, EveryExtensionOnceUnderItsKind) {
  const std::pair<FileKind, L> cases[] = {
      {FileKind::image, {"jpg", "jpeg", "png", "webp", "heic", "heif", "avif", "tif", "tiff", "bmp"}},
      {FileKind::svg, {"svg"}},
      {FileKind::audio, {"mp3", "m4a", "wav", "ogg", "aif", "aiff", "wma", "flac", "opus"}},
      {FileKind::video, {"mp4", "m4v", "mov", "mkv", "avi", "wmv", "webm"}},
      {FileKind::gif, {"gif"}},
      {FileKind::pdf, {"pdf"}},
      {FileKind::doc, {"txt", "rtf", "htm", "html", "md", "markdown", "docx", "epub", "pages"}},
      {FileKind::slides, {"pptx"}},
      {FileKind::sheet, {"xls", "xlsx", "xlsb", "ods", "csv", "tsv"}},
      {FileKind::subtitle, {"srt", "vtt"}},
      {FileKind::archive, {"zip", "tar", "tgz", "gz", "rar"}},
      {FileKind::other, {}},
  };
  // Taken by value, since expected is extended and sorted inside the loop and the table is const.
  for (auto [kind, expected] : cases) {
    if (kind == FileKind::image) expected.insert(expected.end(), camera_raw_extensions().begin(), camera_raw_extensions().end());
    L got = extensions_of_kind(kind);
    // Sorting both sides makes order irrelevant, but an extension listed twice still fails, as the
    // lengths then differ.
    std::ranges::sort(got);
    std::ranges::sort(expected);
    EXPECT_EQ(got, expected) << kind_key(kind);
  }
}

// One extension is dropped, or both parts of ".tar.gz" in any case: "a.b.c" becomes "a.b".
// ".bashrc" has no extension and stays whole, yet ".tar.gz" leaves an empty stem. A path with no
// last component, such as "/" or "a/..", gets "file".
TEST(FileStemWithoutTarGz, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d/backup.tar.gz", "backup"},
      {"Backup.TAR.GZ", "Backup"},  // own letter case kept
      {".tar.gz", ""},
      {"a.b.c", "a.b"},
      {".bashrc", ".bashrc"},
      {"photo.", "photo"},
      {"x.tgz", "x"},
      {"notes/", "notes"},
      {"/", "file"},
      {"", "file"},
      {"a/..", "file"},
      {"caf\xE9.txt", "caf" + kFffd},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(file_stem_without_tar_gz(path), stem) << path;
}

// Format names match exactly, in capitals, so "gzip" and "Jpg" find nothing. GZIP is the one here
// whose extension has two parts.
TEST(ExtensionOfFormat, Table) {
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"JPG", "jpg"},   {"WEBM", "webm"}, {"MD", "md"},          {"AIFF", "aiff"}, {"TIFF", "tiff"},
      {"HEIC", "heic"}, {"GZIP", "tar.gz"}, {"gzip", std::nullopt}, {"Jpg", std::nullopt},
      {"JPEG", std::nullopt}, {"", std::nullopt}, {"Remove background", std::nullopt},
  };
  for (const auto& [format, ext] : cases) EXPECT_EQ(extension_of_format(format), ext) << format;
  // Every offer of every kind writes some extension.
  for (const char* path : {"a.png", "a.svg", "a.mp3", "a.mp4", "a.gif", "a.pdf", "a.txt", "a.pptx", "a.csv",
                           "a.srt", "a.zip"}) {
    for (auto format : convert_targets(path)) EXPECT_TRUE(extension_of_format(format)) << format;
  }
}

// A file is not offered its own format, and other spellings count as the same one: "a.JPEG" loses
// JPG, "a.heif" loses HEIC and "page.HTM" loses HTML. SVG and camera raw files keep all eight
// image offers, since none of those is their own format.
TEST(ConvertTargets, Table) {
  const L image = {"JPG", "PNG", "WEBP", "HEIC", "TIFF", "AVIF", "BMP", "PDF"};
  const L video = {"MP4", "MOV", "MKV", "WEBM", "AVI", "WMV"};
  const std::pair<std::string, L> cases[] = {
      {"a.png", {"JPG", "WEBP", "HEIC", "TIFF", "AVIF", "BMP", "PDF"}},
      {"a.JPEG", {"PNG", "WEBP", "HEIC", "TIFF", "AVIF", "BMP", "PDF"}},
      {"a.heif", {"JPG", "PNG", "WEBP", "TIFF", "AVIF", "BMP", "PDF"}},
      {"drawing.svg", image},
      {"IMG_1.nef", image},
      {"anim.gif", video},
      {"clip.m4v", {"MOV", "MKV", "WEBM", "AVI", "WMV", "GIF", "MP3"}},
      {"song.aif", {"MP3", "M4A", "WAV", "FLAC", "OGG", "OPUS", "WMA"}},
      {"doc.pdf", {"JPG", "PNG", "TXT"}},
      {"notes.rtf", {"DOCX", "PDF", "MD", "TXT", "HTML", "EPUB", "JPG", "PNG"}},
      {"book.pages", {"DOCX", "PDF", "MD", "TXT", "HTML", "EPUB", "JPG", "PNG"}},
      {"page.HTM", {"DOCX", "PDF", "MD", "TXT", "EPUB", "JPG", "PNG"}},
      {"read.markdown", {"DOCX", "PDF", "TXT", "HTML", "EPUB", "JPG", "PNG"}},
      {"deck.pptx", {"PDF", "JPG", "PNG"}},
      {"old.xls", {"XLSX", "ODS", "CSV", "TSV", "PDF"}},
      {"t.tsv", {"XLSX", "ODS", "CSV", "PDF"}},
      {"s.srt", {"VTT", "TXT"}},
      {"backup.tar.gz", {"ZIP", "TAR"}},
      {"x.tgz", {"ZIP", "TAR"}},
      {"x.gz", {"ZIP", "TAR"}},
      {"x.rar", {"ZIP", "TAR", "GZIP"}},
      {"report.doc", {}},
      {"README", {}},
  };
  // Vectors compare element by element, so the order of the offers is checked too.
  for (const auto& [path, targets] : cases) EXPECT_EQ(convert_targets(path), targets) << path;
}

// The marker must match exactly, with its leading space and small letters, but the extension may
// be in any case. Text may stand between the marker and the extension, as in "(no background)
// (2).png".
TEST(IsCutout, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"cat (no background).png", true},
      {"/p/cat (no background).PNG", true},
      {"cat (no background) (2).png", true},  // renamed later, still a cut-out
      {"cat (No Background).png", false},
      {"cat(no background).png", false},
      {"cat (no background).jpg", false},
      {"cat (no background)", false},
      {"\xFF (no background).png", false},  // not text: not a name we gave
  };
  for (const auto& [path, cutout] : cases) EXPECT_EQ(is_cutout(path), cutout) << path;
}

TEST(InstalledOfficeApps, ZeroUntilSetAndNeverChangesOffers) {
  // Runs in a child so the 7 set here does not stay for other tests. The exit code tells which
  // step failed: 1 for a nonzero start, 2 for a value not kept, 3 for changed offers.
  int code = testing::run_in_child([] {
    if (installed_office_apps() != 0) return 1;
    auto before = convert_targets("a.docx");
    set_installed_office_apps(7);
    if (installed_office_apps() != 7) return 2;
    return convert_targets("a.docx") == before ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
}

// A run of bytes that could have begun a valid character becomes one replacement: E2 82 lacks only
// its last byte. In ED A0 80 the A0 may not follow ED, so no two bytes belong together and each
// gets its own.
TEST(LossyUtf8, MaximalInvalidSequencesBecomeOneReplacement) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + kFffd + "b"},
      {"\xE2\x82" "x", kFffd + "x"},                   // truncated sequence: one replacement
      {"\xE2\x82", kFffd},                             // truncated at the end
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},         // a surrogate is not text
      {"\xC0\xAF", kFffd + kFffd},                     // overlong
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out) << in;
    // Ties the two functions together: text is valid exactly when lossy_utf8 leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
}

}  // namespace
}  // namespace quorla
