// Helper runs for images: cancellation before a start, the failure wording, the TRACE line, the
// vipsheader queries, and what the version adapter does to real vips 8.14 runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "image/helper_runs.h"
#include "image/image_test_util.h"
#include "image/vfile.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Captures what the process writes to standard error while it lives.
class StderrCapture {
 public:
  // Points descriptor 2 at the file, so output of child processes that inherit it is caught as
  // well as our own. Text still buffered is flushed first, or it would end up in the capture.
  explicit StderrCapture(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    // A second descriptor for the real standard error, needed to bring it back in finish().
    saved_ = ::dup(2);
    FILE* f = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(f), 2);
    // Closing the stream is fine here, as descriptor 2 is by now its own handle on the same file.
    std::fclose(f);
  }
  // Call this exactly once per capture: it ends the redirection, and the destructor does not. The
  // flush must come before the switch back, or buffered text would miss the file.
  std::string finish() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    return read_text(file_);
  }

 private:
  fs::path file_;
  int saved_;
};

TEST(HelperRuns, CancelledJobsStartNothing) {
  ProgressSink sink = null_progress_sink();
  // The flag is set before either call, so both must look at it before they start a process.
  sink.cancel_flag->store(true);
  // This program does not exist, so an attempt to start it would give a different error from
  // "Cancelled."
  auto out = run_logged_tool("/no/such/program", {"x"}, sink);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Cancelled.");
  auto st = run_vips({"black", "/tmp/never.v", "1", "1"}, sink, "Could not make the PNG file.");
  ASSERT_FALSE(st);
  // The caller's own failure sentence is left out when the job was cancelled.
  EXPECT_EQ(st.error(), "Cancelled.");
}

TEST(HelperRuns, FailureWording) {
  TestHome home;
  const fs::path missing = home.tmp() / "missing.png";
  // The caller's sentence becomes the first line of the error, and the detail follows after a line
  // break.
  auto st = run_vips({"copy", missing.string(), (home.tmp() / "out.v").string()}, null_progress_sink(), "This PNG file could not be read.");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("This PNG file could not be read.\n")) << st.error();
  EXPECT_NE(st.error().find("missing.png"), std::string::npos) << "the standard-error tail is the detail";

  // A program that starts and exits with 1 still gives a value; the exit code is inside it. With
  // nothing on standard error, that code is the only detail.
  auto silent = run_logged_tool("/bin/false", {}, null_progress_sink());
  ASSERT_TRUE(silent);
  EXPECT_EQ(describe_process_failure(*silent), "\nexit code 1");
}

// A decoder's failure reads as the picture check's reason; without one, as the helper's own last
// lines less the warnings a library logs (process id, clock time) and with our files by name.
TEST(HelperRuns, ReadFailureWording) {
  auto failed = [](std::string stderr_text, std::optional<int> code = 1) {
    return ConverterOutput{"", std::move(stderr_text), code};
  };
  // The input carries a vips load option in brackets, and the output is a temporary file whose
  // path comes back in one of the messages below.
  const std::vector<std::string> args = {"copy", "/home/u/photos/scan.tif[fail_on=truncated]", "/tmp/Quorla-0/7-2.v"};
  const std::string warning = "(vips:20666): VIPS-WARNING **: 14:22:48.262: error in tile 0 x 0\n";
  struct Case {
    std::string stderr_text;
    std::string detail;
  };
  // The wording depends on more than single words. "read error" after a bad code means damage,
  // while a strip with 100 of 4000 bytes means a cut file. "Failed to allocate memory" for 0
  // elements counts as damage and not as lack of memory. When no reason is known, the warning line
  // is dropped and the temporary path becomes "a temporary file".
  const Case cases[] = {
      {warning + "source input: Using code not yet in table\ntiff2vips: read error\n", "its picture data is damaged"},
      {warning + "ZIPDecode: Decoding error at scanline 0\n", "its picture data is damaged"},
      {"[bmp @ 0x55c02a729b40] depth 7 not supported\nError while decoding stream #0:0: Invalid data\n",
       "its picture is coded in a way Quorla cannot read"},
      {"TIFFFillStrip: Read error on strip 3; got 100 bytes, expected 4000\n", "its picture data is cut short"},
      {"VipsJpeg: Insufficient memory (case 4)\n", "there was not enough memory to read it"},
      {"magick2vips: libMagick error: Failed to allocate memory for to read TIFF directory (0 elements of 12 bytes each)\n",
       "its picture data is damaged"},
      {"tiff2vips: samples_per_pixel not a whole number of bytes\n", "its picture is coded in a way Quorla cannot read"},
      {"(vips:20666): VIPS-WARNING **: 14:22:48.262: a note\nvips2tiff: cannot write /tmp/Quorla-0/7-2.v\n",
       "vips2tiff: cannot write a temporary file"},
      {"", "exit code 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_read_failure(failed(c.stderr_text), args), c.detail) << c.stderr_text;
}

TEST(HelperRuns, TraceLine) {
  // Only the program's base name and the first argument are shown; "/a" is left out.
  EXPECT_EQ(trace_line(153, "/opt/vendor/vips/vips", {"copy", "/a"}), "153 ms \"vips\" Some(\"copy\")\n");
  EXPECT_EQ(trace_line(0, "/x/vipsheader", {}), "0 ms \"vipsheader\" None\n");
  EXPECT_EQ(trace_line(7, "/x/vips", {"a\"b\\c\nd\x01"}), "7 ms \"vips\" Some(\"a\\\"b\\\\c\\nd\\u{1}\")\n");

  TestHome home;
  // Cleared so that QUORLA_TRACE is the one trace variable this test sets or removes.
  home.unset("VESKO_TRACE");
  home.set("QUORLA_TRACE", std::string());  // empty still counts as set
  StderrCapture capture(home.tmp() / "stderr.txt");
  auto out = run_logged_tool("/bin/true", {"first", "second"}, null_progress_sink());
  // Standard error is restored before the first ASSERT, since a failing ASSERT leaves the test at
  // once and would keep it redirected.
  const std::string written = capture.finish();
  ASSERT_TRUE(out);
  // The duration differs from run to run, so only the end of the line is compared.
  EXPECT_TRUE(written.ends_with(" ms \"true\" Some(\"first\")\n")) << written;
  home.unset("QUORLA_TRACE");
  StderrCapture quiet(home.tmp() / "quiet.txt");
  (void)run_logged_tool("/bin/true", {}, null_progress_sink());
  EXPECT_EQ(quiet.finish(), "");
}

TEST(HelperRuns, HeaderNumbersAndAllPages) {
  TestHome home;
  const fs::path pages = home.tmp() / "three.tif";
  const fs::path one = home.tmp() / "one.tif";
  // A 10 by 30 picture cut at a page height of 10 gives three pages; without that option the same
  // picture is one page.
  ASSERT_EQ(shell("vips black " + q(home.tmp() / "b.v") + " 10 30 && vips tiffsave " + q(home.tmp() / "b.v") + " " + q(pages) +
                  " --page-height 10 && vips tiffsave " + q(home.tmp() / "b.v") + " " + q(one)).status, 0);
  EXPECT_EQ(read_vips_header_number(pages, "n-pages", null_progress_sink()), 3u);
  EXPECT_EQ(read_vips_header_number(one, "width", null_progress_sink()), 10u);
  EXPECT_EQ(read_vips_header_number(one, "interpretation", null_progress_sink()), std::nullopt) << "not a number";
  // [n=-1] asks vips to load all pages. It is added only when the header reports several, and a
  // file that cannot be read gets its path back unchanged.
  EXPECT_EQ(add_all_pages_option(pages, null_progress_sink()), pages.string() + "[n=-1]");
  EXPECT_EQ(add_all_pages_option(one, null_progress_sink()), one.string());
  EXPECT_EQ(add_all_pages_option(home.tmp() / "none.tif", null_progress_sink()), (home.tmp() / "none.tif").string());

  // Outer spaces and a plus sign are accepted. 4294967295 is the largest 32-bit value, and one
  // more gives no number instead of wrapping to 0.
  const std::pair<const char*, std::optional<std::uint32_t>> numbers[] = {
      {" 3 \n", 3}, {"+7", 7}, {"-1", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"4294967296", std::nullopt}, {"4294967295", 4294967295u}};
  for (auto [text, want] : numbers) EXPECT_EQ(parse_u32_decimal(text), want) << text;
}

// What vips 8.14 would get wrong without the adapter, run for real.
TEST(VipsAdapterRuns, AutorotLeavesEveryOrientationAtOne) {
  TestHome home;
  const fs::path jpg = home.tmp() / "six.jpg", v = home.tmp() / "six.v", up = home.tmp() / "up.v", out = home.tmp() / "out.jpg";
  // The last step copies the JPEG into a .v file, so the turn starts from a picture that carries
  // orientation 6 along with unturned pixels.
  ASSERT_EQ(shell("vips black " + q(home.tmp() / "b.v") + " 40 20 --bands 3 && vips jpegsave " + q(home.tmp() / "b.v") + " " + q(jpg) +
                  " && exiftool -q -overwrite_original -Orientation#=6 " + q(jpg) + " && vips copy " + q(jpg) + " " + q(v)).status, 0);
  ASSERT_TRUE(run_vips({"autorot", v.string(), up.string()}, null_progress_sink(), "Could not turn it."));
  ASSERT_TRUE(run_vips({"jpegsave", up.string(), out.string()}, null_progress_sink(), "Could not save it."));
  // Orientation 6 needs a quarter turn, so 40 by 20 becomes 20 by 40. The tag must then read 1, or
  // a viewer would turn the picture a second time.
  EXPECT_EQ(vips_field(out, "width"), "20");
  EXPECT_EQ(exif_tag(out, "Orientation"), "1");
}

TEST(VipsAdapterRuns, SixteenBitPngSavedAtEightBitsIsScaledNotClipped) {
  TestHome home;
  const fs::path wide = home.tmp() / "wide.v", png = home.tmp() / "eight.png";
  // Black times 1 plus 40000 gives 40000 in each band. The cast makes it 16-bit, and the rgb16
  // interpretation marks the values as using the full 16-bit range.
  ASSERT_EQ(shell("vips black " + q(home.tmp() / "b.v") + " 4 4 --bands 3 && vips linear " + q(home.tmp() / "b.v") + " " +
                  q(home.tmp() / "f.v") + " 1 40000 && vips cast " + q(home.tmp() / "f.v") + " " + q(home.tmp() / "u.v") +
                  " ushort && vips copy " + q(home.tmp() / "u.v") + " " + q(wide) + " --interpretation rgb16").status, 0);
  ASSERT_TRUE(run_vips({"pngsave", wide.string(), png.string(), "--bitdepth", "8", "--keep", "none"}, null_progress_sink(), "Could not save it."));
  EXPECT_NE(shell("vipsheader " + q(png)).out.find(" uchar, 3 bands"), std::string::npos);
  // 40000 / 256 is 156.25, so scaling gives 156; clipping to 8 bits would give 255.
  EXPECT_EQ(vips_point(png, 0, 0), "156 156 156 ");
}

TEST(VipsAdapterRuns, KeepOnlyTheProfile) {
  TestHome home;
  const fs::path jpg = home.tmp() / "tagged.jpg", tif = home.tmp() / "out.tif";
  // icc_export attaches the sRGB profile, and exiftool then adds one EXIF and one XMP tag, so
  // there is something to keep and something to drop.
  ASSERT_EQ(shell("vips black " + q(home.tmp() / "b.v") + " 8 8 --bands 3 && vips icc_export " + q(home.tmp() / "b.v") + " " +
                  q(home.tmp() / "p.v") + " --output-profile srgb && vips jpegsave " + q(home.tmp() / "p.v") + " " + q(jpg) +
                  " && exiftool -q -overwrite_original -Make=Maker -XMP-dc:Title=T " + q(jpg)).status, 0);
  // Checked first, because without a profile in the source the later check on the TIFF would say
  // nothing about the option.
  ASSERT_FALSE(exif_tag(jpg, "ProfileDescription").empty()) << "the fixture carries a profile";
  ASSERT_TRUE(run_vips({"tiffsave", jpg.string(), tif.string(), "--keep", "icc", "--compression", "lzw"}, null_progress_sink(), "Could not save it."));
  EXPECT_FALSE(exif_tag(tif, "ProfileDescription").empty());
  // An empty answer from exif_tag stands for a missing tag, which is what this and the next line
  // expect.
  EXPECT_EQ(exif_tag(tif, "Make"), "");
  EXPECT_EQ(exif_tag(tif, "Title"), "");
}

}  // namespace
}  // namespace quorla
