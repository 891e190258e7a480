// The qpdf driver: reading qpdf 11.3's encryption reports and the argument lists, and the same
// encryption read in-process by libqpdf.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "pdf/pdf_fixtures.h"
#include "pdf/qpdf.h"
#include "pdf/qpdf_lib.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Reports of qpdf 11.3's --show-encryption, as it printed them.
constexpr const char* kAesUser = R"(R = 6
P = -4
User password = u
Supplied password is user password
extract for accessibility: allowed
extract for any purpose: allowed
print low resolution: allowed
print high resolution: allowed
modify document assembly: allowed
modify forms: allowed
modify annotations: allowed
modify other: allowed
modify anything: allowed
stream encryption method: AESv3
string encryption method: AESv3
file encryption method: AESv3
)";
// The "User password =" line has nothing after it and just one permission line is present, so this
// report shows what the parser does with an empty value and with permissions the report leaves
// out.
constexpr const char* kAesOwner = R"(R = 6
P = -4
User password = 
Supplied password is owner password
extract for accessibility: allowed
stream encryption method: AESv3
)";
// This report has no "encryption method" lines at all. R = 3 alone must therefore not be taken for
// AES, and the mix of allowed and not allowed shows that permissions are read one by one.
constexpr const char* kRc4User = R"(R = 3
P = -3372
User password = u
Supplied password is user password
extract for accessibility: allowed
extract for any purpose: allowed
print low resolution: allowed
print high resolution: not allowed
modify document assembly: not allowed
modify forms: not allowed
modify annotations: not allowed
modify other: not allowed
modify anything: not allowed
)";
// The refusal comes before the R line and there is no "Supplied password is" line, so neither kind
// of password may be reported as matched.
constexpr const char* kWrong = "Incorrect password supplied\r\nR = 6\r\nP = -4\r\nUser password = \r\n";

TEST(PdfQpdf, ParseShowEncryption) {
  // Three texts that give no encryption: the sentence for an unencrypted file, an R that is not a
  // number, and a P line without any R line.
  EXPECT_FALSE(parse_show_encryption("File is not encrypted\n", std::nullopt));
  EXPECT_FALSE(parse_show_encryption("R = x6\n", std::nullopt));
  EXPECT_FALSE(parse_show_encryption("P = -4\n", std::nullopt));

  auto aes = parse_show_encryption(kAesUser, "u");
  ASSERT_TRUE(aes);
  EXPECT_TRUE(aes->aes);
  EXPECT_EQ(aes->password, "u");
  EXPECT_EQ(aes->user_password, "u");
  EXPECT_FALSE(aes->owner_password_given);
  EXPECT_FALSE(aes->opens_without_password);
  EXPECT_TRUE(aes->permissions.print_high && aes->permissions.modify_other);

  auto owner = parse_show_encryption(kAesOwner, "o");
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->owner_password_given);
  EXPECT_FALSE(owner->user_password);  // the empty line leaves it absent
  // print_low has no line in this report; a permission that is not mentioned counts as not
  // allowed.
  EXPECT_FALSE(owner->permissions.print_low);

  // The same "is user password" line means something else when no password was passed: the file
  // opened with the empty one, so opens_without_password becomes true. For the AES report above,
  // "u" was passed and the flag stays false.
  auto rc4 = parse_show_encryption(kRc4User, std::nullopt);
  ASSERT_TRUE(rc4);
  EXPECT_FALSE(rc4->aes);
  EXPECT_TRUE(rc4->opens_without_password);
  // The initialiser is positional: its three true members stand for the three allowed lines,
  // accessibility, extraction and low-resolution printing. Reordering the members of
  // PdfPermissions would silently change what this line checks.
  EXPECT_EQ(rc4->permissions, (PdfPermissions{false, true, true, true, false, false, false, false}));

  auto wrong = parse_show_encryption(kWrong, "x");
  ASSERT_TRUE(wrong);  // CR LF line ends read the same
  EXPECT_FALSE(wrong->owner_password_given);
  EXPECT_FALSE(wrong->opens_without_password);
}

TEST(PdfQpdf, ArgumentLists) {
  EXPECT_EQ(qpdf_optimize_args({}).front().text, "--decrypt");
  // Without arguments of its own the list starts with --decrypt; with encryption arguments it
  // starts with --object-streams=generate, and the caller's argument comes last.
  auto with = qpdf_optimize_args({{"--copy-encryption=/a.pdf"}});
  ASSERT_EQ(with.size(), 5u);
  EXPECT_EQ(with[0].text, "--object-streams=generate");
  EXPECT_EQ(with[4].text, "--copy-encryption=/a.pdf");
  // No password and an empty password both give no argument at all. A real one gives an argument
  // marked secret.
  EXPECT_TRUE(qpdf_password_arg(std::nullopt).empty());
  EXPECT_TRUE(qpdf_password_arg("").empty());
  EXPECT_TRUE(qpdf_password_arg("p").at(0).secret);

  PdfEncryption aes;
  aes.aes = true;
  aes.password = "pw";
  // AES encryption is kept by pointing qpdf at the input file as the source to copy from. The
  // password that opened it goes along as a second argument, with the secret flag set.
  auto keep = keep_pdf_encryption(aes, "/x/in.pdf", null_progress_sink());
  ASSERT_TRUE(keep.ok());
  EXPECT_EQ(*keep, (QpdfArgs{{"--copy-encryption=/x/in.pdf"}, {"--encryption-file-password=pw", true, std::nullopt}}));

  PdfEncryption rc4;
  rc4.password = "u";
  rc4.permissions.print_low = true;
  // With aes left unset the encryption is not copied but built anew: one argument that carries an
  // encrypt group. Its user password is the one the file was opened with, since user_password is
  // not set here.
  auto again = keep_pdf_encryption(rc4, "/x/in.pdf", null_progress_sink());
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->size(), 1u);
  const auto& group = *again->at(0).encrypt;
  EXPECT_EQ(group.user, "u");
  EXPECT_EQ(group.owner.size(), 64u);  // made up, never the user password
  EXPECT_EQ(group.owner.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A line break inside a password is refused with a message instead of being passed on.
  EXPECT_EQ(qpdf_encrypt_args("a\nb", "o", {}).error(), "That password could not be used.");
  // Two calls must differ, so the owner password cannot be a constant.
  EXPECT_NE(make_owner_password(), make_owner_password());
}

// What libqpdf says of a document it opened is what qpdf's report says of the file, field by
// field, for each kind of encryption and each password that opens it.
class PdfQpdfFiles : public PdfTest {};

TEST_F(PdfQpdfFiles, InProcessEncryptionReadsAsTheReport) {
  // The source must not be called plain.pdf: the "plain" kind below copies it to that name in the
  // same folder, and copy_file fails when the target exists.
  const auto plain = dir() / "words.pdf";
  write_pdf(plain, {{612, 792, {"Words"}}});
  // The arguments go through a shell, hence the quoted '' for an empty user password. That kind
  // opens without a password, and the last one has no encryption, so both readers must agree on
  // that answer too.
  const std::pair<const char*, std::string> kinds[] = {
      {"aes256", "--encrypt u o 256 --"},
      {"aes128", "--encrypt u o 128 --use-aes=y --print=low --"},
      {"rc4", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --modify=none --extract=n --"},
      {"rc4 open", "--allow-weak-crypto --encrypt '' o 40 --print=n --"},
      {"plain", ""},
  };
  for (const auto& [name, args] : kinds) {
    const auto file = dir() / (std::string(name) + ".pdf");
    if (args.empty()) fs::copy_file(plain, file);
    else ASSERT_EQ(run_command_line(fmt::format("qpdf {} {} {} 2>&1", args, q(plain), q(file))).status, 0) << name;
    // No password, the user's and the owner's are tried on each kind. For aes256 the first attempt
    // throws and is skipped, while "u" and "o" are both compared.
    for (const PdfPassword& password : {PdfPassword{}, PdfPassword{"u"}, PdfPassword{"o"}}) {
      const std::string label = std::string(name) + " / " + password.value_or("none");
      // A fresh QPDF for each attempt, so nothing from a refused password or an earlier file
      // carries over.
      QPDF pdf;
      pdf.setSuppressWarnings(true);
      try {
        pdf.processFile(file.c_str(), password ? password->c_str() : nullptr);
      } catch (const std::exception&) {
        continue;  // a password that does not open it
      }
      auto probe = probe_pdf_encryption(file, password, null_progress_sink());
      ASSERT_TRUE(probe.ok()) << label << ": " << probe.error();
      const EncryptionProbe mine = read_pdf_encryption(pdf, password);
      // Whether there is encryption at all is compared first, and fatally, because both sides are
      // dereferenced below. For the plain file both are empty and the loop moves on.
      ASSERT_EQ(mine.has_value(), probe->has_value()) << label;
      if (!mine) continue;
      const PdfEncryption& a = *mine;
      const PdfEncryption& b = **probe;
      EXPECT_EQ(a.aes, b.aes) << label;
      EXPECT_EQ(a.permissions, b.permissions) << label;
      EXPECT_EQ(a.owner_password_given, b.owner_password_given) << label;
      EXPECT_EQ(a.opens_without_password, b.opens_without_password) << label;
      EXPECT_EQ(a.password, b.password) << label;
      // The report leaves an empty user password out; libqpdf says it is empty where it knows it.
      EXPECT_EQ(a.user_password.value_or(""), b.user_password.value_or("")) << label;
    }
  }
}

}  // namespace
}  // namespace quorla
