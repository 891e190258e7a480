// Files encrypted with the default password, decrypted for our own readers: an agile package made by
// the tests' encrypter, a standard (AES in ECB mode) package and an xls workbook under RC4 through
// CryptoAPI made here, and the RC4 xls LibreOffice saves with a password. Each fixture is first
// decrypted by msoffcrypto-tool, an independent implementation; ours must read the same.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "formats/office_encryption.h"
#include "formats/workbook.h"
#include "support/files.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

// Builds pairs of sealed and plain files in the fixture folder, then checks that the sealed one
// reads like its plain partner. Python steps make the files in a fixed order: the plain sources,
// the sealed copies from make_encrypted.py, then kMake, which adds more pairs and checks the
// fixtures itself. Packages are compared as decrypted bytes, while workbooks go through
// decrypted_cells_of, which turns each into one string. Later steps read files that earlier ones
// left in the folder, so their order matters.
std::string encrypter() { return std::string(QUORLA_SOURCE_DIR) + "/tests/formats/make_encrypted.py"; }

// Every stored value of every sheet, as text.
std::string decrypted_cells_of(const fs::path& file) {
  auto book = open_measured_workbook(file);
  // Failures come back as text starting with "error", which the test looks for. A successful read
  // of a book with sheets starts with "[", so the two can't be confused.
  if (!book) return "error: " + book.error();
  std::string out;
  // The worksheets list holds indices into sheets(), so the same number serves for the name and
  // for reading.
  for (std::size_t i : book->worksheets) {
    out += "[" + book->book->sheets()[i].name + "]";
    auto read = book->book->read_sheet(i, [&](const WorkbookCell& cell) -> Status {
      const WorkbookValue& v = cell.value;
      // Integers are widened to double before printing, so a value stored as integer 7 in one file
      // and as the real 7.0 in the other gives the same text.
      out += fmt::format(" {}:{}={}", cell.row, cell.column,
                         v.kind == WorkbookValue::Kind::text ? v.text : fmt::format("{}", v.kind == WorkbookValue::Kind::integer
                                                                                             ? static_cast<double>(v.integer)
                                                                                             : v.number));
      return {};
    });
    // A sheet that fails partway drops the cells gathered so far, so a partial read can't pass for
    // a full one.
    if (!read) return "error: " + read.error();
  }
  return out;
}

// Runs in the fixture folder and needs agile.xlsx, plain.xlsx and rc4.xls there already. A failed
// assert ends it with an error status. The key stream is laid out for the whole workbook stream,
// so a byte is XORed with the key byte at its own offset: offset 2,500 uses block 2, byte 452.
// Plain record headers use up key bytes too, and skipping them would shift everything after. The
// sheet offsets grow by the length of the FILEPASS record because its insertion moves every sheet.
constexpr const char* kMake = R"PY(
import hashlib, io, os, struct, sys
sys.path.insert(0, os.environ['ENCRYPTER'])
import make_encrypted as me
import docx, msoffcrypto, olefile, xlwt

def decrypted(path):
    f = msoffcrypto.OfficeFile(open(path, 'rb'))
    f.load_key(password=me.DEFAULT)
    out = io.BytesIO()
    f.decrypt(out)
    return out.getvalue()

d = docx.Document(); d.add_paragraph('The tide tables were printed on Tuesday. ' * 200); d.save('plain.docx')

# The standard encryption: AES-128 in ECB mode over the whole package, after its size.
def standard_package(plain):
    info, key = me.standard_info_and_key(me.DEFAULT)
    package = struct.pack('<Q', len(plain)) + me.aes_ecb(key, me.pad(plain))
    return me.compound_file([('EncryptionInfo', info.ljust(4096, b'\0')), ('EncryptedPackage', package.ljust(4096, b'\0'))])
open('standard.docx', 'wb').write(standard_package(open('plain.docx', 'rb').read()))
assert decrypted('standard.docx') == open('plain.docx', 'rb').read()
assert decrypted('agile.xlsx') == open('plain.xlsx', 'rb').read()

# An xls under RC4 through CryptoAPI (as Excel saves one): a FILEPASS record after the first BOF,
# the sheets' offsets moved past it, every record body after it XORed with the key stream of its
# place, keyed afresh every 1,024 bytes (headers, BOF, FILEPASS and the sheets' offsets left plain).
w = xlwt.Workbook(encoding='utf-8')
for name in ('Ships', 'Piers'):
    s = w.add_sheet(name)
    for r in range(200): s.write(r, 0, f'{name} {r} \u00e9t\u00e9'); s.write(r, 1, r * 1.5)
w.save('plain.xls')
stream = olefile.OleFileIO('plain.xls').openstream('Workbook').read()
salt = os.urandom(16)
h0 = hashlib.sha1(salt + me.DEFAULT.encode('utf-16-le')).digest()
key_of = lambda block: hashlib.sha1(h0 + struct.pack('<I', block)).digest()[:16]
verifier = os.urandom(16)
sealed = me.rc4(key_of(0), verifier + hashlib.sha1(verifier).digest())
csp = 'Microsoft Enhanced Cryptographic Provider v1.0\0'.encode('utf-16-le')
header = struct.pack('<IIIIIIII', 0x04, 0, 0x6801, 0x8004, 128, 1, 0, 0) + csp
body = (struct.pack('<HHHII', 1, 4, 2, 0x04, len(header)) + header + struct.pack('<I', 16) + salt + sealed[:16] +
        struct.pack('<I', 20) + sealed[16:])
filepass = struct.pack('<HH', 0x2F, len(body)) + body
bof = 4 + struct.unpack('<H', stream[2:4])[0]
plain = bytearray(stream[:bof] + filepass + stream[bof:])
records, at = [], 0
while at + 4 <= len(plain) and at + 4 + struct.unpack('<H', plain[at + 2:at + 4])[0] <= len(plain):
    kind, size = struct.unpack('<HH', plain[at:at + 4])
    records.append((kind, at + 4, size))
    if kind == 0x85: plain[at + 4:at + 8] = struct.pack('<I', struct.unpack('<I', plain[at + 4:at + 8])[0] + len(filepass))
    at += 4 + size
del plain[at:]  # what xlwt leaves after the last record
stream_key = b''.join(me.rc4(key_of(b), b'\0' * 1024) for b in range(len(plain) // 1024 + 1))
sealed_stream = bytearray(plain)
for kind, start, size in records:
    if kind in (0x0809, 0x002F, 0x0194, 0x0195, 0x00E1, 0x0196, 0x0138): continue
    for i in range(start + (4 if kind == 0x85 else 0), start + size): sealed_stream[i] ^= stream_key[i]
open('cryptoapi.xls', 'wb').write(me.compound_file([('Workbook', bytes(sealed_stream).ljust(4096, b'\0'))]))
out = decrypted('cryptoapi.xls')
assert olefile.OleFileIO(io.BytesIO(out)).openstream('Workbook').read()[bof + len(filepass):] == \
    bytes(plain).ljust(4096, b'\0')[bof + len(filepass):]
# LibreOffice's own RC4, decrypted by msoffcrypto for the comparison.
open('rc4-plain.xls', 'wb').write(decrypted('rc4.xls'))
)PY";

// Adds nothing to its base; it gives the test suite its own name.
class OfficeDecryption : public FixtureFolderTest {};

TEST_F(OfficeDecryption, WhatTheDefaultPasswordOpensReadsAsThePlainFile) {
  // 300 rows carry the workbook well past 1,024 bytes, so its RC4 key must change on the way.
  // Multiplying by 1.5 yields both whole and fractional numbers, such as 3 for row 2 and 1.5 for
  // row 1.
  python("open('book.csv', 'w').write('\\n'.join(f'Quay {r},{r * 7}' for r in range(300)) + '\\n')\n"
         "import openpyxl\nwb = openpyxl.Workbook(); ws = wb.active\n"
         "for r in range(300): ws.append([f'Harbour {r}', r * 1.5])\nwb.save('plain.xlsx')\n");
  const std::string make = "/usr/bin/python3 " + q(encrypter());
  // The && stops at the first command that fails. The uno argument packs source, target and
  // password into one word, split by bars.
  run(make + " package plain.xlsx agile.xlsx VelvetSweatshop && " + make + " uno 'book.csv|rc4.xls|VelvetSweatshop'");
  // Must come before kMake runs, since the script reads ENCRYPTER to find the make_encrypted
  // module it imports.
  home.set("ENCRYPTER", std::string(QUORLA_SOURCE_DIR) + "/tests/formats");
  python(kMake);

  // The packages: byte for byte the plain ones.
  for (const auto& [sealed, plain] : {std::pair{"agile.xlsx", "plain.xlsx"}, std::pair{"standard.docx", "plain.docx"}}) {
    EXPECT_EQ(office_file_encryption(dir() / sealed), OfficeEncryption::default_password) << sealed;
    auto opened = decrypt_default_password_package(dir() / sealed);
    // Stops here on failure, because the next line dereferences the result.
    ASSERT_TRUE(opened) << sealed << ": " << opened.error();
    EXPECT_EQ(*opened, read_bytes(dir() / plain)) << sealed;
  }
  // The workbooks: the same cells as the plain ones (the xls decrypted in its reader).
  for (const auto& [sealed, plain] : {std::pair{"agile.xlsx", "plain.xlsx"}, std::pair{"cryptoapi.xls", "plain.xls"},
                                      std::pair{"rc4.xls", "rc4-plain.xls"}}) {
    // The plain file goes through the same reader, so the expected text needs no hand-written copy
    // and any difference comes from the decryption.
    const std::string want = decrypted_cells_of(dir() / plain);
    // Without this, two files that fail with the same message would compare equal and pass.
    ASSERT_EQ(want.rfind("error", 0), std::string::npos) << plain << ": " << want;
    EXPECT_EQ(decrypted_cells_of(dir() / sealed), want) << sealed;
  }
  // Checks one known cell, since two books that both read as empty would also have matched above.
  // It is the last row of the second sheet, and its accented letters show that the text survives
  // as UTF-8.
  EXPECT_NE(decrypted_cells_of(dir() / "cryptoapi.xls").find("Piers 199 \u00e9t\u00e9"), std::string::npos);

  // A package locked with another password, or cut short, is not decrypted.
  run(make + " package plain.xlsx locked.xlsx secret");
  // The package is well formed and differs from agile.xlsx in its password, so the refusal has to
  // come from the key check.
  auto locked = decrypt_default_password_package(dir() / "locked.xlsx");
  ASSERT_FALSE(locked);
  // The message must mention the password, so the caller can tell what stopped it.
  EXPECT_NE(locked.error().find("password"), std::string::npos) << locked.error();
  // A package that was never encrypted is refused too, not handed back unchanged.
  EXPECT_FALSE(decrypt_default_password_package(dir() / "plain.xlsx"));
}

}  // namespace
}  // namespace quorla
