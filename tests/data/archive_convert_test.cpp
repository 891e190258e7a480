// Archive conversion, extraction and the zip of a selection, called as the job system calls them;
// outputs are checked with Python's zipfile, GNU tar, gzip and diff.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "data/archive_convert.h"
#include "data/convert.h"
#include "data/data_test_util.h"
#include "data/zip_selection.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Drives archive_convert, archive_extract, convert_data, run_data_tool and zip_selection directly,
// without a job queue. A test builds its input with outside tools in dir_, calls the code under
// test, then judges the returned path or error text, the notes left on the JobContext and what
// lies in the folder. Other tools serve as the reference for what an archive holds, so many
// fixtures are first checked or unpacked with one of them. Failure tests take names() before the
// calls and compare it after them, which is why everything a fixture needs must be written before
// that listing is taken.
class ArchiveJobs : public ::testing::Test {
 protected:
  // The work folder sits one level below the test's root. Helper scripts written to the root
  // therefore stay out of names(), and an entry that climbs out of the work folder would show up
  // in a listing of the root.
  void SetUp() override {
    dir_ = home_.root() / "w";
    fs::create_directories(dir_);
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test runs on
  // after a broken fixture and later failures may just be consequences. Read the first failure
  // first.
  void run(const std::string& command) {
    auto r = sh("cd " + q(dir_) + " && " + command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
  }
  // The script is kept outside dir_ but runs with dir_ as its current folder, so the relative
  // names it opens land in the work folder. Each call overwrites the script of the call before.
  void python(const std::string& script) {
    write_file(home_.root() / "fixture.py", script);
    run("/usr/bin/python3 " + q(home_.root() / "fixture.py"));
  }
  // Everything in the work folder, hidden names included (scratch leftovers would show).
  std::vector<std::string> names() { return listing(dir_); }
  TestHome home_;
  fs::path dir_;
};

TEST_F(ArchiveJobs, TarGzToZipAndZipToTarAndGzip) {
  // 50 + 1 + 69 = 120 bytes, more than the 100 a tar header's name field holds, so the written tar
  // has to carry the path in some longer form. The listing further down looks for it unshortened.
  const std::string long_path = std::string(50, 'p') + "/" + std::string(69, 'q');  // 120 bytes
  // The tree has a symbolic link on purpose, to be dropped by the conversion. The checksum of the
  // source is stored so that it can be proved untouched afterwards.
  run("mkdir -p src/folder src/" + std::string(50, 'p') + " && echo one > src/folder/one.txt && echo deep > src/" +
      long_path + " && ln -s folder/one.txt src/link && tar czf x.tar.gz -C src . && sha256sum x.tar.gz > before");
  auto zip = archive_convert(dir_ / "x.tar.gz", "ZIP", null_job_context());
  ASSERT_TRUE(zip.ok()) << zip.error();
  EXPECT_EQ(*zip, dir_ / "x.zip");
  // The link is removed from tar's copy before the diff, because the zip is expected to lack it,
  // and the separate test for fromzip/link pins that down. The checksum comes last, after the
  // conversion has read the source.
  run("/usr/bin/python3 -m zipfile -t x.zip && mkdir fromzip fromtar && /usr/bin/python3 -m zipfile -e x.zip fromzip && "
      "tar xzf x.tar.gz -C fromtar && rm fromtar/link && diff -r fromzip fromtar && test ! -e fromzip/link && sha256sum -c before");

  // x.tar is free, but x.tar.gz is the source of the first conversion and still there, so the gzip
  // result must step aside. The number goes before the whole double extension: "x (2).tar.gz", not
  // "x.tar (2).gz".
  for (auto [label, out] : {std::pair{"TAR", "x.tar"}, std::pair{"GZIP", "x (2).tar.gz"}}) {
    auto r = archive_convert(dir_ / "x.zip", label, null_job_context());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->filename(), out);
    auto listed = sh("cd " + q(dir_) + " && tar tvf " + q(*r));
    ASSERT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find(long_path), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("-rw-r--r--"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("drwxr-xr-x"), std::string::npos) << listed.out;
  }
  // gzip: valid, no stored name, time 0 (header flags byte 3 and time bytes 4..7).
  run("gzip -t 'x (2).tar.gz' && test \"$(head -c 8 'x (2).tar.gz' | od -An -tx1 | tr -d ' \\n')\" = 1f8b080000000000");
}

TEST_F(ArchiveJobs, ExtractPlacesFoldersAndFiles) {
  // Each archive stands for one placing rule: a single top folder, a folder beside a file, a
  // folder with nothing in it, no entries at all, and a lone compressed file.
  python(R"PY(
import zipfile, gzip
with zipfile.ZipFile('photos.zip', 'w') as z:
    z.writestr('pics/a.jpg', 'A'); z.writestr('pics/b.jpg', 'B')
with zipfile.ZipFile('mixed.zip', 'w') as z:
    z.writestr('pics/a.jpg', 'A'); z.writestr('top.txt', 'T')
with zipfile.ZipFile('emptydir.zip', 'w') as z:
    z.writestr('only/', '')
with zipfile.ZipFile('empty.zip', 'w') as z:
    pass
open('notes.txt.gz', 'wb').write(gzip.compress(b'notes'))
)PY");
  // gzip reads from a pipe here and -n stores no name, so the name of the unpacked file can only
  // come from data.gz itself.
  run("cd " + q(dir_) + " && printf data | gzip -n > data.gz");
  auto photos = archive_extract(dir_ / "photos.zip", null_job_context());
  ASSERT_TRUE(photos.ok()) << photos.error();
  EXPECT_EQ(*photos, dir_ / "photos");
  // The only top folder, pics, is dissolved: its files stand directly in a folder named after the
  // archive. With two top entries, as in mixed.zip, nothing is dissolved and the result must equal
  // Python's own extraction.
  EXPECT_EQ(listing(*photos), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(archive_extract(dir_ / "photos.zip", null_job_context())->filename(), "photos (2)");
  auto mixed = archive_extract(dir_ / "mixed.zip", null_job_context());
  ASSERT_TRUE(mixed.ok()) << mixed.error();
  run("mkdir py && /usr/bin/python3 -m zipfile -e mixed.zip py && diff -r py mixed");
  auto notes = archive_extract(dir_ / "notes.txt.gz", null_job_context());
  ASSERT_TRUE(notes.ok()) << notes.error();
  // A lone gzip file whose remaining name still has an extension becomes a plain file beside the
  // archive. data.gz, left with no extension, comes out as the file data inside a folder data.
  EXPECT_EQ(*notes, dir_ / "notes.txt");
  EXPECT_EQ(read_file(*notes), "notes");
  auto data = archive_extract(dir_ / "data.gz", null_job_context());
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(read_file(dir_ / "data" / "data"), "data");
  // This archive does have an entry, but it is a folder holding no files. That gives a different
  // answer from an archive with no entries, which is tested next.
  auto only_folder = archive_extract(dir_ / "emptydir.zip", null_job_context());
  EXPECT_EQ(only_folder.error(), "Nothing was produced.");
  // An archive without entries gets one answer on every road, and no empty archive "Saved".
  run("tar cf empty.tar --files-from /dev/null && bsdtar -tf empty.tar && /usr/bin/python3 -m zipfile -l empty.zip");
  const auto before_empty = names();
  for (const char* empty : {"empty.zip", "empty.tar"}) {
    EXPECT_EQ(archive_extract(dir_ / empty, null_job_context()).error(), "This archive is empty.") << empty;
    for (const char* label : {"ZIP", "TAR", "GZIP"})
      EXPECT_EQ(archive_convert(dir_ / empty, label, null_job_context()).error(), "This archive is empty.")
          << empty << " to " << label;
  }
  EXPECT_EQ(names(), before_empty);
  for (const auto& n : names()) EXPECT_FALSE(n.starts_with(".~quorla")) << n;
}

TEST_F(ArchiveJobs, UnsafeEntriesNeverLeaveTheOutput) {
  python(R"PY(
import zipfile
with zipfile.ZipFile('bad.zip', 'w') as z:
    z.writestr('../evil.txt', 'evil'); z.writestr('/abs/x', 'abs')
    link = zipfile.ZipInfo('l'); link.create_system = 3; link.external_attr = 0o120777 << 16
    z.writestr(link, '/tmp')
    z.writestr('l/f', 'inside'); z.writestr('good.txt', 'good')
with zipfile.ZipFile('allbad.zip', 'w') as z:
    z.writestr('../evil.txt', 'evil')
)PY");
  write_file(home_.root() / "sentinel", "keep");
  // Taken after the script and the sentinel are written, so that any difference later can only
  // come from the extraction.
  const auto parent_before = listing(home_.root());
  auto r = archive_extract(dir_ / "bad.zip", null_job_context());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(*r / "good.txt"), "good");
  // The archive holds a link l to /tmp and then an entry l/f. Had the link been created, writing
  // l/f would have gone through it into /tmp; the entry must end up inside the output instead.
  EXPECT_EQ(read_file(*r / "l" / "f"), "inside");
  struct stat st {};
  // lstat is needed because stat would follow a link to /tmp and report a folder as well, so the
  // check would pass in the very case it is meant to catch.
  ASSERT_EQ(::lstat((*r / "l").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(listing(home_.root()), parent_before);
  EXPECT_EQ(read_file(home_.root() / "sentinel"), "keep");
  EXPECT_FALSE(fs::exists("/abs/x"));
  // When every entry is refused the answer is an error, not an empty folder reported as success.
  EXPECT_EQ(archive_extract(dir_ / "allbad.zip", null_job_context()).error(),
            "Nothing in this archive could be unpacked safely.");
  // Converted, the same answer, and no empty archive beside it.
  const auto before = names();
  for (const char* label : {"ZIP", "TAR", "GZIP"})
    EXPECT_EQ(archive_convert(dir_ / "allbad.zip", label, null_job_context()).error(),
              "Nothing in this archive could be unpacked safely.") << label;
  EXPECT_EQ(names(), before);
}

// A sparse file in each tar form comes out whole, holes as zeros, under its own name; a zip
// folder marked only by its attribute takes the entries inside it.
TEST_F(ArchiveJobs, SparseFilesAndAttributeFoldersComeOutWhole) {
  // The image is 3 MiB (3145728 bytes) with "boot" at 0 and "data" at 2000000, which leaves one
  // hole between them and another up to the end. conv=notrunc keeps dd from cutting off that last
  // hole. The loop's status is that of its last tar only.
  run("truncate -s 3M disk.img && printf boot | dd of=disk.img conv=notrunc 2>/dev/null && "
      "printf data | dd of=disk.img bs=1 seek=2000000 conv=notrunc 2>/dev/null && "
      "tar --sparse --format=gnu -cf gnu.tar disk.img && "
      "for v in 0.0 0.1 1.0; do tar --sparse --format=pax --sparse-version=$v -cf pax$v.tar disk.img; done");
  for (const char* tar : {"gnu.tar", "pax0.0.tar", "pax0.1.tar", "pax1.0.tar"}) {
    const std::string stem = fs::path(tar).stem().string();
    auto zip = archive_convert(dir_ / tar, "ZIP", null_job_context());
    ASSERT_TRUE(zip.ok()) << tar << ": " << zip.error();
    auto folder = archive_extract(dir_ / tar, null_job_context());
    ASSERT_TRUE(folder.ok()) << tar << ": " << folder.error();
    // The name matters here: the pax forms 0.1 and 1.0 put a made-up path in the plain header and
    // the real one in an extended record, so a reader that ignores the record would produce a
    // wrong name.
    EXPECT_EQ(listing(*folder), std::vector<std::string>{"disk.img"}) << tar;
    // testzip reads the entry and checks its CRC, while the byte comparison with the original
    // catches holes that were dropped or moved, since a CRC made from wrong data would still
    // match.
    run("cmp disk.img " + q(*folder / "disk.img") + " && /usr/bin/python3 -c \"import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None and z.namelist() == ['disk.img'], z.namelist()\n"
        "assert z.read('disk.img') == open('disk.img', 'rb').read()\" " + q(*zip));
  }
  // The entry def has no trailing slash and no data, only the MS-DOS folder bit 0x10. Taken for a
  // file, it would stand in the way of def/foo.
  python(R"PY(
import zipfile
with zipfile.ZipFile('dos.zip', 'w') as z:
    d = zipfile.ZipInfo('def'); d.external_attr = 0x10; z.writestr(d, '')
    z.writestr('def/foo', 'foo')
)PY");
  auto dos = archive_extract(dir_ / "dos.zip", null_job_context());
  ASSERT_TRUE(dos.ok()) << dos.error();
  EXPECT_EQ(listing(*dos), std::vector<std::string>{"foo"});  // the one folder inside is the result
  EXPECT_EQ(read_file(*dos / "foo"), "foo");
  // Extraction dissolves the single folder, but conversion keeps it: the tar must list def/ with
  // its slash and foo under it.
  auto tar = archive_convert(dir_ / "dos.zip", "TAR", null_job_context());
  ASSERT_TRUE(tar.ok()) << tar.error();
  auto listed = sh("bsdtar -tvf " + q(*tar));
  EXPECT_NE(listed.out.find("drwxr-xr-x"), std::string::npos) << listed.out;
  EXPECT_EQ(sh("bsdtar -tf " + q(*tar)).out, "def/\ndef/foo\n");
}

// Old tar writers: a folder marked only by the slash of its name in an entry of the file type, with
// a size, and numeric fields padded with spaces or NULs in front. What GNU tar reads from them is what
// Extract and every conversion hold (bsdtar too, once it finds its way back to the next header).
TEST_F(ArchiveJobs, OldStyleTarEntriesReadAsTarToolsReadThem) {
  // Each header and each data area takes 512 bytes, so the three headers lie at 0, 1024 and 2048.
  // Offset 124 is the size field, which is octal: 16 means 14, the length of "fourteen bytes". The
  // checksum at 148 is summed with its own field set to spaces, so patch must recompute it after
  // every change.
  python(R"PY(
import tarfile, io
def patch(data, at, field_at, value):
    b = bytearray(data[at:at + 512]); b[field_at:field_at + len(value)] = value
    b[257:265] = bytes(8)  # no magic: the old format
    b[148:156] = b' ' * 8; b[148:156] = b'%06o\0 ' % sum(b)
    data[at:at + 512] = b
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode='w', format=tarfile.USTAR_FORMAT) as t:
    d = tarfile.TarInfo('old/'); d.type = tarfile.REGTYPE; d.size = 3; t.addfile(d, io.BytesIO(b'xyz'))
    f = tarfile.TarInfo('old/next.txt'); f.size = 5; t.addfile(f, io.BytesIO(b'hello'))
    g = tarfile.TarInfo('padded.txt'); g.size = 14; t.addfile(g, io.BytesIO(b'fourteen bytes'))
data = bytearray(buf.getvalue())
patch(data, 0, 0, b'old/')
patch(data, 1024, 0, b'old/next.txt')
patch(data, 2048, 124, b'         16 ')  # size 14 after spaces
open('old.tar', 'wb').write(bytes(data))
patch(data, 2048, 124, b'\x0000000000016')  # one NUL in front: GNU tar's overflow of the field before
open('onenul.tar', 'wb').write(bytes(data))
patch(data, 2048, 124, b'\0\0\0\0\0\0\0\0016\0')  # NULs where the digits start: size 0 to both tools
open('nuls.tar', 'wb').write(bytes(data))
)PY");
  const std::string listed = "old/\nold/next.txt\npadded.txt\n";
  for (const char* tar : {"old.tar", "onenul.tar"}) {
    ASSERT_EQ(sh("cd " + q(dir_) + " && tar -tf " + tar).out, listed) << tar;
    auto folder = archive_extract(dir_ / tar, null_job_context());
    ASSERT_TRUE(folder.ok()) << tar << ": " << folder.error();
    EXPECT_EQ(listing(*folder), (std::vector<std::string>{"old", "padded.txt"})) << tar;
    // The folder entry really has three bytes behind it, padded to a block. They have to be
    // skipped to reach the next header at 1024, although a folder has no content to write.
    EXPECT_EQ(read_file(*folder / "old" / "next.txt"), "hello") << tar;
    EXPECT_EQ(read_file(*folder / "padded.txt"), "fourteen bytes") << tar;
    EXPECT_EQ(sh("cd " + q(dir_) + " && tar -xOf " + tar + " old/next.txt padded.txt").out, "hellofourteen bytes") << tar;
    fs::remove_all(*folder);
    for (const char* label : {"ZIP", "TAR"}) {
      JobContext job = null_job_context();
      auto out = archive_convert(dir_ / tar, label, job);
      ASSERT_TRUE(out.ok()) << tar << " to " << label << ": " << out.error();
      // An empty note means that no entry was reported as renamed or left out, so these old forms
      // count as ordinary entries.
      EXPECT_EQ(job.note_text(), "") << tar << " to " << label;
      EXPECT_EQ(sh("bsdtar -tf " + q(*out)).out, listed) << tar << " to " << label;
      EXPECT_EQ(sh("bsdtar -xOf " + q(*out) + " old/next.txt padded.txt").out, "hellofourteen bytes") << label;
      fs::remove(*out);
    }
  }
  // Both tools read the NUL-led size as 0 and then find the data where a header should be.
  EXPECT_NE(sh("cd " + q(dir_) + " && tar -tf nuls.tar").status, 0);
  const auto before = names();
  // Only the first line of the message is fixed; what follows the line break is left open.
  EXPECT_TRUE(archive_extract(dir_ / "nuls.tar", null_job_context()).error().starts_with("This archive could not be read.\n"));
  for (const char* label : {"ZIP", "TAR", "GZIP"})
    EXPECT_TRUE(archive_convert(dir_ / "nuls.tar", label, null_job_context()).error().starts_with(
        "This archive could not be read.\n")) << label;
  EXPECT_EQ(names(), before);
}

// Old folders of the file type whose header states a size with no data behind it (a writer that
// stored the folder's own size): the next header stands right after, as bsdtar reads it, and no
// folder is lost on Extract or any conversion.
TEST_F(ArchiveJobs, OldFoldersWithASizeButNoDataAllComeOut) {
  // Here the sizes are stated but no data follows. Trusting them would lose entries: in
  // twodirs.tar the 512 bytes after directory1/ are the header of directory2/, and in dirfile.tar
  // 2048 bytes cover everything that is left (512 header + 512 data + 1024 closing zeros). The
  // previous test has real data behind such a folder, so the stated size alone cannot settle which
  // layout it is.
  python(R"PY(
def header(name, size, type):
    b = bytearray(512)
    b[0:len(name)] = name
    for at, text in ((100, b'0000755'), (108, b'0001750'), (116, b'0001750'),
                     (124, b'%011o' % size), (136, b'%011o' % 1200000000)):
        b[at:at + len(text)] = text
    b[156:157] = type
    b[148:156] = b' ' * 8; b[148:156] = b'%06o\0 ' % sum(b)
    return bytes(b)
open('twodirs.tar', 'wb').write(header(b'directory1/', 512, b'0') + header(b'directory2/', 100, b'\0')
                                + bytes(1024))
open('dirfile.tar', 'wb').write(header(b'directory1/', 2048, b'0') + header(b'directory1/a.txt', 2, b'0')
                                + b'hi'.ljust(512, b'\0') + bytes(1024))
)PY");
  // top is what Extract shows and listed is what a converted archive holds. They differ for
  // dirfile.tar, whose only folder is dissolved on extraction but kept in a conversion.
  const struct {
    const char* tar;
    std::vector<std::string> top;
    std::string listed;
  } cases[] = {
      {"twodirs.tar", {"directory1", "directory2"}, "directory1/\ndirectory2/\n"},
      {"dirfile.tar", {"a.txt"}, "directory1/\ndirectory1/a.txt\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sh("cd " + q(dir_) + " && bsdtar -tf " + c.tar).out, c.listed) << c.tar;
    auto folder = archive_extract(dir_ / c.tar, null_job_context());
    ASSERT_TRUE(folder.ok()) << c.tar << ": " << folder.error();
    EXPECT_EQ(listing(*folder), c.top) << c.tar;
    if (c.top == std::vector<std::string>{"a.txt"}) {
      EXPECT_EQ(read_file(*folder / "a.txt"), "hi");
    }
    fs::remove_all(*folder);
    for (const char* label : {"ZIP", "TAR", "GZIP"}) {
      auto out = archive_convert(dir_ / c.tar, label, null_job_context());
      ASSERT_TRUE(out.ok()) << c.tar << " to " << label << ": " << out.error();
      EXPECT_EQ(sh("bsdtar -tf " + q(*out)).out, c.listed) << c.tar << " to " << label;
      fs::remove(*out);
    }
  }
}

// A zip entry with data is a file whatever its attributes say: unzip writes the MS-DOS folder bit's
// 47 bytes as a file, and so do Extract and every conversion, without a word of anything left out.
TEST_F(ArchiveJobs, AZipEntryWithDataIsAFile) {
  // The folder bit is the same one as in dos.zip, but this entry carries 47 bytes. The data
  // decides: an entry without any becomes a folder, one with some stays a file.
  python(R"PY(
import zipfile
with zipfile.ZipFile('dosbit.zip', 'w') as z:
    i = zipfile.ZipInfo('report'); i.create_system = 0; i.external_attr = 0x10
    z.writestr(i, b'forty-seven bytes of a file with a folder bit.\n')
    z.writestr('other.txt', 'other')
)PY");
  run("mkdir by_unzip && unzip -q dosbit.zip -d by_unzip && test -f by_unzip/report && test $(stat -c %s by_unzip/report) = 47");
  JobContext job = null_job_context();
  auto folder = archive_extract(dir_ / "dosbit.zip", job);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(job.note_text(), "");
  run("diff -r by_unzip " + q(*folder));
  for (const char* label : {"ZIP", "TAR", "GZIP"}) {
    JobContext converting = null_job_context();
    auto out = archive_convert(dir_ / "dosbit.zip", label, converting);
    ASSERT_TRUE(out.ok()) << label << ": " << out.error();
    EXPECT_EQ(converting.note_text(), "") << label;
    EXPECT_EQ(sh("bsdtar -xOf " + q(*out) + " report").out, read_file(dir_ / "by_unzip" / "report")) << label;
    EXPECT_EQ(sh("bsdtar -tf " + q(*out)).out, "report\nother.txt\n") << label;
  }
}

// A tar.gz cut short reads as unreadable on every road, never as a failed write.
TEST_F(ArchiveJobs, ACutTarGzIsUnreadableOnEveryTarget) {
  // Random bytes hardly compress, so half of the archive ends inside big.bin, after small.txt has
  // been stored whole. The readable first entry must not turn the result into a partial success.
  // The sources are deleted so they stay out of the listing, and bsdtar must fail on the cut file
  // as well.
  run("head -c 300000 /dev/urandom > big.bin && echo small > small.txt && tar czf whole.tar.gz small.txt big.bin && "
      "head -c $(( $(stat -c %s whole.tar.gz) / 2 )) whole.tar.gz > cut.tar.gz && rm big.bin small.txt && "
      "! bsdtar -tf cut.tar.gz >/dev/null 2>&1");
  const auto before = names();
  auto extracted = archive_extract(dir_ / "cut.tar.gz", null_job_context());
  ASSERT_FALSE(extracted.ok());
  EXPECT_TRUE(extracted.error().starts_with("This archive could not be read.\n")) << extracted.error();
  for (const char* label : {"ZIP", "TAR", "GZIP"}) {
    auto out = archive_convert(dir_ / "cut.tar.gz", label, null_job_context());
    ASSERT_FALSE(out.ok()) << label;
    EXPECT_TRUE(out.error().starts_with("This archive could not be read.\n")) << label << ": " << out.error();
  }
  EXPECT_EQ(names(), before);
}

// A zip written header by header: names no zip tool would write, stored data, a Unix link.
constexpr const char* kHostileZip = R"PY(
import struct, zlib
def zip_bytes(entries):
    out = b''; directory = b''
    for name, data, mode in entries:
        n = name.encode('utf-8'); crc = zlib.crc32(data); at = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0x800, 0, 0, 0x21, crc, len(data), len(data), len(n), 0) + n + data
        made = 3 << 8 | 20 if mode else 20
        directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, made, 20, 0x800, 0, 0, 0x21, crc, len(data), len(data),
                                 len(n), 0, 0, 0, 0, mode << 16, at) + n
    return out + directory + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(directory), len(out), 0)
entries = [
    ('dir', b'a file named dir', 0), ('dir/inside.txt', b'inside', 0),
    ('same.txt', b'first', 0), ('same.txt', b'second', 0),
    ('L' * 296 + '.txt', b'long ascii', 0), ('\u00e9' * 148 + '.txt', b'long accents', 0),
    (('s' * 199 + '/') * 30 + 'deep.txt', b'deep', 0), ('p' * 6000 + '.txt', b'one long name', 0),
    ('', b'empty name', 0), ('.', b'dot', 0), ('..', b'dot dot', 0),
    ('../evil.txt', b'evil', 0), ('/abs.txt', b'absolute', 0), ('link', b'/etc', 0o120777),
]
open('hostile.zip', 'wb').write(zip_bytes(entries))
)PY";

// What a folder holds: each file's path and bytes, one per line, sorted; and its empty folders.
constexpr const char* kTreeScript = R"PY(
import os, sys
root = sys.argv[1]; lines = []
for here, dirs, files in os.walk(root):
    if not dirs and not files: lines.append('empty folder ' + os.path.relpath(here, root))
    for f in files:
        p = os.path.join(here, f)
        lines.append(os.path.relpath(p, root) + ' = ' + open(p, 'rb').read().decode())
print('\n'.join(sorted(lines)))
)PY";

TEST_F(ArchiveJobs, HostileNamesAreWrittenUnderUsableNamesAndSaidSo) {
  python(kHostileZip);
  write_file(home_.root() / "tree.py", kTreeScript);
  // Returns the script's text form of a folder, so that the extraction and every tool's result can
  // be compared with one expected string. It uses EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  auto tree = [&](const fs::path& folder) {
    auto r = sh("/usr/bin/python3 " + q(home_.root() / "tree.py") + " " + q(folder));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };
  JobContext job = null_job_context();
  auto folder = archive_extract(dir_ / "hostile.zip", job);
  ASSERT_TRUE(folder.ok()) << folder.error();
  // The 14 entries add up: 9 renamed, 3 left out, and the first dir and the first same.txt
  // unchanged. The two taken names are the second same.txt and the folder of dir/inside.txt, which
  // clashes with the file dir.
  EXPECT_EQ(job.note_text(),
            "9 entries renamed (2 names taken, 4 too long, 3 without a name); 3 left out (1 link, 2 unsafe paths).");
  const std::string unpacked = tree(*folder);
  std::string deep;
  // The entry has 30 folders of 199 letters, about 6000 bytes with the slashes. The expected path
  // keeps the first 15 folders, 3000 bytes, and still ends in the file's own name.
  for (int i = 0; i < 15; ++i) deep += std::string(199, 's') + "/";
  std::string accents;
  // A file name may take 255 bytes on common Linux file systems, and this letter takes two in
  // UTF-8. 125 of them and ".txt" make 254, while one more would make 256, so the cut falls
  // between letters and never inside one. The plain names fill the limit exactly: 251 + 4 = 255.
  for (int i = 0; i < 125; ++i) accents += "\u00e9";
  // In code point order, as the lines are sorted.
  const std::string want = std::string(251, 'L') + ".txt = long ascii\n" + "dir (2)/inside.txt = inside\n" +
                           "dir = a file named dir\n" + std::string(251, 'p') + ".txt = one long name\n" +
                           "same (2).txt = second\n" + "same.txt = first\n" + deep + "deep.txt = deep\n" +
                           "unnamed (2) = dot\n" + "unnamed (3) = dot dot\n" + "unnamed = empty name\n" + accents +
                           ".txt = long accents\n";
  EXPECT_EQ(unpacked, want);
  for (const char* outside : {"evil.txt", "abs.txt"}) EXPECT_FALSE(fs::exists(home_.root() / outside));

  // Converted, the same entries under the same names, and every common tool unpacks them cleanly.
  struct Tool {
    const char* label;
    const char* ext;
    std::vector<std::string> commands;
  } tools[] = {
      {"TAR", "tar", {"tar -xf {} -C {}", "bsdtar -xf {} -C {}"}},
      {"GZIP", "tar.gz", {"tar -xzf {} -C {}", "bsdtar -xf {} -C {}"}},
      {"ZIP", "zip", {"unzip -q {} -d {}", "bsdtar -xf {} -C {}"}},
  };
  // Numbers a new folder for each of the six tool runs, so no run can pass on files left by an
  // earlier one.
  int n = 0;
  for (const auto& t : tools) {
    JobContext converting = null_job_context();
    auto out = archive_convert(dir_ / "hostile.zip", t.label, converting);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(converting.note_text(), job.note_text()) << t.label;
    for (const auto& command : t.commands) {
      const fs::path into = home_.root() / ("x" + std::to_string(++n));
      fs::create_directories(into);
      // Each command is a template with the archive first and the target folder second.
      // fmt::runtime is needed because the template is not known at compile time.
      auto r = sh(fmt::format(fmt::runtime(command), q(*out), q(into)));
      EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
      EXPECT_EQ(r.out, "") << command;  // not one warning
      EXPECT_EQ(tree(into), want) << command;
    }
    // Read back by our own walk, a written archive renames nothing.
    JobContext again = null_job_context();
    auto back = archive_extract(*out, again);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(again.note_text(), "") << t.label;
  }
}

TEST_F(ArchiveJobs, FailuresLeaveNothing) {
  // zeros.bin unpacks to 200 MiB from a very small archive and must be refused for its size.
  // large.zip holds 256 * 40000 = 10240000 bytes stored without compression, enough work for a
  // cancel to arrive part-way.
  python(R"PY(
import zipfile
with zipfile.ZipFile('zeros.zip', 'w', zipfile.ZIP_BZIP2) as z:
    with z.open('zeros.bin', 'w') as f:
        block = bytes(1 << 20)
        for _ in range(200): f.write(block)
with zipfile.ZipFile('large.zip', 'w', zipfile.ZIP_STORED) as z:
    z.writestr('a.bin', bytes(range(256)) * 40000)
)PY");
  // The plain file is deleted again, so that the listing taken next holds only the archives.
  run("echo x > a && 7zz a -tzip -psecret -mem=AES256 aes.zip a >/dev/null && rm a");
  const auto before = names();
  for (const char* file : {"zeros.zip", "aes.zip"}) {
    auto e = archive_extract(dir_ / file, null_job_context());
    auto c = archive_convert(dir_ / file, "TAR", null_job_context());
    const std::string want = std::string(file) == "aes.zip" ? "This archive has a password."
                                                            : "This archive is too big to unpack safely.";
    EXPECT_EQ(e.error(), want);
    EXPECT_EQ(c.error(), want);
  }
  // A cancel while a large archive is unpacked.
  JobContext sink = null_job_context();
  // The callback raises the flag belonging to the same context, so the cancel always falls at the
  // first report above 0.1 and does not depend on timing or a second thread.
  sink.progress = [flag = sink.cancel_flag](float f) {
    if (f > 0.1f) flag->store(true);
  };
  EXPECT_EQ(archive_extract(dir_ / "large.zip", sink).error(), "Cancelled.");
  // One comparison covers all the failures above: the size, the password and the cancel must leave
  // neither output nor scratch files.
  EXPECT_EQ(names(), before);
}

TEST_F(ArchiveJobs, EntryRefusals) {
  write_file(dir_ / "t.csv", "a\n");
  // An empty file is enough, since these requests are refused by tool name and kind of file before
  // the content matters.
  write_file(dir_ / "x.zip", "");
  auto tool = [&](const std::string& name, std::vector<fs::path> inputs) {
    return run_data_tool(ToolRequest{name, std::move(inputs), nullptr, std::nullopt}, null_job_context());
  };
  // One wrong input refuses the whole request, even with an archive beside it. The next line shows
  // that tool names are matched with their case.
  EXPECT_EQ(tool("Extract", {dir_ / "t.csv", dir_ / "x.zip"}).error(), "Only archives can be unpacked.");
  EXPECT_EQ(tool("extract", {dir_ / "x.zip"}).error(), "extract is not a tool for this file.");
  EXPECT_EQ(tool("Extract", {}).error(), "No file was given.");
  // doc.pdf does not exist, so the refusal has to come from the extension and the label, without
  // opening anything.
  EXPECT_EQ(convert_data(dir_ / "doc.pdf", "ZIP", null_job_context()).error(), "Quorla cannot turn this file into ZIP.");
  std::vector<float> reports;
  JobContext sink{{[&](float f) { reports.push_back(f); }, make_cancel_flag()}, std::nullopt};
  // The capital extension is still recognised as an archive, which the wording of the message
  // shows. No progress may be reported for a job that is refused at the start.
  EXPECT_EQ(convert_data(dir_ / "X.ZIP", "RAR", sink).error(), "Quorla cannot turn an archive into RAR.");
  EXPECT_TRUE(reports.empty());
}

TEST_F(ArchiveJobs, ZipOfASelection) {
  // The names cover what the listing must settle: upper and lower case for the order, a subfolder,
  // and a link and a fifo that cannot be packed as files.
  run("mkdir -p 'Photos 2024/sub' && echo b > 'Photos 2024/Banana.txt' && echo a > 'Photos 2024/apple.txt' && "
      "echo s > 'Photos 2024/sub/s.txt' && ln -s apple.txt 'Photos 2024/link' && mkfifo 'Photos 2024/fifo' && "
      "mkdir one two three && echo 1 > one/A.txt && echo 2 > two/a.txt && echo 3 > three/x.txt");
  std::vector<float> reports;
  JobContext sink{{[&](float f) { reports.push_back(f); }, make_cancel_flag()}, std::nullopt};
  auto photos = zip_selection({dir_ / "Photos 2024"}, sink);
  ASSERT_TRUE(photos.ok()) << photos.error();
  EXPECT_EQ(*photos, dir_ / "Photos 2024.zip");
  auto names_in = sh("/usr/bin/python3 -c \"import zipfile;print(zipfile.ZipFile('" + photos->string() + "').namelist())\"");
  // Folders have entries of their own, names are ordered without regard to case (apple before
  // Banana), and the link and the fifo inside the folder are passed over without an error.
  EXPECT_EQ(names_in.out,
            "['Photos 2024/', 'Photos 2024/apple.txt', 'Photos 2024/Banana.txt', 'Photos 2024/sub/', 'Photos 2024/sub/s.txt']\n");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 1.0f);
  // 1.0 is kept for the finished zip: the last report must be exactly that, and every earlier one
  // stays at 0.99 or below.
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_LE(reports[i], 0.99f);

  // A.txt and a.txt differ only in case and would overwrite each other when unpacked on a file
  // system that ignores case, so the second is numbered.
  auto pair = zip_selection({dir_ / "one" / "A.txt", dir_ / "two" / "a.txt"}, null_job_context());
  ASSERT_TRUE(pair.ok()) << pair.error();
  EXPECT_EQ(sh("/usr/bin/python3 -c \"import zipfile;print(zipfile.ZipFile('" + pair->string() + "').namelist())\"").out,
            "['A.txt', 'a (2).txt']\n");
  // A file selected with its own folder: the scratch zip in that folder is not packed.
  auto self = zip_selection({dir_ / "three" / "x.txt", dir_ / "three"}, null_job_context());
  ASSERT_TRUE(self.ok()) << self.error();
  EXPECT_EQ(sh("/usr/bin/python3 -c \"import zipfile;print(zipfile.ZipFile('" + self->string() + "').namelist())\"").out,
            "['x.txt', 'three/', 'three/x.txt']\n");
  EXPECT_EQ(zip_selection({}, null_job_context()).error(), "Nothing to zip.");
  // A fifo selected by itself is an error, unlike one met inside a folder. Opening a fifo for
  // plain reading waits for a writer, so code that simply opened it would hang this test.
  auto fifo = zip_selection({dir_ / "Photos 2024" / "fifo"}, null_job_context());
  EXPECT_EQ(fifo.error().rfind("Could not read ", 0), 0u) << fifo.error();

  JobContext cancelled = null_job_context();
  // The flag is already up when the call starts, so even a one-file job has to notice it and leave
  // the folder as it was.
  cancelled.cancel_flag->store(true);
  const auto before = listing(dir_ / "two");
  EXPECT_EQ(zip_selection({dir_ / "two" / "a.txt"}, cancelled).error(), "Cancelled.");
  EXPECT_EQ(listing(dir_ / "two"), before);
}

}  // namespace
}  // namespace quorla
