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

}  // namespace
}  // namespace quorla
