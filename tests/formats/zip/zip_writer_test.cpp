// The shared zip writer: whole, streamed (zip64) and folder entries written to a file, then
// checked by python3's zipfile and by unzip, and read back by our own reader.
#include <gtest/gtest.h>

#include "formats/byte_io.h"
#include "formats/zip_reader.h"
#include "formats/zip_writer.h"
#include "support/files.h"
#include "support/test_env.h"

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

}  // namespace
}  // namespace quorla
