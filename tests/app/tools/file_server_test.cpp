// The tool pages' file server: which window may read what, byte ranges and their refusals, size
// caps, and the loopback transport with its session token and origin rule.
#include "tool_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/tools/page_address.h"
#include "desktop/shell.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::ToolWindowTest;

// Returns the value of the first header whose name matches exactly, case included. A missing
// header gives "-", so a failed comparison prints something readable.
std::string header(const PageFileAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return "-";
}

TEST(PageAddresses, SafeCacheNamesAndTheirAddresses) {
  // The last entry but one needs its explicit length of 3: without it the string would end at the
  // zero byte and be the harmless name "a". 401 characters is one over the limit.
  for (std::string bad : std::vector<std::string>{"", "C:x.png", "\\a.png", "/a.png", "..\\a.png", "a/../b.png", "./a.png", std::string(401, 'a'),
                          std::string("a\0b", 3), "//"})
    EXPECT_FALSE(is_safe_cache_name(bad)) << bad;
  // Both separators are accepted, and so are doubled ones and a "." in the middle, although a
  // leading "./" is refused above. 400 characters is the longest name that passes.
  for (std::string good : std::vector<std::string>{"a.png", "x/y.png", "x\\y.png", "x//y.png", "x/./y.png", std::string(400, 'a')})
    EXPECT_TRUE(is_safe_cache_name(good)) << good;
  // The name makes a round trip: the backslash becomes a slash in the address and comes back as a
  // backslash when parsed. substr(1) strips the one-character origin "O", leaving the path
  // "/cache/thumbs/p%201.png".
  std::string url = page_url_for_file("O", "thumbs\\p 1.png");
  EXPECT_EQ(url, "O/cache/thumbs/p%201.png");
  auto target = parse_page_path(url.substr(1));
  EXPECT_EQ(target.kind, PageTarget::Kind::cache);
  EXPECT_EQ(target.name, "thumbs\\p 1.png");
  // Escaping works on UTF-8 bytes, so the one letter é gives two escapes, while "~" stays as it
  // is.
  EXPECT_EQ(percent_encode_segment("é~a b"), "%C3%A9~a%20b");
  // An escaped slash may not smuggle a separator into a segment, broken or cut-off escapes are
  // refused, and %FF is not valid UTF-8. An input's number is plain digits, without a sign, and
  // five digits are too many.
  for (std::string refused : {"/cache/a%2F..%2Fb.png", "/cache/%zz.png", "/cache/abc%", "/cache/%FF.png", "/cache/",
                              "/cache/./a.png", "/in/", "/in/12345", "/in/+1", "/in/a", "/other"})
    EXPECT_EQ(parse_page_path(refused).kind, PageTarget::Kind::refused) << refused;
}

TEST(PageAddresses, ByteRanges) {
  // An empty want means that the range is refused. Ends are inclusive and clamped to the file: the
  // last 500 of 1000 bytes are 500 to 999, and a suffix of 5000 starts at 0. An open range over 10
  // MiB stops after 4 MiB, at byte 4,194,303.
  struct Case {
    std::string value;
    std::uint64_t size;
    std::optional<ByteSpan> want;
  } cases[] = {
      {"bytes=-500", 1000, ByteSpan{500, 999}},
      {"bytes=-5000", 1000, ByteSpan{0, 999}},
      {"bytes=5-999999", 1000, ByteSpan{5, 999}},
      {" bytes= 0 - 10 ", 1000, ByteSpan{0, 10}},
      {"bytes=0-", 10'485'760, ByteSpan{0, 4'194'303}},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=100-50", 1000, std::nullopt},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=0-1,5-6", 1000, std::nullopt},
      {"Bytes=0-1", 1000, std::nullopt},
      {"items=0-1", 1000, std::nullopt},
      {"bytes= -5", 1000, std::nullopt},
      {"bytes= -5", 1000, std::nullopt},
      {"bytes=+1-2", 1000, std::nullopt},
      {"bytes=99999999999999999999-", 1000, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_page_range(c.value, c.size), c.want) << c.value;
  // This check concerns the characters of the header value alone: a control byte makes it
  // unusable, a tab does not.
  EXPECT_FALSE(is_usable_range_value("bytes=0-\x01"));
  EXPECT_TRUE(is_usable_range_value("bytes=0-\t1"));
  // The extension is matched without regard to case, and an unknown or absent one falls back to
  // the general binary type. Only the first entry spells out std::pair, which fixes the element
  // type for the others.
  for (auto [name, type] : {std::pair{"photo.HEIF", "image/heic"}, {"clip.opus", "audio/ogg"},
                            {"notes.txt", "text/plain; charset=utf-8"}, {"data.bin", "application/octet-stream"},
                            {"noext", "application/octet-stream"}})
    EXPECT_EQ(page_content_type(name), type) << name;
}

TEST_F(ToolWindowTest, ServesOnlyTheWindowsOwnFiles) {
  // The different fill bytes show which of the two inputs an answer came from.
  fs::path a = make_file("a.jpg", 1000, 'a'), b = make_file("b.jpg", 1000, 'b');
  std::string label = open("Collage", "photo-collage", FileKind::image, {a, b});
  fs::path cache = session(label).cache_dir;
  fs::create_directories(cache / "x");
  testing::write_text(cache / "x" / "a.png", "inner");
  // A name of 400 bytes in two components (a file system allows 255 bytes in one).
  const std::string long_dir(200, 'n'), name400 = long_dir + "/" + std::string(195, 'm') + ".png";
  fs::create_directories(cache / long_dir);
  testing::write_text(cache / name400, "long");
  fs::path outside = files / "secret.txt";
  testing::write_text(outside, "secret");
  // The link itself lies in the cache but leads out of it, so its name passes the name check and
  // only following it shows where it goes.
  fs::create_symlink(outside, cache / "link.txt");

  // Inputs count from zero and leading zeros are allowed, so 0001 is the second file, b.
  auto whole = respond_page_file(label, "/in/0001", std::nullopt);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, std::string(1000, 'b'));
  // The whole list is compared, so an added, dropped or reordered header fails here.
  EXPECT_EQ(whole.headers, (std::vector<std::pair<std::string, std::string>>{{"Access-Control-Allow-Origin", "quorla-app://localhost"},
                                                                           {"Content-Type", "image/jpeg"},
                                                                           {"Accept-Ranges", "bytes"},
                                                                           {"Cache-Control", "no-cache"}}));
  // A suffix longer than the file covers all of it, yet the answer is still a partial one, 206.
  auto part = respond_page_file(label, "/in/0", std::string("bytes=-5000"));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(header(part, "Content-Range"), "bytes 0-999/1000");
  auto refused_range = respond_page_file(label, "/in/0", std::string("bytes= -5"));
  EXPECT_EQ(refused_range.status, 416);
  EXPECT_EQ(refused_range.headers.size(), 2u);
  EXPECT_EQ(header(refused_range, "Content-Range"), "bytes */1000");

  // Malformed addresses, foreign windows and input numbers past the end are logged; cache files
  // that can't be served give a quiet 404. The long name in the 403 row has 200 + 1 + 1 + 195 + 4
  // = 401 characters, one more than the name served before it.
  struct Case {
    std::string window, path;
    int status;
    bool logged;
  } cases[] = {
      {label, "/in/2", 404, true},       {label, "/in/+1", 403, true},       {label, "/in/12345", 403, true},
      {"menu", "/in/0", 403, true},      {label, "/cache/x/./a.png", 200, false},
      {label, "/cache/" + name400, 200, false},
      {label, "/cache/" + long_dir + "/m" + std::string(195, 'm') + ".png", 403, true},
      {label, "/cache/link.txt", 404, false}, {label, "/cache/missing.png", 404, false},
      {label, "/cache/x", 404, false},
  };
  // The log grows through the whole test, so each case compares with the count taken just before
  // its own request.
  for (const auto& c : cases) {
    auto before = desktop.logs("file_refused").size();
    auto answer = respond_page_file(c.window, c.path, std::nullopt);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(desktop.logs("file_refused").size(), before + (c.logged ? 1 : 0)) << c.path;
  }
  auto refused = desktop.logs("file_refused");
  // Index 3 is the "menu" row, the fourth logged refusal. That also shows that the refused range
  // above, a 416, left no such record.
  EXPECT_EQ(refused[3], json({{"ev", "file_refused"}, {"webview", "menu"}, {"path", "/in/0"}, {"status", 403}}));

  // A closing window's files are refused.
  ASSERT_TRUE(close_tool_window(label));
  EXPECT_EQ(respond_page_file(label, "/in/0", std::nullopt).status, 403);
}

TEST_F(ToolWindowTest, SizeCapsOnABigSparseFile) {
  fs::path big = files / "big.mp4";
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    // Setting the length without writing gives a file of exactly 256 MiB that takes up next to no
    // disk space.
    ASSERT_EQ(::ftruncate(fd, 268'435'456), 0);
    ::close(fd);
  }
  std::string label = open("Trim", "video-trim", FileKind::video, {big});
  auto ranged = respond_page_file(label, "/in/0", std::string("bytes=0-"));
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body.size(), 4'194'304u);
  EXPECT_EQ(header(ranged, "Content-Range"), "bytes 0-4194303/268435456");
  // 256 MiB is the largest file answered whole, and the body is held in memory at that size.
  EXPECT_EQ(respond_page_file(label, "/in/0", std::nullopt).body.size(), 268'435'456u);
  // One byte more turns the whole answer into 413. The window stays open while the file changes,
  // so the size has to be read at each request.
  ASSERT_EQ(::truncate(big.c_str(), 268'435'457), 0);
  EXPECT_EQ(respond_page_file(label, "/in/0", std::nullopt).status, 413);
  // An empty file: whole is 200 and empty, any range 416.
  ASSERT_EQ(::truncate(big.c_str(), 0), 0);
  EXPECT_EQ(respond_page_file(label, "/in/0", std::nullopt).status, 200);
  auto empty = respond_page_file(label, "/in/0", std::string("bytes=0-"));
  EXPECT_EQ(empty.status, 416);
  EXPECT_EQ(header(empty, "Content-Range"), "bytes */0");
}

TEST_F(ToolWindowTest, TheLoopbackServerKnowsAWindowByItsToken) {
  fs::path a = make_file("a.wav", 3000, 'w');
  std::string label = open("Trim", "audio-trim", FileKind::audio, {a});
  std::string origin = file_server_origin(session(label).token);
  // This must hold before the port is cut out: the prefix is 17 characters long, the offset used
  // in the next step.
  ASSERT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u) << origin;
  std::string port = origin.substr(17, origin.rfind('/') - 17);
  // The -i option puts the status line and headers in front of the body, so one text search can
  // check all of them.
  auto curl = [&](const std::string& args) { return testing::shell("curl -s -i " + args, true).out; };

  // Bytes 10 to 19 are ten bytes, both ends included, and the body must follow the blank line
  // directly.
  std::string ranged = curl("-H 'Range: bytes=10-19' -H 'Origin: quorla-app://localhost' '" + origin + "/in/0'");
  EXPECT_NE(ranged.find("HTTP/1.1 206"), std::string::npos) << ranged;
  EXPECT_NE(ranged.find("Content-Range: bytes 10-19/3000"), std::string::npos);
  EXPECT_NE(ranged.find("Access-Control-Allow-Origin: quorla-app://localhost"), std::string::npos);
  EXPECT_NE(ranged.find("\r\n\r\nwwwwwwwwww"), std::string::npos);
  EXPECT_NE(curl("'http://127.0.0.1:" + port + "/in/0'").find("HTTP/1.1 403"), std::string::npos);
  EXPECT_NE(curl("'http://127.0.0.1:" + port + "/00000000000000000000000000000000/in/0'").find("HTTP/1.1 403"),
            std::string::npos);
  // The right token is not enough when the request names a foreign origin.
  EXPECT_NE(curl("-H 'Origin: http://evil.example' '" + origin + "/in/0'").find("HTTP/1.1 403"), std::string::npos);
  // A HEAD request reports the full length, and as curl sends no Origin by itself, it shows that a
  // request without one is served.
  std::string head = curl("-I '" + origin + "/in/0'");
  EXPECT_NE(head.find("Content-Length: 3000"), std::string::npos) << head;
  std::string preflight = curl("-X OPTIONS '" + origin + "/in/0'");
  EXPECT_NE(preflight.find("HTTP/1.1 204"), std::string::npos) << preflight;
  EXPECT_NE(preflight.find("Access-Control-Allow-Headers: Range"), std::string::npos);
}

}  // namespace
}  // namespace quorla
