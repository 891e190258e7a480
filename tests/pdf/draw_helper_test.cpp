// The page-drawing helper: a page pdfium draws in one step it cannot be asked to stop in (a
// shading, a picture to decode) is drawn by a program of its own, which the job's stop and the
// memory ceiling end while it works; the next page starts a fresh one. The password reaches it
// over its channel.
#include <signal.h>
#include <zlib.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

#include "core/budgets.h"
#include "core/job_context.h"
#include "pdf/convert.h"
#include "pdf/draw_helper/client.h"
#include "pdf/pdf_fixtures.h"
#include "pdf/render.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class PdfDrawHelper : public PdfTest {
 protected:
  void TearDown() override {
    set_helper_memory_ceiling(kHelperMemoryCeiling);
    set_pdf_pause_probe_for_tests(nullptr);
  }
};

std::string helper_stream(const std::string& entries, const std::string& data) {
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data);
}

// Pages of `side` x `side` points sharing `resources`, one for each content; `objects` follow from
// object 3 + 2 x pages on.
std::string pages_pdf(double side, const std::string& resources, const std::vector<std::string>& contents,
                      const std::vector<std::string>& objects) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("");
  std::string kids;
  for (const auto& content : contents) {
    const int page = b.add(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << {} >> "
                                       "/Contents {} 0 R >>",
                                       side, side, resources, b.bodies.size() + 2));
    b.add(helper_stream("", content));
    kids += fmt::format("{} 0 R ", page);
  }
  b.set(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size()));
  for (const auto& o : objects) b.add(o);
  return b.finish(1);
}

bool process_is_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Two Letter pages: one mesh shading of 60 patches over the first (seconds in one step of
// pdfium's), and an 8 x 8 grey picture of value 200 over the second.
std::string shading_then_picture() {
  std::string mesh = coons_patch_data(60);
  uLongf size = compressBound(mesh.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(mesh.data()), mesh.size(), 9);
  packed.resize(size);
  return pages_pdf(612, "/Shading << /Sh0 7 0 R >> /XObject << /Im0 8 0 R >>",
                   {"/Sh0 sh", "q 612 0 0 612 0 0 cm /Im0 Do Q"},
                   {helper_stream(std::string(kCoonsShadingEntries) + " /Filter /FlateDecode", packed),
                    helper_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8",
                                  std::string(64, '\xC8'))});
}

TEST_F(PdfDrawHelper, AStopOrACrashEndsTheHelperInsideAPageAndTheNextPageHasAFreshOne) {
  const auto pdf = dir() / "two.pdf";
  write_file(pdf, shading_then_picture());
  auto doc = open_pdfium_document(pdf, std::nullopt);
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto flag = make_cancel_flag();
  doc->watch(ProgressSink{nullptr, flag});
  auto picture = [&](const Result<PagePixels>& drawn) {
    ASSERT_TRUE(drawn.ok()) << drawn.error();
    ASSERT_EQ(drawn->channels, 1);
    EXPECT_EQ(drawn->bytes[drawn->bytes.size() / 2 + drawn->width / 2], 200);
  };
  const int started = page_drawer_stats().started;
  picture(render_page_pixels(*doc, 1, 30));
  const PageDrawerStats first = page_drawer_stats();
  EXPECT_EQ(first.started, started + 1);

  // The job is cancelled the first time the drawing is looked at, inside pdfium's step: the
  // helper that was drawing it is killed.
  set_pdf_pause_probe_for_tests([&] { flag->store(true); });
  auto cancelled = render_page_pixels(*doc, 0, 300);
  ASSERT_FALSE(cancelled.ok()) << "the page was drawn whole";
  EXPECT_EQ(cancelled.error(), "Cancelled.");
  EXPECT_EQ(page_drawer_stats().started, started + 1);
  EXPECT_TRUE(process_is_gone(first.pid)) << first.pid;

  // The next page is drawn whole by a helper of its own.
  set_pdf_pause_probe_for_tests(nullptr);
  flag->store(false);
  picture(render_page_pixels(*doc, 1, 30));
  const PageDrawerStats fresh = page_drawer_stats();
  EXPECT_EQ(fresh.started, started + 2);
  EXPECT_NE(fresh.pid, first.pid);
  EXPECT_FALSE(process_is_gone(fresh.pid));

  // A helper that dies inside a page (pdfium crashing on it) costs that page, not the program, and
  // the next page has a fresh one again.
  bool killed = false;
  set_pdf_pause_probe_for_tests([&] {
    if (!std::exchange(killed, true)) ::kill(fresh.pid, SIGKILL);
  });
  auto crashed = render_page_pixels(*doc, 0, 300);
  ASSERT_FALSE(crashed.ok()) << "the page was drawn whole";
  EXPECT_EQ(crashed.error(), "A page could not be drawn.\npage 1: the PDF library stopped while drawing it");
  set_pdf_pause_probe_for_tests(nullptr);
  picture(render_page_pixels(*doc, 1, 30));
  const PageDrawerStats after_crash = page_drawer_stats();
  EXPECT_EQ(after_crash.started, started + 3);
  EXPECT_TRUE(process_is_gone(fresh.pid)) << fresh.pid;
  // It ends with the document.
  doc->close();
  EXPECT_TRUE(process_is_gone(after_crash.pid)) << after_crash.pid;
}

TEST_F(PdfDrawHelper, ADrawingThatGrowsPastTheCeilingIsStoppedWhileItGrows) {
  // A 4,000 x 4,000 grey picture of noise in JPEG 2000, one tile: its decoder's memory grows as it
  // works, to some 85 MiB, for most of a second.
  const auto jp2 = dir() / "noise.jp2";
  ASSERT_EQ(run_command_line("vips gaussnoise " + q(dir() / "n.v") + " 4000 4000 --sigma 60 && vips cast " +
                             q(dir() / "n.v") + " " + q(dir() / "u.v") + " uchar && vips jp2ksave " + q(dir() / "u.v") +
                             " " + q(jp2) + " --tile-width 4000 --tile-height 4000 --Q 20")
                .status,
            0);
  const auto pdf = dir() / "picture.pdf";
  write_file(pdf, pages_pdf(72, "/XObject << /Im0 5 0 R >>", {"q 72 0 0 72 0 0 cm /Im0 Do Q"},
                            {helper_stream("/Type /XObject /Subtype /Image /Width 4000 /Height 4000 /ColorSpace "
                                           "/DeviceGray /BitsPerComponent 8 /Filter /JPXDecode",
                                           read_file(jp2))}));
  // Under the ceiling every helper runs within it is drawn, and grows that far.
  auto drawn = convert_pdf(pdf, "PNG", null_job_context());
  ASSERT_TRUE(drawn.ok()) << drawn.error();
  EXPECT_GT(page_drawer_stats().peak_growth, 80 * kMiB);

  // Under a ceiling of 48 MiB it is stopped on its way there, not after.
  set_helper_memory_ceiling(48 * kMiB);
  auto stopped = convert_pdf(pdf, "PNG", null_job_context());
  EXPECT_EQ(stopped.error(), "This file is too big to convert.\npage 1: drawing it took more than 48 MiB");
  const PageDrawerStats helper = page_drawer_stats();
  EXPECT_TRUE(process_is_gone(helper.pid)) << helper.pid;
  EXPECT_GT(helper.peak_growth, 48 * kMiB);
  EXPECT_LT(helper.peak_growth, 72 * kMiB);
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"n.v", "noise.jp2", "picture.pdf", "picture.png", "u.v"}));
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfDrawHelper, AProtectedDocumentReachesTheHelperOverItsChannel) {
  const auto plain = dir() / "plain.pdf";
  write_file(plain, pages_pdf(72, "/XObject << /Im0 5 0 R >>", {"q 72 0 0 72 0 0 cm /Im0 Do Q"},
                              {helper_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                                             "/BitsPerComponent 8",
                                             std::string(64, '\x50'))}));
  const auto locked = dir() / "locked.pdf";
  ASSERT_EQ(encrypt_pdf(plain, locked, "opensesame", "owner-word"), 0);
  auto doc = open_pdfium_document(locked, std::string("opensesame"));
  ASSERT_TRUE(doc.ok()) << doc.error();
  const int started = page_drawer_stats().started;
  auto page = render_page_pixels(*doc, 0, 100);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->bytes[page->bytes.size() / 2], 0x50);
  const PageDrawerStats helper = page_drawer_stats();
  EXPECT_EQ(helper.started, started + 1);
  const std::string command_line = read_file(fmt::format("/proc/{}/cmdline", helper.pid));
  EXPECT_NE(command_line.find("quorla-page-drawer"), std::string::npos);
  EXPECT_EQ(command_line.find("opensesame"), std::string::npos);
  doc->close();
}

}  // namespace
}  // namespace quorla
