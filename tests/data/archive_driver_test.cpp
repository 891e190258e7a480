// Archive reading end to end through tools/quorla-archive: every entry's bytes (SHA-256) against
// what the fixtures were made from, the name rules, links, passwords, volumes and the size guard.
// Fixtures come from Python's zipfile, 7zz, GNU tar, gzip, zstd and our test-only RAR writer.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "data/data_test_util.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// One run of the driver as parsed by walk(). status stays -1 when no "exit=" line was seen,
// entries keep the order of the output, and end stays a JSON null when there was no summary line.
struct Walk {
  int status = -1;
  std::vector<nlohmann::json> entries;
  nlohmann::json end;
};

// gtest builds a new fixture object and runs SetUp for each test, so the sources are written again
// every time and a test may add its own files and links under src.
class ArchiveDriver : public ::testing::Test {
 protected:
  // Returns a shell fragment, not a path: env sets the build directory for the one command that
  // follows, and callers append the quoted archive. Starting with a real program also lets the
  // last test put /usr/bin/time in front, which could not run a bare VAR=value prefix.
  static std::string driver() {
    return std::string("env QUORLA_BUILD_DIR='") + QUORLA_BINARY_DIR + "' '" + QUORLA_SOURCE_DIR + "/tools/quorla-archive'";
  }
  void SetUp() override {
    dir_ = home_.root() / "a";
    fs::create_directories(dir_ / "src" / "dir");
    // The lengths matter to the tar cuts further down: 6004 bytes here fill 12 tar blocks (6144),
    // b.bin's 70000 fill 137 (70144) and c.txt's 6 fill one (512). Changing a length means
    // changing that sum.
    write_file(dir_ / "src" / "a.txt", std::string(6000, 'a') + "end\n");
    write_file(dir_ / "src" / "dir" / "c.txt", "third\n");
    std::string mixed;
    // 251 is prime and does not divide 7919, so the bytes run through 251 different values before
    // they repeat. The largest product, 69999 * 7919, is about 554 million and fits an int.
    for (int i = 0; i < 70000; ++i) mixed += static_cast<char>((i * 7919) % 251);
    write_file(dir_ / "src" / "b.bin", mixed);
  }
  // ASSERT_EQ returns from this helper and not from the test, so after a failed command the test
  // body carries on with an incomplete fixture; the first reported failure is the one to look at.
  void run(const std::string& command) {
    auto r = sh("cd " + q(dir_) + " && " + command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
  }
  void python(const std::string& script) {
    write_file(dir_ / "fixture.py", script);
    run("/usr/bin/python3 fixture.py");
  }
  Walk walk(const fs::path& file) {
    // The trailing echo puts the driver's exit status into the output after its JSON lines, so one
    // stream carries both. Standard error is dropped to keep other text from being taken for
    // broken JSON.
    auto r = sh(driver() + " " + q(file) + " 2>/dev/null; echo \"exit=$?\"");
    Walk w;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.starts_with("exit=")) {
        w.status = std::stoi(line.substr(5));
        continue;
      }
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) {
        ADD_FAILURE() << "not JSON: " << line;
        continue;
      }
      // The summary line is told from the entries by its "ok" key, whatever the value of that key.
      if (j.contains("ok")) w.end = j;
      else w.entries.push_back(j);
    }
    return w;
  }
  // path -> sha256 of the visited files ("/" for folders).
  static std::map<std::string, std::string> hashes(const Walk& w) {
    // A map keeps one value per path: when a name comes twice, the later entry replaces the
    // earlier. Tests about repeated names or order use paths() instead.
    std::map<std::string, std::string> m;
    for (const auto& e : w.entries) m[e["path"]] = e["folder"].get<bool>() ? "/" : e.value("sha256", "");
    return m;
  }
  std::string sha(const std::string& rel) {
    auto r = sh("sha256sum " + q(dir_ / "src" / rel));
    return r.out.substr(0, 64);
  }
  std::map<std::string, std::string> source_hashes() {
    return {{"a.txt", sha("a.txt")}, {"b.bin", sha("b.bin")}, {"dir/c.txt", sha("dir/c.txt")}};
  }
  static std::vector<std::string> paths(const Walk& w) {
    std::vector<std::string> p;
    for (const auto& e : w.entries) p.push_back(e["path"]);
    return p;
  }
  TestHome home_;
  fs::path dir_;
};

// Writes a zip by hand: entries of any method with data already compressed.
const char* kRawZip = R"PY(
import struct, zlib, lzma, subprocess
def raw_zip(path, items):
    out = bytearray(); central = bytearray()
    for name, method, data, packed, extra_attr in items:
        off = len(out); n = name.encode(); crc = zlib.crc32(data)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, 0, method, 0, 0x5821, crc, len(packed), len(data), len(n), 0) + n + packed
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 63, 0, method, 0, 0x5821, crc, len(packed), len(data), len(n), 0, 0, 0, 0, extra_attr, off) + n
    cd = len(out); out += central
    out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(items), len(items), len(central), cd, 0)
    open(path, 'wb').write(out)
def zstd(data):
    return subprocess.run(['zstd', '-q', '-c'], input=data, capture_output=True, check=True).stdout
)PY";

TEST_F(ArchiveDriver, EveryZipMethodGivesTheSourceBytes) {
  // zipfile covers four methods; raw_zip from kRawZip adds entries compressed beforehand, zstd as
  // method 93 and xz as 95. The mode shifted left by 16 fills the upper half of the external
  // attributes, where zip keeps Unix modes.
  python(std::string(kRawZip) + R"PY(
import zipfile
files = ['a.txt', 'b.bin', 'dir/c.txt']
for name, method in [('stored', zipfile.ZIP_STORED), ('deflate', zipfile.ZIP_DEFLATED), ('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA)]:
    with zipfile.ZipFile(name + '.zip', 'w', method) as z:
        for f in files: z.write('src/' + f, f)
items = []
for f in files:
    data = open('src/' + f, 'rb').read()
    items.append((f, 93 if f != 'b.bin' else 95, data, zstd(data) if f != 'b.bin' else lzma.compress(data, format=lzma.FORMAT_XZ), 0o100644 << 16))
raw_zip('zstd-xz.zip', items)
)PY");
  // 7zz runs inside src so that the stored names have no src/ in front, which would not match
  // source_hashes().
  for (const char* m : {"Deflate64", "PPMd", "BZip2", "LZMA"})
    run(std::string("cd src && 7zz a -tzip -mm=") + m + " ../7z-" + m + ".zip a.txt b.bin dir/c.txt >/dev/null");
  for (const char* zip : {"stored", "deflate", "bzip2", "lzma", "zstd-xz", "7z-Deflate64", "7z-PPMd", "7z-BZip2", "7z-LZMA"}) {
    auto w = walk(dir_ / (std::string(zip) + ".zip"));
    EXPECT_EQ(w.status, 0) << zip << ": " << w.end.dump();
    auto h = hashes(w);
    h.erase("dir");  // 7zz adds the folder
    EXPECT_EQ(h, source_hashes()) << zip;
    EXPECT_EQ(w.end.value("format", ""), "zip") << zip;
  }
}

TEST_F(ArchiveDriver, TarTarGzAndGz) {
  // 60 + 1 + 60 characters and "/f.txt" make 127, more than the 100 bytes of a tar header's name
  // field, so GNU tar has to store the name in a separate record.
  const std::string long_dir = std::string(60, 'd') + "/" + std::string(60, 'e');
  run("mkdir -p src/" + long_dir + " && echo deep > src/" + long_dir + "/f.txt && ln -s a.txt src/link && "
      "tar --format=gnu -cf t.tar -C src . && tar --format=gnu -czf t.tar.gz -C src . && gzip -c src/b.bin > b.bin.gz");
  for (const char* name : {"t.tar", "t.tar.gz"}) {
    auto w = walk(dir_ / name);
    ASSERT_EQ(w.status, 0) << name << w.end.dump();
    auto h = hashes(w);
    // Files are looked up one by one because "-C src ." also stores the folders. A path missing
    // from the map comes back as an empty string and fails the comparison.
    EXPECT_EQ(h["a.txt"], sha("a.txt")) << name;
    EXPECT_EQ(h["b.bin"], sha("b.bin")) << name;
    EXPECT_EQ(h[long_dir + "/f.txt"], sha(long_dir + "/f.txt")) << name;
    EXPECT_EQ(h.count("link"), 0u) << name;
    EXPECT_EQ(w.end["skipped"], 1) << name;
  }
  auto gz = walk(dir_ / "b.bin.gz");
  ASSERT_EQ(gz.entries.size(), 1u);
  EXPECT_EQ(gz.entries[0]["path"], "b.bin");
  EXPECT_EQ(gz.entries[0]["sha256"], sha("b.bin"));
  EXPECT_EQ(gz.end["format"], "gz");
}

// Sparse files as GNU tar writes them: the old GNU form (its map long enough for extension blocks,
// under a long name; also gzipped) and pax 0.0, 0.1 and 1.0 (whose map in the data takes more than
// one block).
TEST_F(ArchiveDriver, SparseFilesComeWholeUnderTheirNames) {
  const std::string deep = std::string(70, 'd') + "/" + std::string(40, 'e');
  // Sixty short writes 50000 bytes apart end at 3000007, inside the 3145728-byte file, so
  // holes.img finishes with a hole. In tail.bin the 3 bytes at 1048573 end exactly at 1048576, so
  // that file finishes with data. conv=notrunc keeps dd from cutting off what lies after each
  // write.
  run("mkdir -p src/" + deep + " && truncate -s 3M src/" + deep + "/holes.img && truncate -s 1M src/tail.bin && "
      "for i in $(seq 1 60); do printf 'data %d' $i | dd of=src/" + deep + "/holes.img bs=1 seek=$((i * 50000)) "
      "conv=notrunc 2>/dev/null; done && printf end | dd of=src/tail.bin bs=1 seek=1048573 conv=notrunc 2>/dev/null && "
      "tar --sparse --format=gnu -cf gnu.tar -C src " + deep + "/holes.img tail.bin && gzip -k gnu.tar && for v in 0.0 0.1 1.0; do "
      "tar --sparse --format=pax --sparse-version=$v -cf pax$v.tar -C src " + deep + "/holes.img tail.bin; done");
  const std::map<std::string, std::string> want = {{deep + "/holes.img", sha(deep + "/holes.img")},
                                                   {"tail.bin", sha("tail.bin")}};
  for (const char* name : {"gnu.tar", "gnu.tar.gz", "pax0.0.tar", "pax0.1.tar", "pax1.0.tar"}) {
    // The two files are 4 MiB when read whole. A tar under 1 MiB shows that the holes were left
    // out; otherwise the test could pass without reading any sparse map.
    ASSERT_LT(fs::file_size(dir_ / name), 1u << 20) << name << " holds its holes: the fixture is not sparse";
    auto w = walk(dir_ / name);
    ASSERT_EQ(w.status, 0) << name << w.end.dump();
    EXPECT_EQ(hashes(w), want) << name;
    ASSERT_EQ(w.entries.size(), 2u) << name;
    // The size reported is the full 3 MiB with its holes, not the bytes stored in the tar. Entries
    // 0 and 1 follow the order of the names in the tar command.
    EXPECT_EQ(w.entries[0]["size"], 3 << 20) << name;
    EXPECT_EQ(w.entries[1]["read"], 1 << 20) << name;
    EXPECT_EQ(w.end["skipped"], 0) << name;
  }
}

// Maps no tar writer makes: each is refused with what is wrong, never read as something else.
TEST_F(ArchiveDriver, DamagedSparseMapsAreRefused) {
  // tarfile writes the given pax keys as they are, so a map can claim anything about the data.
  // 50,10 ends at 60 but the next region starts at 40; 95 + 10 is 105, past 100;
  // 18446744073709551615 + 2 wraps to 1 in 64 bits, so a plain sum would look in range.
  // short-map.tar promises 300 regions, or 600 numbers, but "300\n" and 254 two-byte lines fill
  // exactly one 512-byte block.
  python(R"PY(
import io, tarfile
def sparse(path, keys, data):
    info = tarfile.TarInfo('f'); info.size = len(data); info.pax_headers = keys
    with tarfile.open(path, 'w', format=tarfile.PAX_FORMAT) as t: t.addfile(info, io.BytesIO(data))
sparse('falling.tar', {'GNU.sparse.size': '100', 'GNU.sparse.map': '50,10,40,10'}, b'x' * 20)
sparse('overlapping.tar', {'GNU.sparse.size': '100', 'GNU.sparse.map': '0,10,5,10'}, b'x' * 20)
sparse('outside.tar', {'GNU.sparse.size': '100', 'GNU.sparse.map': '95,10'}, b'x' * 10)
sparse('wrapping.tar', {'GNU.sparse.size': '100', 'GNU.sparse.map': '18446744073709551615,2'}, b'x' * 2)
sparse('more-than-stored.tar', {'GNU.sparse.size': '100', 'GNU.sparse.map': '0,50'}, b'x' * 10)
sparse('odd.tar', {'GNU.sparse.size': '100', 'GNU.sparse.map': '0,4,8'}, b'x' * 4)
sparse('no-size.tar', {'GNU.sparse.map': '0,4'}, b'x' * 4)
sparse('lone-offset.tar', {'GNU.sparse.size': '100', 'GNU.sparse.offset': '0'}, b'x' * 4)
sparse('huge.tar', {'GNU.sparse.size': str(10**15), 'GNU.sparse.map': '0,4'}, b'x' * 4)
v1 = {'GNU.sparse.major': '1', 'GNU.sparse.minor': '0', 'GNU.sparse.name': 'f', 'GNU.sparse.realsize': '100'}
sparse('count.tar', v1, b'99999999999\n'.ljust(512, b'\0'))
sparse('nul-in-map.tar', v1, b'3\n0\n4\n'.ljust(512, b'\0'))
sparse('short-map.tar', v1, b'300\n' + b'0\n' * 254)  # one block of map, the data ends there
sparse('not-digits.tar', v1, b'1\n0x\n4\n'.ljust(512, b'\0') + b'data')
)PY");
  const std::pair<const char*, const char*> cases[] = {
      {"falling.tar", "a damaged sparse map"},
      {"overlapping.tar", "a damaged sparse map"},
      {"outside.tar", "a damaged sparse map"},
      {"wrapping.tar", "a damaged sparse map"},
      {"more-than-stored.tar", "a sparse map larger than the entry's data"},
      {"odd.tar", "a damaged sparse map"},
      {"no-size.tar", "a sparse file without its real size"},
      {"lone-offset.tar", "a damaged sparse map"},
      {"count.tar", "a sparse map with too many regions"},
      {"short-map.tar", "a sparse map past the entry's data"},
      {"nul-in-map.tar", "a damaged sparse map"},
      {"not-digits.tar", "a damaged sparse map"},
  };
  for (auto [file, why] : cases) {
    auto w = walk(dir_ / file);
    EXPECT_EQ(w.status, 1) << file;
    // No entry at all means the map has to be checked before the entry is handed over.
    EXPECT_TRUE(w.entries.empty()) << file;
    EXPECT_EQ(w.end["message"], std::string("This archive could not be read.\n") + why) << file;
  }
  // A real size far past what the archive could hold stops before a byte of its holes is made.
  auto huge = walk(dir_ / "huge.tar");
  EXPECT_TRUE(huge.entries.empty());
  EXPECT_EQ(huge.end["message"], "This archive is too big to unpack safely.");
}

// Zips behind a program (offsets counted from the zip or, after `zip -A`, from the file), tars
// whose end blocks or last padding are missing, and zip folders marked only by their attributes.
TEST_F(ArchiveDriver, ArchivesWithAStubOrWithoutTheirEnd) {
  // The stub shifts the zip by 5000 bytes: sfx.zip keeps its old offsets and zip -A rewrites those
  // in the copy. size covers three headers and the padded data, 1536 + 6144 + 70144 + 512 = 78336,
  // thus everything but the end blocks. Going back 512 and adding 6 keeps all of c.txt without its
  // padding; adding 3 cuts its 6 bytes in half.
  run("cd src && zip -q -r ../plain.zip a.txt b.bin dir && cd .. && { head -c 5000 /bin/ls; cat plain.zip; } > sfx.zip && "
      "cp sfx.zip sfx-adjusted.zip && zip -q -A sfx-adjusted.zip && tar -cf t.tar -C src a.txt b.bin dir/c.txt && "
      "size=$((512 * 3 + 6144 + 70144 + 512)) && head -c $size t.tar > no-end.tar && "
      "head -c $((size + 300)) t.tar > part-end.tar && head -c $((size - 512 + 6)) t.tar > no-padding.tar && "
      "head -c $((size - 512 + 3)) t.tar > cut-data.tar && { head -c $size t.tar; printf x; } > junk-end.tar");
  for (const char* zip : {"sfx.zip", "sfx-adjusted.zip"}) {
    ASSERT_EQ(sh("bsdtar -tf " + q(dir_ / zip)).status, 0) << zip;
    auto w = walk(dir_ / zip);
    ASSERT_EQ(w.status, 0) << zip << w.end.dump();
    EXPECT_EQ(w.end["format"], "zip");
    auto h = hashes(w);
    // zip -r stores the folder as an entry of its own. It is checked, then erased, as
    // source_hashes() lists just the files.
    EXPECT_EQ(h["dir"], "/") << zip;
    h.erase("dir");
    EXPECT_EQ(h, source_hashes()) << zip;
  }
  for (const char* tar : {"no-end.tar", "part-end.tar", "no-padding.tar"}) {
    auto w = walk(dir_ / tar);
    ASSERT_EQ(w.status, 0) << tar << w.end.dump();
    EXPECT_EQ(hashes(w), source_hashes()) << tar;
  }
  // Cut inside an entry's data, or a stray byte where a header belongs: damaged, said so.
  for (const char* tar : {"cut-data.tar", "junk-end.tar"}) {
    auto w = walk(dir_ / tar);
    EXPECT_EQ(w.end["message"], "This archive could not be read.\nunexpected end of file") << tar;
  }

  // None of these names ends in a slash. def keeps zipfile's default system and win claims system
  // 0, both with the DOS folder bit 0x10; unix has a folder mode in the upper half. file carries
  // 0x10 together with a regular-file mode and is expected to be a file, so the mode outranks the
  // bit.
  python(R"PY(
import zipfile
with zipfile.ZipFile('dos.zip', 'w') as z:
    d = zipfile.ZipInfo('def'); d.external_attr = 0x10; z.writestr(d, '')
    w = zipfile.ZipInfo('win'); w.create_system = 0; w.external_attr = 0x10; z.writestr(w, '')
    u = zipfile.ZipInfo('unix'); u.external_attr = 0o40755 << 16; z.writestr(u, '')
    f = zipfile.ZipInfo('file'); f.external_attr = 0o100644 << 16 | 0x10; z.writestr(f, 'a file')
    for name in ['def/foo', 'win/bar', 'unix/baz']: z.writestr(name, name)
    z.writestr('def/foo', 'again')
)PY");
  auto w = walk(dir_ / "dos.zip");
  ASSERT_EQ(w.status, 0) << w.end.dump();
  std::vector<std::string> folders;
  for (const auto& e : w.entries)
    if (e["folder"].get<bool>()) folders.push_back(e["path"]);
  EXPECT_EQ(folders, (std::vector<std::string>{"def", "win", "unix"}));
  EXPECT_EQ(paths(w), (std::vector<std::string>{"def", "win", "unix", "file", "def/foo", "win/bar", "unix/baz", "def/foo"}));
}

TEST_F(ArchiveDriver, NamesLinksAndDuplicates) {
  // Of the fourteen names, the first five contain "..", start at a root or carry a drive letter,
  // and are rejected. "./" comes to nothing and is neither listed nor counted. The link is an
  // entry with mode 0120777 whose data is its target. simplefilter silences zipfile's warning
  // about the second dup.txt.
  python(R"PY(
import zipfile, warnings
warnings.simplefilter('ignore')
names = ['../x', 'a/../x', '/x', '\\x', 'D:x', 'a//./b', 'notes. ', 'con.txt', 'LPT1', 'COM10', 'a?b', './', 'dup.txt', 'dup.txt']
with zipfile.ZipFile('names.zip', 'w') as z:
    for n in names: z.writestr(zipfile.ZipInfo(n), n)
    link = zipfile.ZipInfo('l'); link.create_system = 3; link.external_attr = 0o120777 << 16
    z.writestr(link, '/tmp')
with zipfile.ZipFile('plain.zip', 'w') as z:
    link = zipfile.ZipInfo('l'); link.create_system = 3; link.external_attr = 0o120777 << 16
    z.writestr(link, '/tmp')
    z.writestr('ok.txt', 'fine')
)PY");
  auto w = walk(dir_ / "names.zip");
  ASSERT_EQ(w.status, 0) << w.end.dump();
  // Repeated names: the raw directory is walked, so both copies come.
  EXPECT_EQ(paths(w), (std::vector<std::string>{"a/b", "notes", "_con.txt", "_LPT1", "COM10", "a_b", "dup.txt", "dup.txt"}));
  EXPECT_EQ(w.end["skipped"], 6);  // five rejected names and the link
  auto p = walk(dir_ / "plain.zip");
  EXPECT_EQ(paths(p), std::vector<std::string>{"ok.txt"});
  EXPECT_EQ(p.end["skipped"], 1);
}

TEST_F(ArchiveDriver, PasswordsStopTheWalk) {
  // Each zip is made in two steps, two open files and then an encrypted one, once with AES and
  // once with zip's own older cipher. The open entries come out, then the walk ends with status 1
  // at the locked one.
  run("cd src && 7zz a -tzip ../aes.zip a.txt b.bin >/dev/null && 7zz a -tzip -psecret -mem=AES256 ../aes.zip dir/c.txt >/dev/null"
      " && zip -q ../zc.zip a.txt b.bin && zip -q -P secret ../zc.zip dir/c.txt");
  for (const char* zip : {"aes.zip", "zc.zip"}) {
    auto w = walk(dir_ / zip);
    EXPECT_EQ(w.status, 1) << zip;
    EXPECT_EQ(paths(w), (std::vector<std::string>{"a.txt", "b.bin"})) << zip;
    EXPECT_EQ(w.end["message"], "This archive has a password.") << zip;
  }
}

// Writes RAR fixtures with the test-only writer and checks them with libarchive and unar first.
void make_rar(const fs::path& dir, const nlohmann::json& spec, bool check = true) {
  write_file(dir / "spec.json", spec.dump());
  auto r = sh("/usr/bin/python3 " + std::string(QUORLA_SOURCE_DIR) + "/tests/data/make_rar.py " + q(dir / "spec.json"));
  ASSERT_EQ(r.status, 0) << r.out;
  // Callers turn the checks off for encrypted archives and for volume sets, whose first file is
  // named .part1.rar and not spec["out"].
  if (!check) return;
  const std::string out = spec["out"];
  auto listed = sh("lsar -j " + q(out));
  ASSERT_EQ(listed.status, 0) << listed.out;
  auto bsd = sh("bsdtar -tf " + q(out));
  ASSERT_EQ(bsd.status, 0) << bsd.out;
}

TEST_F(ArchiveDriver, RarFourAndFive) {
  for (int format : {4, 5}) {
    // No digit before ".rar": unar takes "r4.rar" and "r5.rar" for parts of one old-style volume set.
    const fs::path out = dir_ / (format == 4 ? "four.rar" : "five.rar");
    // Three of the six entries are to be skipped, the symlink, the junction and "../evil", hence
    // the 3 below. The accented name tests text beyond ASCII in both formats.
    nlohmann::json spec = {
        {"format", format},
        {"out", out.string()},
        {"entries",
         {{{"name", "docs"}, {"folder", true}},
          {{"name", "docs/readme.txt"}, {"data", "read me\n"}, {"mtime", 1700000000}},
          {{"name", "caf\u00e9.txt"}, {"data", "accent"}},
          {{"name", "link"}, {"link", "symlink"}, {"target", "docs/readme.txt"}},
          {{"name", "jn"}, {"link", "junction"}, {"host", "windows"}},
          {{"name", "../evil"}, {"data", "no"}}}}};
    make_rar(dir_, spec);
    auto w = walk(out);
    ASSERT_EQ(w.status, 0) << format << w.end.dump();
    EXPECT_EQ(paths(w), (std::vector<std::string>{"docs", "docs/readme.txt", "caf\u00e9.txt"})) << format;
    EXPECT_EQ(w.entries[1]["sha256"], sh("printf 'read me\\n' | sha256sum").out.substr(0, 64));
    EXPECT_EQ(w.entries[1]["size"], 8);
    EXPECT_EQ(w.end["skipped"], 3) << format;
    EXPECT_EQ(w.end["format"], "rar");
  }
}

TEST_F(ArchiveDriver, RarPasswordsAndVolumes) {
  for (int format : {4, 5}) {
    const std::string f = std::to_string(format);
    make_rar(dir_, {{"format", format},
                    {"out", (dir_ / ("enc" + f + ".rar")).string()},
                    {"entries", {{{"name", "plain.txt"}, {"data", "ok"}}, {{"name", "secret.txt"}, {"data", "hidden"}, {"encrypted", true}}}}},
             false);
    auto enc = walk(dir_ / ("enc" + f + ".rar"));
    EXPECT_EQ(paths(enc), std::vector<std::string>{"plain.txt"}) << f;
    EXPECT_EQ(enc.end["message"], "This archive has a password.") << f;

    // With the headers encrypted even the names are locked, so the password has to be reported
    // with no entry seen.
    make_rar(dir_, {{"format", format}, {"out", (dir_ / ("hdr" + f + ".rar")).string()}, {"headers_encrypted", true}, {"entries", nlohmann::json::array()}},
             false);
    auto hdr = walk(dir_ / ("hdr" + f + ".rar"));
    EXPECT_TRUE(hdr.entries.empty()) << f;
    EXPECT_EQ(hdr.end["message"], "This archive has a password.") << f;

    const std::string big(5000, 'v');
    make_rar(dir_, {{"format", format},
                    {"out", (dir_ / ("set" + f + ".rar")).string()},
                    {"volumes", 2},
                    {"entries", {{{"name", "first.txt"}, {"data", "one"}}, {{"name", "split.bin"}, {"data", big}}}}},
             false);
    // The walk is given the first volume alone and must find the second by itself. The hash of
    // 5000 'v' bytes shows that the pieces of split.bin were joined.
    auto whole = walk(dir_ / ("set" + f + ".part1.rar"));
    ASSERT_EQ(whole.status, 0) << f << whole.end.dump();
    ASSERT_EQ(paths(whole), (std::vector<std::string>{"first.txt", "split.bin"})) << f;
    EXPECT_EQ(whole.entries[1]["sha256"], sh("head -c 5000 /dev/zero | tr '\\0' v | sha256sum").out.substr(0, 64));
    // first.txt does not need part 2 and still comes. split.bin runs on into the removed part, so
    // it must not be listed as an entry at all.
    fs::remove(dir_ / ("set" + f + ".part2.rar"));
    auto missing = walk(dir_ / ("set" + f + ".part1.rar"));
    EXPECT_EQ(paths(missing), std::vector<std::string>{"first.txt"}) << f;
    EXPECT_EQ(missing.end["message"], "A part of this archive is missing.") << f;
  }
}

TEST_F(ArchiveDriver, ZipOfZerosIsTooBig) {
  // 200 blocks of 1 MiB make 209715200 bytes of zeros, which bzip2 packs into a tiny fraction of
  // that.
  python(R"PY(
import zipfile
with zipfile.ZipFile('zeros.zip', 'w', zipfile.ZIP_BZIP2) as z:
    with z.open('zeros.bin', 'w') as f:
        block = bytes(1 << 20)
        for _ in range(200): f.write(block)
)PY");
  // walk() is bypassed since it drops standard error, where time writes its line. %M is the peak
  // resident memory in KiB.
  auto r = sh("/usr/bin/time -f 'rss=%M' " + driver() + " " + q(dir_ / "zeros.zip"));
  EXPECT_NE(r.out.find("\"message\":\"This archive is too big to unpack safely.\""), std::string::npos) << r.out;
  auto rss = r.out.find("rss=");
  ASSERT_NE(rss, std::string::npos);
  // The limit of 100 MiB is half of what the zip unpacks to, so holding the whole file in memory
  // would go over it.
  EXPECT_LT(std::stol(r.out.substr(rss + 4)), 100 * 1024) << "KiB";
}

}  // namespace
}  // namespace quorla
