// The shared zip writer: whole, streamed (zip64) and folder entries written to a file, then
// checked by python3's zipfile and by unzip, and read back by our own reader.
#include <gtest/gtest.h>

#include "formats/byte_io.h"
#include "formats/zip_reader.h"
#include "formats/zip_writer.h"
#include "support/files.h"
#include "support/test_env.h"

#include <zlib.h>

namespace quorla {
namespace {

using namespace quorla::testing;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ZipWriter, WrittenZipsPassPythonAndUnzip) {
  TestHome home;
  const auto path = home.tmp() / "out.zip";
  auto file = create_for_writing(path);
  ASSERT_TRUE(file.ok()) << file.error();
  BufferedFileWriter buffered(file->get());
  ZipWriter zip(buffered);
  const std::uint32_t dos_time = (44u << 25) | (2u << 21) | (29u << 16) | (10u << 11) | (15u << 5) | 15u;
  ASSERT_TRUE(zip.add_whole("mimetype", bytes_of("abc"), {ZipMethod::stored, 0, dos_time, false}).ok());
  ASSERT_TRUE(zip.add_folder("d", ZipEntryOptions{}).ok());
  ZipEntryOptions streamed;
  streamed.zip64 = true;
  ASSERT_TRUE(zip.start_entry("d/\xC3\xA9t\xC3\xA9.txt", streamed).ok());
  const std::string big(300000, 'q');
  ASSERT_TRUE(zip.write(bytes_of(big)).ok());
  ASSERT_TRUE(zip.write(bytes_of(big)).ok());
  EXPECT_EQ(zip.entry_bytes(), 600000u);
  ASSERT_TRUE(zip.start_entry("plain.txt", ZipEntryOptions{}).ok());  // ends the streamed entry
  ASSERT_TRUE(zip.finish().ok());
  ASSERT_TRUE(buffered.flush().ok());
  ASSERT_TRUE(file->close().ok());

  auto check = shell("cd " + q(home.tmp()) +
                     " && /usr/bin/python3 -m zipfile -t out.zip && /usr/bin/python3 -c \"import zipfile;"
                     "z=zipfile.ZipFile('out.zip');print([(i.filename,i.file_size,i.compress_type,len(i.extra)) for i in z.infolist()]);"
                     "print(z.getinfo('mimetype').date_time, z.read('d/\\u00e9t\\u00e9.txt')==b'q'*600000)\"");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("[('mimetype', 3, 0, 0), ('d/', 0, 0, 0), ('d/\xC3\xA9t\xC3\xA9.txt', 600000, 8, 20), "
                           "('plain.txt', 0, 8, 0)]"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("(2024, 2, 29, 10, 15, 30) True"), std::string::npos) << check.out;
  auto u = shell("cd " + q(home.tmp()) + " && unzip -tq out.zip");
  EXPECT_EQ(u.status, 0) << u.out;

  auto back = ZipArchive::open(path);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->entries().size(), 4u);
  auto text = back->read(2, 1 << 20);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->size(), 600000u);
}

TEST(ZipWriter, InMemoryWholeEntriesRoundTrip) {
  VectorWriter out;
  ZipWriter zip(out);
  const std::string text = "<a>" + std::string(5000, 'x') + "</a>";
  ASSERT_TRUE(zip.add_whole("a.xml", bytes_of(text), ZipEntryOptions{}).ok());
  ASSERT_TRUE(zip.add_whole("empty", {}, ZipEntryOptions{}).ok());
  ASSERT_TRUE(zip.finish().ok());
  auto back = ZipArchive::open(std::vector<std::uint8_t>(out.data));
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->entries().size(), 2u);
  EXPECT_EQ(back->entries()[0].method, 8);
  auto a = back->read(0, 1 << 20);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(std::string(a->begin(), a->end()), text);
  auto e = back->read(1, 10);
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_TRUE(e->empty());
}

// A large whole entry is deflated in pieces on several threads: the joined stream must read back
// whole in other readers, and matches must still reach across the seams (a 20 KB block repeated
// packs to about one block, not one per piece).
TEST(ZipWriter, LargeWholeEntryInPiecesIsOneStreamAsSmallAsOne) {
  std::string block(20000, '\0');
  std::uint32_t seed = 12345;
  for (char& c : block) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
  std::string text;
  while (text.size() < (3u << 20) + 777) text += block;
  TestHome home;
  const auto path = home.tmp() / "big.zip";
  auto file = create_for_writing(path);
  ASSERT_TRUE(file.ok()) << file.error();
  BufferedFileWriter buffered(file->get());
  ZipWriter zip(buffered);
  ASSERT_TRUE(zip.add_whole("big.txt", bytes_of(text), ZipEntryOptions{}).ok());
  ASSERT_TRUE(zip.finish().ok());
  ASSERT_TRUE(buffered.flush().ok());
  ASSERT_TRUE(file->close().ok());

  uLongf one_stream = compressBound(static_cast<uLong>(text.size()));
  std::vector<Bytef> packed(one_stream);
  ASSERT_EQ(compress2(packed.data(), &one_stream, reinterpret_cast<const Bytef*>(text.data()), text.size(), 6), Z_OK);
  auto back = ZipArchive::open(path);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_LT(back->entries()[0].compressed_size, one_stream + 2000);
  auto read = back->read(0, 8u << 20);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(std::string(read->begin(), read->end()) == text);
  auto check = shell("cd " + q(home.tmp()) + " && /usr/bin/python3 -m zipfile -t big.zip && unzip -tq big.zip");
  EXPECT_EQ(check.status, 0) << check.out;
}

std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  return out;
}

std::string words(std::size_t size, std::uint32_t seed) {
  const char* pool[] = {"zip ", "entry ", "deflate ", "piece ", "order ", "thread ", "crc ", "size "};
  std::string out;
  while (out.size() < size) out += pool[((seed = seed * 1103515245u + 12345u) >> 16) % 8];
  out.resize(size);
  return out;
}

// Entries of every kind, many of them deflated at once, come out in the order given: each one reads
// back with its own bytes in python's zipfile, unzip and our reader, and an entry smaller than a piece
// holds exactly the one deflate stream zlib gives for it.
TEST(ZipWriter, ManyEntriesAtOnceKeepTheirOrderAndBytes) {
  TestHome home;
  const auto path = home.tmp() / "many.zip";
  auto file = create_for_writing(path);
  ASSERT_TRUE(file.ok()) << file.error();
  BufferedFileWriter buffered(file->get());
  ZipWriter zip(buffered);
  std::vector<std::pair<std::string, std::string>> expected;  // name, bytes (folders end in "/")
  const ZipEntryOptions stored{ZipMethod::stored, 0, 0, false};
  for (int i = 0; i < 120; ++i) {
    const std::string name = "e" + std::to_string(i);
    const std::string data = i % 3 ? words(1000 + static_cast<std::size_t>(i) * 977, i) : noise(5000 + static_cast<std::size_t>(i) * 331, i);
    switch (i % 6) {
      case 0:
      case 1:
        ASSERT_TRUE(zip.add_whole(name, bytes_of(data), ZipEntryOptions{}).ok());
        break;
      case 2:  // streamed in uneven writes
      case 3:
        ASSERT_TRUE(zip.start_entry(name, ZipEntryOptions{}).ok());
        for (std::size_t at = 0; at < data.size(); at += 7001) ASSERT_TRUE(zip.write(bytes_of(data).subspan(at, std::min<std::size_t>(7001, data.size() - at))).ok());
        ASSERT_TRUE(zip.end_entry().ok());
        break;
      case 4:
        ASSERT_TRUE(zip.add_whole(name, bytes_of(data), stored).ok());
        break;
      case 5:
        ASSERT_TRUE(zip.add_folder(name, stored).ok());
        expected.emplace_back(name + "/", "");
        continue;
    }
    expected.emplace_back(name, data);
    if (i == 60) {  // one streamed entry of several pieces, one large whole entry, one streamed stored
      const std::string big = words(3u << 20, 99);
      ASSERT_TRUE(zip.start_entry("big streamed", ZipEntryOptions{}).ok());
      ASSERT_TRUE(zip.write(bytes_of(big)).ok());
      const std::string large = words((2u << 20) + 5, 98);
      ASSERT_TRUE(zip.add_whole("big whole", bytes_of(large), ZipEntryOptions{}).ok());  // ends the streamed one
      ZipEntryOptions streamed_stored = stored;
      streamed_stored.zip64 = true;
      ASSERT_TRUE(zip.start_entry("stored streamed", streamed_stored).ok());
      ASSERT_TRUE(zip.write(bytes_of(data)).ok());
      ASSERT_TRUE(zip.end_entry().ok());
      expected.emplace_back("big streamed", big);
      expected.emplace_back("big whole", large);
      expected.emplace_back("stored streamed", data);
    }
  }
  ASSERT_TRUE(zip.finish().ok());
  ASSERT_TRUE(buffered.flush().ok());
  ASSERT_TRUE(file->close().ok());

  // unzip and python check every CRC; python lists the entries in their stored order.
  auto check = shell("cd " + q(home.tmp()) +
                     " && unzip -tq many.zip >/dev/null && /usr/bin/python3 -c \"import zipfile;z=zipfile.ZipFile('many.zip');"
                     "print(z.testzip());[print(i.filename,i.file_size) for i in z.infolist()]\"");
  ASSERT_EQ(check.status, 0) << check.out;
  std::string want = "None\n";
  for (const auto& [name, data] : expected) want += name + " " + std::to_string(data.size()) + "\n";
  EXPECT_EQ(check.out, want);
  auto back = ZipArchive::open(path);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->entries().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto read = back->read(i, 8u << 20);
    ASSERT_TRUE(read.ok()) << expected[i].first << ": " << read.error();
    EXPECT_TRUE(std::string(read->begin(), read->end()) == expected[i].second) << expected[i].first;
  }

  // An entry below one piece: the very stream one deflate call makes at the same level.
  const std::string small = words(50000, 7);
  VectorWriter out;
  ZipWriter one(out);
  ASSERT_TRUE(one.start_entry("s", ZipEntryOptions{}).ok());
  ASSERT_TRUE(one.write(bytes_of(small)).ok());
  ASSERT_TRUE(one.finish().ok());
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<std::uint8_t> packed(deflateBound(&z, small.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(small.data()));
  z.avail_in = static_cast<uInt>(small.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  const std::size_t data_at = 30 + 1;  // local header and the one-letter name
  ASSERT_GT(out.data.size(), data_at + packed.size());
  EXPECT_TRUE(std::equal(packed.begin(), packed.end(), out.data.begin() + data_at));
  EXPECT_EQ(out.data[data_at + packed.size()], 0x50);  // the data descriptor follows at once
}

// A writer that takes `limit` bytes and fails after them, like a full disk.
class FillingWriter : public ByteWriter {
 public:
  explicit FillingWriter(std::size_t limit) : limit_(limit) {}
  Status write(std::span<const std::uint8_t> bytes) override {
    if (taken + bytes.size() > limit_) return fail("No space left on device");
    taken += bytes.size();
    return {};
  }
  std::size_t taken = 0;

 private:
  std::size_t limit_;
};

// Entries still being deflated when the output fails: the failure reaches the caller (at a later
// call or at finish at the latest), never a finished archive; a writer dropped with work in flight
// stops cleanly.
TEST(ZipWriter, AnOutputFailureWhileEntriesAreInFlightIsReported) {
  for (std::size_t limit : {std::size_t{0}, std::size_t{10}, std::size_t{300000}, std::size_t{2000000}}) {
    FillingWriter out(limit);
    ZipWriter zip(out);
    bool failed = false;
    for (int i = 0; i < 40 && !failed; ++i) {
      const std::string data = noise(100000, static_cast<std::uint32_t>(i));
      if (i % 2) {
        failed = !zip.add_whole("w" + std::to_string(i), bytes_of(data), ZipEntryOptions{}).ok();
      } else {
        failed = !zip.start_entry("s" + std::to_string(i), ZipEntryOptions{}).ok() || !zip.write(bytes_of(data)).ok();
      }
    }
    if (!failed) {
      auto finished = zip.finish();
      ASSERT_FALSE(finished.ok()) << limit;
      EXPECT_EQ(finished.error(), "No space left on device");
    }
    EXPECT_LE(out.taken, limit);
  }
  {
    VectorWriter out;
    ZipWriter zip(out);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(zip.add_whole("d" + std::to_string(i), bytes_of(noise(200000, i)), ZipEntryOptions{}).ok());
  }  // dropped unfinished
}

}  // namespace
}  // namespace quorla
