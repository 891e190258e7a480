// The Metadata and Remove metadata tools and the document details: settings, the edited Info
// dictionary and XMP packet as exiftool and qpdf read them, and the source's encryption kept.
#include <gtest/gtest.h>

#include "pdf/convert.h"
#include "pdf/meta.h"
#include "pdf/pdf_fixtures.h"
#include "pdf/query.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Settings are first parsed on their own, then the tools run on small PDFs written for each test,
// and the results are read back through exiftool, qpdf and the document details query. A fixture
// supplies the described source file, the call into the tool dispatch and the trailer dump. Tools
// write a new file beside the source, so tests can compare the two, and several end by checking
// that no scratch files remain. The exiftool and qpdf commands must be installed for the fixture
// tests to pass.
TEST(PdfMetaSettings, ParseTableFirstBadMemberWins) {
  struct Case {
    json settings;
    const char* message;
  };
  const Case cases[] = {
      {json::array(), "These settings could not be read."},
      {{{"remove", "Title"}}, "These settings could not be read.\nremove is not a list"},
      {{{"remove", {"Title", 3}}}, "These settings could not be read.\nremove has a non-text key"},
      {{{"set", json::array()}}, "These settings could not be read.\nset is not an object"},
      {{{"set", {{"Foo", "x"}}}}, "Quorla cannot change Foo in a PDF."},
      {{{"set", {{"Author", 1}, {"Zed", "x"}}}}, "These settings could not be read.\na value is not text"},
      {{{"set", {{"Apple", "x"}, {"Title", 1}}}}, "Quorla cannot change Apple in a PDF."},
  };
  // A JSON object is walked in key order, which decides the message when two members are bad:
  // Author's number is met before the unknown Zed, and the unknown Apple before Title's number.
  for (const auto& c : cases) EXPECT_EQ(parse_metadata_edit(c.settings, "Metadata").error(), c.message) << c.settings.dump();

  // Null settings ask for everything to be removed.
  auto all = parse_metadata_edit(nullptr, "Metadata");
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->remove_all);
  // The 128-character key is dropped from the list without an error, and "yes" is text, not the
  // boolean true, so it does not switch remove_all on.
  auto removing = parse_metadata_edit({{"remove", {std::string(128, 'k'), "Keywords"}}, {"remove_all", "yes"}}, "Metadata");
  ASSERT_TRUE(removing.ok());
  EXPECT_EQ(removing->remove, std::vector<std::string>{"Keywords"});
  EXPECT_FALSE(removing->remove_all);
  // Under this tool name "set" is not looked at: Foo, refused for Metadata, passes here and
  // everything is removed.
  EXPECT_TRUE(parse_metadata_edit({{"set", {{"Foo", "x"}}}}, "Remove metadata")->remove_all);

  // Control characters go, including DEL and the two-byte U+0085, but tab and newline stay. The
  // literals are split because a hex escape would otherwise swallow a following letter such as "b"
  // as another digit.
  EXPECT_EQ(clean_setting_text("a\x01" "b\tc\nd\x7f" "e\xC2\x85" "f", 4000), "ab\tc\nde" "f");
  EXPECT_EQ(clean_setting_text(std::string(5000, 'z'), 4000).size(), 4000u);
}

class PdfMeta : public PdfTest {
 protected:
  // A PDF whose Info and XMP exiftool wrote: Title "Old", Keywords "k1", Trapped /True.
  fs::path described(const std::string& name) {
    const auto pdf = dir() / name;
    write_pdf(pdf, {{612, 792, {"Body text"}}});
    // The overwrite option keeps exiftool from leaving a backup copy beside the PDF. EXPECT is
    // used because ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(run_command_line(fmt::format("exiftool -q -overwrite_original -Title=Old -Keywords=k1 -Author=Ann "
                                           "-CreateDate='2024:05:06 07:08:09+02:00' {} 2>&1",
                                           q(pdf)))
                  .status,
              0);
    return pdf;
  }
  ConverterResult tool(const std::string& name, const fs::path& pdf, const json& settings) {
    return run_pdf_tool({name, {pdf}, settings, std::nullopt}, null_job_context());
  }
  std::string trailer(const fs::path& pdf) { return run_command(fmt::format("qpdf --show-object=trailer {} 2>&1", q(pdf))); }
};

TEST_F(PdfMeta, EditSetsInfoAndXmpAndLeavesTheSourceAlone) {
  const auto pdf = described("x.pdf");
  // The source's bytes are kept to prove below that the tool wrote only to its own output.
  const std::string before = read_file(pdf);
  auto out = tool("Metadata", pdf, {{"set", {{"Title", "Trip é"}, {"Author", "A"}}}, {"remove", {"Keywords"}}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, dir() / "x clean.pdf");
  EXPECT_EQ(read_file(pdf), before);
  // The title is stored twice, in the Info dictionary and in the XMP packet, and both must agree;
  // the accented letter also checks the text encoding of each.
  EXPECT_EQ(exif_field(*out, "PDF:Title"), "Trip é");
  EXPECT_EQ(exif_field(*out, "XMP-dc:Title"), "Trip é");
  EXPECT_EQ(exif_field(*out, "PDF:Author"), "A");
  // An absent field reads as an empty string, so these two lines mean that Keywords is gone from
  // both places.
  EXPECT_EQ(exif_field(*out, "PDF:Keywords"), "");
  EXPECT_EQ(exif_field(*out, "XMP-pdf:Keywords"), "");
  // qpdf --check exits with 0 only when it has neither errors nor warnings, so a file it had to
  // repair would fail as well.
  EXPECT_EQ(run_command_line(fmt::format("qpdf --check {} >/dev/null 2>&1", q(*out))).status, 0);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});

  auto details = query_pdf("metadata", {*out}, json::object(), home_.root() / "cache");
  ASSERT_TRUE(details.ok()) << details.error();
  const auto& doc = details->at("groups")[0];
  EXPECT_EQ(doc["name"], "Document");
  EXPECT_EQ(doc["fields"][0], (json{{"key", "Title"}, {"label", "Title"}, {"value", "Trip é"}, {"editable", true},
                                    {"removable", true}}));
  EXPECT_EQ(doc["fields"][4]["label"], "Created with");
  // The stored 07:08:09+02:00 is shown without seconds or offset and is not shifted to another
  // zone. The date can be removed but not edited.
  EXPECT_EQ(doc["fields"][6], (json{{"key", "CreationDate"}, {"label", "Created"}, {"value", "2024-05-06 07:08"},
                                    {"editable", false}, {"removable", true}}));
  const auto& file = details->at("groups")[1]["fields"];
  // The fourth row, "xmp", is there because the file holds a packet; the bare file in the next
  // test has three rows.
  ASSERT_EQ(file.size(), 4u);
  EXPECT_EQ(file[0]["value"], "1");
  EXPECT_EQ(file[2]["value"], "No");
  EXPECT_EQ(file[3]["key"], "xmp");
}

TEST_F(PdfMeta, RemoveMetadataLeavesNoInfoAndNoPacket) {
  const auto pdf = described("y.pdf");
  auto out = tool("Remove metadata", pdf, json::object());
  ASSERT_TRUE(out.ok()) << out.error();
  // The trailer must lose the /Info key itself, not just point to an emptied dictionary.
  EXPECT_EQ(trailer(*out).find("/Info"), std::string::npos) << trailer(*out);
  EXPECT_EQ(exif_field(*out, "XMP:all"), "");
  // Neither Info nor packet: still written.
  const auto bare = dir() / "bare.pdf";
  write_pdf(bare, numbered_pages(1));
  auto again = tool("Metadata", bare, nullptr);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, dir() / "bare clean.pdf");
  auto details = read_pdf_details(bare, std::nullopt);
  ASSERT_TRUE(details.ok()) << details.error();
  // Six document rows are listed even when the file has no Info, which is why the creation date
  // above sits at index 6.
  EXPECT_EQ(details->at("groups")[0]["fields"].size(), 6u);
  EXPECT_EQ(details->at("groups")[1]["fields"].size(), 3u);
}

TEST_F(PdfMeta, EncryptionOfTheSourceIsKept) {
  const auto plain = described("plain.pdf");
  const auto aes = dir() / "aes.pdf";
  ASSERT_EQ(encrypt_pdf(plain, aes, "u", "o"), 0);
  // The settings carry the password, so leaving it out must give this refusal and no output.
  EXPECT_EQ(tool("Metadata", aes, {{"set", {{"Title", "T"}}}}).error(), "This PDF has a password.");
  auto out = tool("Metadata", aes, {{"password", "u"}, {"set", {{"Title", "T"}}}});
  ASSERT_TRUE(out.ok()) << out.error();
  // The tool was given only "u", yet "o" must still open the result as owner: the source's
  // encryption is carried over, not rebuilt from the one known password. R = 6 is the AES-256
  // revision.
  for (const char* pw : {"u", "o"}) {
    auto shown = run_command(fmt::format("qpdf --show-encryption --password={} {} 2>&1", pw, q(*out)));
    EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
    // The std::string makes this a comparison of text; two plain char pointers would compare
    // addresses.
    EXPECT_NE(shown.find(std::string("Supplied password is ") + (pw == std::string("u") ? "user" : "owner")),
              std::string::npos)
        << shown;
  }

  // RC4 comes out AES-256 with its permissions; the user's password opens it as the user password only.
  const auto rc4 = dir() / "rc4.pdf";
  // qpdf writes RC4 only when weak crypto is allowed. The restrictions set here, low-resolution
  // printing and no changes, are the ones looked for in the result.
  ASSERT_EQ(run_command_line(fmt::format("qpdf --allow-weak-crypto --encrypt u o 128 --use-aes=n --print=low "
                                         "--modify=none -- {} {} 2>&1",
                                         q(plain), q(rc4)))
                .status,
            0);
  auto weak = tool("Metadata", rc4, {{"password", "u"}, {"set", {{"Title", "T"}}}});
  ASSERT_TRUE(weak.ok()) << weak.error();
  auto shown = run_command(fmt::format("qpdf --show-encryption --password=u {} 2>&1", q(*weak)));
  EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Supplied password is user password"), std::string::npos) << shown;
  // Low printing permits only low resolution, so a kept permission shows up as high resolution not
  // allowed.
  EXPECT_NE(shown.find("print high resolution: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("modify other: not allowed"), std::string::npos) << shown;

  // Passwords qpdf would read as an option, an argument file or two words.
  for (const char* pw : {"-x", "@x", "a b"}) {
    const auto odd = dir() / "odd.pdf";
    fs::remove(odd);
    // RC4, so that the output is encrypted anew with these passwords; qpdf's job file takes any password.
    const json job = {{"inputFile", plain.string()}, {"outputFile", odd.string()}, {"allowWeakCrypto", ""},
                      {"encrypt", {{"userPassword", pw}, {"ownerPassword", "o"}, {"128bit", {{"useAes", "n"}}}}}};
    // In the job file the password is a JSON string, so neither the shell nor qpdf's option parser
    // gets to interpret it.
    write_file(home_.tmp() / "job.json", job.dump());
    ASSERT_EQ(run_command_line(fmt::format("qpdf --job-json-file={} 2>&1", q(home_.tmp() / "job.json"))).status, 0) << pw;
    auto r = tool("Metadata", odd, {{"password", pw}, {"set", {{"Title", "T"}}}});
    ASSERT_TRUE(r.ok()) << pw << ": " << r.error();
    // Joined to its option and quoted as one shell word, the password cannot be split at the space
    // or be taken for an option or an argument file.
    auto s = run_command(fmt::format("qpdf --show-encryption {} {} 2>&1", q(std::string("--password=") + pw), q(*r)));
    EXPECT_NE(s.find("R = 6"), std::string::npos) << pw << ": " << s;
    EXPECT_NE(s.find("Supplied password is user password"), std::string::npos) << pw << ": " << s;
    // Each turn uses the same source name, so the output is removed to let the next one start
    // without it.
    fs::remove(*r);
  }
  // This covers all the runs above, the refused one without a password included.
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorla
