// Which lock an encrypted Office file carries: headers of every kind made at test time for the
// default password and for another one (each first opened by msoffcrypto-tool's own key
// derivation), whole files (agile-encrypted packages of python-docx and openpyxl files, xls
// workbooks saved with a password by LibreOffice), headers asking too much, and headers damaged
// (which say nothing of a password).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "formats/office_encryption.h"
#include "support/files.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  const std::string text = read_file(p);
  return {text.begin(), text.end()};
}

std::string script() { return std::string(QUORLA_SOURCE_DIR) + "/tests/formats/make_encrypted.py"; }

class OfficeEncryptionTest : public FixtureFolderTest {};

TEST_F(OfficeEncryptionTest, EveryHeaderKindTellsTheDefaultPasswordFromAnother) {
  run("/usr/bin/python3 " + q(script()) + " headers hdr");
  const fs::path hdr = dir() / "hdr";
  struct Case {
    const char* kind;
    bool package;  // an EncryptionInfo stream, else a FILEPASS body
  };
  const Case cases[] = {{"agile", true}, {"standard", true}, {"rc4", false}, {"cryptoapi40", false}, {"cryptoapi128", false}};
  for (const auto& c : cases) {
    for (const char* name : {"default", "secret"}) {
      const auto bytes = bytes_of(hdr / fmt::format("{}-{}.bin", c.kind, name));
      const auto lock = c.package ? encryption_info_lock(bytes) : filepass_lock(bytes);
      const auto want = std::string_view(name) == "default" ? OfficeEncryption::default_password : OfficeEncryption::password;
      EXPECT_EQ(lock, want) << c.kind << " " << name;
      // Cut short anywhere, a header is damaged: it says nothing of a password.
      for (std::size_t cut : {std::size_t{0}, std::size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
        const std::span<const std::uint8_t> part(bytes.data(), cut);
        EXPECT_EQ(c.package ? encryption_info_lock(part) : filepass_lock(part), OfficeEncryption::damaged)
            << c.kind << " " << name << " cut at " << cut;
      }
    }
  }
  // XOR obfuscation has no library cipher to check it with: a password of its own.
  EXPECT_EQ(filepass_lock(bytes_of(hdr / "xor.bin")), OfficeEncryption::password);

  // More hashing rounds than the format allows, an unknown hash or cipher, another version.
  auto agile = read_file(hdr / "agile-default.bin");
  auto changed = [&](std::string_view from, std::string_view to) {
    std::string text = agile;
    const auto at = text.find(from, text.find("p:encryptedKey"));
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return encryption_info_lock(std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  // The rounds are judged before any is done: one past the bound costs nothing, any count up to it
  // is done whole (the honest header's 100,000 for one).
  std::uint64_t before = encryption_hash_rounds_done();
  EXPECT_EQ(changed("spinCount=\"100000\"", "spinCount=\"100000\""), OfficeEncryption::default_password);
  EXPECT_EQ(encryption_hash_rounds_done() - before, 100'000u);
  // A count past the bound is a password of its own, judged before any round is done, however far
  // past (beyond 32 bits too); only one past any number the header can hold (20 digits, more than
  // 64 bits) does not parse, and that header is damaged, not locked.
  for (const char* asked : {"10000001", "200000000", "4294967296", "99999999999999999999"}) {
    before = encryption_hash_rounds_done();
    const auto want = std::string_view(asked).size() > 19 ? OfficeEncryption::damaged : OfficeEncryption::password;
    EXPECT_EQ(changed("spinCount=\"100000\"", fmt::format("spinCount=\"{}\"", asked)), want) << asked;
    ASSERT_EQ(encryption_hash_rounds_done() - before, 0u) << asked;  // one miss is enough: the next asks for more
  }
  EXPECT_EQ(changed("hashAlgorithm=\"SHA512\"", "hashAlgorithm=\"WHIRLPOOL\""), OfficeEncryption::password);
  EXPECT_EQ(changed("cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"DES\""), OfficeEncryption::password);
  agile[0] = 3;
  EXPECT_EQ(encryption_info_lock(std::vector<std::uint8_t>(agile.begin(), agile.end())), OfficeEncryption::password);
}

TEST_F(OfficeEncryptionTest, FilesAreJudgedByTheirName_AndTheirHeader) {
  python(R"(
import docx, openpyxl, shutil, xlwt
d = docx.Document(); d.add_paragraph('The tide tables were printed on Tuesday.'); d.save('plain.docx')
wb = openpyxl.Workbook(); wb.active.append(['Month', 'Ships']); wb.active.append(['March', 52]); wb.save('plain.xlsx')
w = xlwt.Workbook(); w.add_sheet('Ships').write(0, 0, 'March'); w.save('plain.xls')
open('book.csv', 'w').write('Month,Ships\nMarch,52\n')
shutil.copy('plain.xls', 'renamed.docx')
)");
  const std::string make = "/usr/bin/python3 " + q(script());
  run(make + " package plain.docx default.docx VelvetSweatshop && " + make + " package plain.docx locked.docx secret && " +
      make + " package plain.xlsx default.xlsx VelvetSweatshop && " + make + " uno 'book.csv|default.xls|VelvetSweatshop' " +
      "'book.csv|locked.xls|secret'");
  run("cp default.docx default.rtf");
  struct Case {
    const char* file;
    OfficeEncryption lock;
  };
  const Case cases[] = {
      {"plain.docx", OfficeEncryption::none},
      {"plain.xlsx", OfficeEncryption::none},
      {"plain.xls", OfficeEncryption::none},
      {"default.docx", OfficeEncryption::default_password},
      {"locked.docx", OfficeEncryption::password},
      {"default.xlsx", OfficeEncryption::default_password},
      {"default.xls", OfficeEncryption::default_password},
      {"locked.xls", OfficeEncryption::password},
      // A compound file under a Word name that holds no encrypted package has no header to judge.
      {"renamed.docx", OfficeEncryption::damaged},
      // Only the Office names are looked into.
      {"default.rtf", OfficeEncryption::none},
      {"missing.docx", OfficeEncryption::none},
  };
  for (const auto& c : cases) EXPECT_EQ(office_file_encryption(dir() / c.file), c.lock) << c.file;
}

}  // namespace
}  // namespace quorla
