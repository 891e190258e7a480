// The shared zip reader: archives written by python3's zipfile and by 7zz (Deflate64, BZip2,
// encryption), read back and compared with what python reads; damaged copies give the reader's
// errors, never bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "formats/deflate64.h"
#include "formats/zip_reader.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using ZipReader = FixtureFolderTest;

// Bytes that compress but hold matches further back than 32 KiB (only Deflate64 reaches them
// when the block repeats at that distance).
Bytes long_distance_bytes(std::size_t block, int copies) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  Bytes base(block);
  for (auto& b : base) b = static_cast<std::uint8_t>('a' + rng() % 26);
  Bytes out;
  for (int i = 0; i < copies; ++i) {
    out.insert(out.end(), base.begin(), base.end());
    // One bit changes in each copy, one place further from its end each time. With a block of
    // 50,000 the changed bytes are at 49,999, 99,998 and 149,997, so the copies are nearly but not
    // exactly equal.
    out[out.size() - 1 - i] ^= 1;
  }
  return out;
}

// 0 opens the file by path, 1 hands over a copy of the bytes, and any other number passes the
// caller's own vector, which has to stay alive and unchanged while the archive is in use.
Result<ZipArchive> open_as(int how, const fs::path& path, const Bytes& bytes) {
  if (how == 0) return ZipArchive::open(path);
  if (how == 1) return ZipArchive::open(Bytes(bytes));
  return ZipArchive::open_borrowed(bytes);
}

TEST_F(ZipReader, ListsAndReadsWhatPythonWrote) {
  // What python reads is saved by position, not by name, because "a.txt" is in the archive twice.
  // Opening by `info` reads that very entry, where opening by name would give the last one. The
  // blob joins random bytes, which do not compress, to a long run, which does.
  python(R"(
import zipfile, json, os, random
random.seed(3)
blob = bytes(random.getrandbits(8) for _ in range(200000)) + b"x" * 300000
with zipfile.ZipFile("a.zip", "w") as z:
    z.writestr("a.txt", b"first", compress_type=zipfile.ZIP_STORED)
    z.writestr("dir/", b"")
    z.writestr("dir/blob.bin", blob, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("\u00fcn\u00ef/\u65e5.txt", "caf\u00e9".encode(), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("empty", b"", compress_type=zipfile.ZIP_DEFLATED)
    import warnings; warnings.simplefilter("ignore")
    z.writestr("a.txt", b"second", compress_type=zipfile.ZIP_STORED)
    z.comment = b"an archive comment"
out = []
with zipfile.ZipFile("a.zip") as z:
    for i, info in enumerate(z.infolist()):
        open("expect-%d" % i, "wb").write(z.open(info).read())
        out.append([info.filename, info.compress_size, info.file_size, info.compress_type, info.flag_bits, info.CRC,
                    info.header_offset])
json.dump(out, open("list.json", "w"))
)");
  const auto expected = nlohmann::json::parse(read_text(dir() / "list.json"));
  // Declared outside the loop so that it outlives the archive that borrows it.
  const Bytes file = read_bytes(dir() / "a.zip");
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    auto zip = open_as(how, dir() / "a.zip", file);
    ASSERT_TRUE(zip) << zip.error();
    ASSERT_EQ(zip->entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& e = zip->entries()[i];
      const auto& x = expected[i];
      EXPECT_EQ(e.name, x[0].get<std::string>());
      EXPECT_EQ(e.compressed_size, x[1].get<std::uint64_t>());
      EXPECT_EQ(e.uncompressed_size, x[2].get<std::uint64_t>());
      EXPECT_EQ(e.method, x[3].get<int>());
      EXPECT_EQ(e.flags, x[4].get<int>());
      EXPECT_EQ(e.crc32, x[5].get<std::uint32_t>());
      EXPECT_EQ(e.local_header_offset, x[6].get<std::uint64_t>());
      // The cap lies far above the largest entry, 500,000 bytes, so each read runs to the end of
      // its entry.
      auto bytes = zip->read(i, 1u << 30);
      ASSERT_TRUE(bytes) << e.name << ": " << bytes.error();
      EXPECT_EQ(*bytes, read_bytes(dir() / ("expect-" + std::to_string(i)))) << e.name;
    }
    EXPECT_TRUE(zip->entries()[1].is_folder());
    // A repeated name is found at its first entry.
    EXPECT_EQ(zip->find("a.txt"), 0u);
    EXPECT_EQ(zip->find("dir/blob.bin"), 2u);
    // Names are matched by exact case.
    EXPECT_FALSE(zip->find("A.txt"));
  }
}

TEST_F(ZipReader, ReadsDeflate64ThatZlibCannot) {
  // Three 50,000-byte copies: the matches reach back 50,000 bytes, past deflate's 32 KiB window.
  write_bytes(dir() / "long.txt", long_distance_bytes(50000, 3));
  write_bytes(dir() / "small.txt", Bytes{'h', 'i'});
  run("7zz a -bd -tzip -mm=Deflate64 d64.zip long.txt small.txt >/dev/null");
  auto zip = ZipArchive::open(dir() / "d64.zip");
  ASSERT_TRUE(zip) << zip.error();
  for (const char* name : {"long.txt", "small.txt"}) {
    auto i = zip->find(name);
    // Checked before `*i` is used below, since find gives no index for a name it does not know.
    ASSERT_TRUE(i) << name;
    auto bytes = zip->read(*i, 1u << 30);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, read_bytes(dir() / name)) << name;
  }
  const auto& long_entry = zip->entries()[*zip->find("long.txt")];
  // Comparing contents alone would also pass if 7zz had picked another method, so the method is
  // checked by itself.
  EXPECT_EQ(long_entry.method, kZipDeflate64);
  EXPECT_LT(long_entry.compressed_size, 100000u);
}

TEST_F(ZipReader, NamesWithoutTheUtf8FlagAreCodePage437) {
  // python writes ASCII names unflagged; the bytes are then patched to CP437 "caf\x82 \xe1".
  python(R"(
import zipfile
with zipfile.ZipFile("n.zip", "w") as z:
    z.writestr("cafX Y.txt", b"x")
data = open("n.zip", "rb").read().replace(b"cafX Y", b"caf\x82 \xe1")
open("n.zip", "wb").write(data)
open("expect.txt", "w", encoding="utf-8").write(b"caf\x82 \xe1.txt".decode("cp437"))
)");
  // The patch replaces six bytes with six in both the local header and the central directory, so
  // the recorded name lengths and offsets still fit. The CRC covers only the data and is not
  // affected.
  auto zip = ZipArchive::open(dir() / "n.zip");
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->entries().size(), 1u);
  EXPECT_EQ(zip->entries()[0].name, read_text(dir() / "expect.txt"));
  // The raw name keeps the archive's bytes undecoded. In the literal, the space and the dot end
  // the hex escapes, as neither is a hex digit.
  EXPECT_EQ(zip->entries()[0].raw_name, "caf\x82 \xe1.txt");
  // Every high byte against python's own code page 437 table.
  python(R"(open("cp437.txt", "w", encoding="utf-8").write(bytes(range(256)).decode("cp437")))");
  std::string all;
  // The loop counts in int because an 8-bit counter could never reach 256. Byte 0 is included, so
  // decoding has to go by the string's length and not stop at a NUL.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(decode_cp437(all), read_text(dir() / "cp437.txt"));
}

TEST_F(ZipReader, Zip64RecordsAndAPrefixBeforeTheData) {
  // With python's zip64 thresholds lowered, a small archive carries every zip64 structure.
  python(R"(
import zipfile
zipfile.ZIP64_LIMIT = 100
zipfile.ZIP_FILECOUNT_LIMIT = 2
with zipfile.ZipFile("z64.zip", "w", allowZip64=True) as z:
    for i in range(4):
        z.writestr("part%d.txt" % i, (b"zip64 entry %d " % i) * 40, compress_type=zipfile.ZIP_DEFLATED)
data = open("z64.zip", "rb").read()
assert b"PK\x06\x06" in data and b"PK\x06\x07" in data
open("sfx.zip", "wb").write(b"#!/bin/sh\nexit 0\n" + b"\0" * 1000 + data)
)");
  // Both files hold the same archive, but in sfx.zip the offsets recorded in it are too small by
  // the length of the prefix, and the reader has to find that difference itself.
  for (const char* name : {"z64.zip", "sfx.zip"}) {
    SCOPED_TRACE(name);
    auto zip = ZipArchive::open(dir() / name);
    ASSERT_TRUE(zip) << zip.error();
    ASSERT_EQ(zip->entries().size(), 4u);
    // The shell line is 17 bytes and 1000 zero bytes follow it, which makes 1017.
    EXPECT_EQ(zip->archive_offset(), std::string(name) == "sfx.zip" ? 1017u : 0u);
    for (std::size_t i = 0; i < 4; ++i) {
      auto bytes = zip->read(i, 1u << 20);
      ASSERT_TRUE(bytes) << bytes.error();
      // "zip64 entry 0 " is 14 bytes, written 40 times: 560.
      EXPECT_EQ(bytes->size(), 40u * 14);
      EXPECT_EQ(zip->entries()[i].uncompressed_size, 560u);
    }
  }
}

// Damage to the archive's structure has to show when it is opened, and damage to one entry only
// when that entry is read. The script changes single fields: one bit of the stored data, or the
// size in the last central directory record, lowered from 8000 to 7900 while the data still
// unpacks to 8000.
TEST_F(ZipReader, DamagedAndUnreadableArchivesGiveTheirErrors) {
  python(R"(
import zipfile
with zipfile.ZipFile("ok.zip", "w") as z:
    z.writestr("stored.txt", b"0123456789" * 10, compress_type=zipfile.ZIP_STORED)
    z.writestr("deflated.txt", b"abcdefgh" * 1000, compress_type=zipfile.ZIP_DEFLATED)
data = bytearray(open("ok.zip", "rb").read())
bad = bytearray(data); bad[bad.index(b"0123456789") + 3] ^= 1
open("bad-crc.zip", "wb").write(bad)
open("truncated.zip", "wb").write(data[: len(data) // 2])
# The central directory of deflated.txt claims 100 bytes fewer than it holds.
cd = data.rindex(b"PK\x01\x02")
size = int.from_bytes(data[cd + 24 : cd + 28], "little")
short = bytearray(data); short[cd + 24 : cd + 28] = (size - 100).to_bytes(4, "little")
open("overlong.zip", "wb").write(short)
)");
  std::string words;
  // The lines repeat enough to compress well. The bz.zip case depends on this, as it expects
  // method 12 and not a stored entry.
  for (int i = 0; i < 200; ++i) words += "secret words " + std::to_string(i) + "\n";
  write_text(dir() / "plain.txt", words);
  run("7zz a -bd -tzip -pSecret enc.zip plain.txt >/dev/null");
  run("7zz a -bd -tzip -mm=BZip2 bz.zip plain.txt >/dev/null");
  write_text(dir() / "not.zip", "hello, not a zip at all");

  struct Case {
    const char* file;
    const char* entry;  // nullptr: opening fails
    const char* error;
  };
  const Case cases[] = {
      {"not.zip", nullptr, "invalid Zip archive: no end of central directory"},
      {"truncated.zip", nullptr, "invalid Zip archive"},
      {"bad-crc.zip", "stored.txt", "invalid Zip archive: a CRC-32 mismatch"},
      {"overlong.zip", "deflated.txt", "invalid Zip archive: an entry longer than its declared size"},
      {"enc.zip", "plain.txt", "unsupported Zip archive: an encrypted entry"},
      {"bz.zip", "plain.txt", "unsupported Zip archive: compression method 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto zip = ZipArchive::open(dir() / c.file);
    if (!c.entry) {
      ASSERT_FALSE(zip);
      // Only the start is compared, so a case may give just the part of the message that matters,
      // as truncated.zip does.
      EXPECT_EQ(zip.error().rfind(c.error, 0), 0u) << zip.error();
      continue;
    }
    ASSERT_TRUE(zip) << zip.error();
    auto i = zip->find(c.entry);
    ASSERT_TRUE(i);
    // The cap is above every entry's size. A smaller one could end the read before the length or
    // CRC check is reached.
    auto bytes = zip->read(*i, 1u << 20);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), c.error);
  }
  auto enc = ZipArchive::open(dir() / "enc.zip");
  ASSERT_TRUE(enc);
  // The list of entries can be read without the password; only reading the data is refused.
  EXPECT_TRUE(enc->entries()[0].encrypted());
  EXPECT_FALSE(ZipArchive::open(dir() / "missing.zip"));
}

TEST_F(ZipReader, ReadingStopsAtTheCap) {
  python(R"(
import zipfile
with zipfile.ZipFile("zeros.zip", "w") as z:
    z.writestr("zeros", bytes(3000000), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("exact", b"12345678", compress_type=zipfile.ZIP_STORED)
data = bytearray(open("zeros.zip", "rb").read())
data[data.index(b"12345678")] ^= 1
open("exact-bad.zip", "wb").write(data)
)");
  auto zip = ZipArchive::open(dir() / "zeros.zip");
  ASSERT_TRUE(zip) << zip.error();
  // Reaching the cap is a success that returns the first 1000 bytes, not an error.
  auto cut = zip->read(0, 1000);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->size(), 1000u);
  // A cap equal to the size still gives the whole entry.
  auto whole = zip->read(0, 3000000);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 3000000u);
  // An entry exactly as long as the cap is read to its end, so its CRC is still checked.
  auto bad = ZipArchive::open(dir() / "exact-bad.zip");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->read(1, 8));
  // With a cap of 7 the 8-byte entry is cut before its end, where there is no full CRC to compare,
  // so the same entry reads without an error.
  EXPECT_TRUE(bad->read(1, 7));
}

TEST_F(ZipReader, ReadersOnSeveralThreadsAtOnce) {
  write_bytes(dir() / "long.txt", long_distance_bytes(40000, 5));
  run("7zz a -bd -tzip -mm=Deflate d.zip long.txt >/dev/null");
  // One archive is shared by all the threads, so this covers reads running at once on the same
  // object.
  auto zip = ZipArchive::open(dir() / "d.zip");
  ASSERT_TRUE(zip);
  const Bytes expected = read_bytes(dir() / "long.txt");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        auto r = zip->read(0, 1u << 30);
        // A failed or wrong read is only left uncounted, and the total after the join tells of it:
        // 4 threads with 5 reads each make 20.
        if (r && *r == expected) ++good;
      }
    });
  // Joining comes before the count is read and before the locals that the threads hold by
  // reference go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 20);
}

// The decoder in deflate mode against zlib, over streams of every block type, read in odd pieces
// and fed in odd pieces.
TEST(Deflate64Decoder, AgreesWithZlibOnDeflateStreams) {
  // The copies are 20,000 bytes apart, within deflate's 32 KiB window, so zlib can use matches
  // between them.
  const Bytes text = long_distance_bytes(20000, 4);
  std::mt19937 rng(11);
  // Random bytes do not compress, and 70,000 of them exceed the 65,535 bytes one stored block can
  // hold, so the stored form needs more than one block.
  Bytes noise(70000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  for (const Bytes* input : std::vector<const Bytes*>{&text, &noise}) {
    for (int level : {0, 1, 6, 9}) {
      // Level 0 stores, Z_FIXED keeps to the fixed codes, and Z_HUFFMAN_ONLY writes no matches.
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
        SCOPED_TRACE(::testing::Message() << "level " << level << " strategy " << strategy);
        z_stream z{};
        // Negative window bits give a raw deflate stream with no zlib header or checksum, which is
        // what a zip entry holds.
        ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
        // deflateBound leaves enough room for the single Z_FINISH call below to end the stream.
        Bytes packed(deflateBound(&z, input->size()));
        z.next_in = const_cast<Bytef*>(input->data());
        z.avail_in = static_cast<uInt>(input->size());
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        packed.resize(z.total_out);
        deflateEnd(&z);

        std::size_t fed = 0;
        Deflate64Decoder decoder(
            [&]() -> Result<std::span<const std::uint8_t>> {
              // When everything has been fed, n is 0 and the empty piece signals the end of the
              // input. The odd size makes pieces end in the middle of codes and blocks.
              const std::size_t n = std::min<std::size_t>(packed.size() - fed, 777);
              std::span<const std::uint8_t> piece(packed.data() + fed, n);
              fed += n;
              return piece;
            },
            false);
        Bytes out;
        std::uint8_t buf[1234];
        for (;;) {
          auto n = decoder.read(buf);
          ASSERT_TRUE(n) << n.error();
          // A read of 0 bytes means the end of the stream; an error has already stopped the test
          // above.
          if (*n == 0) break;
          out.insert(out.end(), buf, buf + *n);
        }
        EXPECT_TRUE(decoder.finished());
        EXPECT_EQ(out, *input);

        // The same stream cut short is an error, not a short success.
        Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
        bool given = false;
        Deflate64Decoder short_decoder(
            [&]() -> Result<std::span<const std::uint8_t>> {
              // The half stream is given once and then the input ends, so the decoder runs dry
              // before the final block is complete.
              if (given) return std::span<const std::uint8_t>();
              given = true;
              return std::span<const std::uint8_t>(cut);
            },
            false);
        // The starting value only gives `n` its type, as the loop overwrites it before it is
        // tested.
        Result<std::size_t> n = std::size_t(0);
        do n = short_decoder.read(buf);
        while (n && *n > 0);
        // The loop also ends on a read of 0 bytes, which would mean the cut stream had passed for
        // a complete one.
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().rfind("invalid deflate data: ", 0), 0u) << n.error();
      }
    }
  }
}

}  // namespace
}  // namespace quorla
