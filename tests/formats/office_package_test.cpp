// What the office suite may be handed: packages made by python3's zipfile, small on disk, whose
// parts unpack beyond our readers' budgets are refused by the sizes their directory declares.
#include "formats/office_package.h"

#include <gtest/gtest.h>

#include "core/budgets.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;

using OfficePackage = FixtureFolderTest;

TEST_F(OfficePackage, PartsBeyondOurReadersBudgetsAreNotHandedOver) {
  // Each file: its parts as (name, bytes) with the bytes repeated, deflated.
  python(R"(
import zipfile
def package(name, parts):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        for part, (text, times) in parts.items():
            with z.open(part, 'w', force_zip64=True) as f:
                chunk = text * 65536
                for _ in range(times // 65536): f.write(chunk)
                f.write(text * (times % 65536))
MiB = 1 << 20
package('fine.docx', {'word/document.xml': (b'<w:p/>', 1000), 'word/media/a.png': (b'p', 10 * MiB)})
package('at_limit.docx', {'word/document.xml': (b'a', 64 * MiB)})
package('big_part.docx', {'word/document.xml': (b'a', 64 * MiB + 1)})
package('big_rels.pptx', {'ppt/_rels/presentation.xml.rels': (b'r', 64 * MiB + 1)})
package('bomb.pptx', {'ppt/media/%d.bin' % i: (b'\0', 40 * MiB) for i in range(3)})
open('notes.rtf', 'wb').write(b'{\\rtf1 ' + b'{' * 1000 + b'}' * 1000 + b'}')
)");
  struct Case {
    const char* file;
    const char* error;  // empty: handed over
  };
  const Case cases[] = {
      {"fine.docx", ""},
      {"at_limit.docx", ""},
      {"notes.rtf", ""},
      {"big_part.docx", "This file is too big to convert.\nword/document.xml unpacks to 67108865 bytes"},
      {"big_rels.pptx", "This file is too big to convert.\nppt/_rels/presentation.xml.rels unpacks to 67108865 bytes"},
      // 120 MiB of pictures from a file of about 120 KiB: beyond the unpacking rule's ratio.
      {"bomb.pptx", "This file is too big to convert.\nits parts unpack to 125829120 bytes or more"},
  };
  for (const auto& c : cases) {
    const Status s = check_office_package(dir() / c.file);
    if (*c.error == 0) {
      EXPECT_TRUE(s.ok()) << c.file << ": " << s.error();
    } else {
      ASSERT_FALSE(s.ok()) << c.file;
      EXPECT_EQ(s.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace quorla
