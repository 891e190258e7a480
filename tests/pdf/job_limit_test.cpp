// The job's time limit reaches into a page pdfium is drawing: the watchdog, on a clock moved past
// the limit while pdfium draws, stops the job there, and the answer is the time-out. A page whose
// drawing is one step pdfium cannot be asked to stop in (a shading, a picture to decode) is
// stopped inside that step, by the time limit and by the memory ceiling.
#include <zlib.h>

#include <gtest/gtest.h>

#include "core/budgets.h"
#include "core/job_context.h"
#include "jobs/job_fixture.h"
#include "jobs/job_state.h"
#include "jobs/run_job.h"
#include "jobs/watchdog.h"
#include "pdf/convert.h"
#include "pdf/pdf_fixtures.h"
#include "pdf/render.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class PdfJobLimitTest : public PdfTest {
 protected:
  FakeClock& clock = FakeClock::instance();
  Captured out;
  void SetUp() override {
    PdfTest::SetUp();
    clock.install();
  }
  void TearDown() override {
    set_helper_memory_ceiling(kHelperMemoryCeiling);
    set_family_entries(real_family_entries());
    set_job_clock(nullptr);
    set_pdf_pause_probe_for_tests(nullptr);
  }
};

// A PNG job of `pdf` through the job system, the watchdog looking once the first time the drawing
// is asked whether to stop (with the clock past the limit). How many times it was asked, and how
// many pdfium calls were under way when the watchdog looked.
struct LimitRun {
  int asked = 0;
  std::size_t stopped = 0;
  int inside_pdfium = -1;
};

LimitRun run_png_job_past_its_limit(const fs::path& pdf, FakeClock& clock) {
  set_family_entries(fake_families([](const FamilyCall& call, const ProgressSink& sink) {
    return convert_pdf(call.inputs.front(), "PNG", job_context_with_folder(sink, std::nullopt));
  }));
  LimitRun run;
  set_pdf_pause_probe_for_tests([&] {
    if (run.asked++ > 0) return;
    run.inside_pdfium = pdfium::call_stats().in_flight.load();
    clock.advance(kJobRunLimit + std::chrono::seconds(1));
    run.stopped = check_job_timeouts();
  });
  JobRecord job;
  job.inputs = {pdf};
  job.label = "PNG";
  job.job_id = take_job_id();
  job.tool = ToolWindowRequest{"tool-9", (pdf.parent_path() / "cache").string(), nullptr, 9};
  job.run_id = 9;
  job.generation = cancel_generation().load();
  job.section = kSectionTools;
  job.kind = FileKind::pdf;
  run_job_with_watchdog(job);
  return run;
}

std::string limit_pdf_stream(const std::string& entries, const std::string& data) {
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data);
}

// One Letter page drawing `content` with `resources`; object 4 on.
std::string limit_page(const std::string& resources, const std::string& content, const std::vector<std::string>& objects) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources + " >> /Contents 4 0 R >>");
  b.add(limit_pdf_stream("", content));
  for (const auto& o : objects) b.add(o);
  return b.finish(1);
}

TEST_F(PdfJobLimitTest, TheTimeLimitStopsThePageBeingDrawn) {
  const auto pdf = dir() / "squares.pdf";
  write_file(pdf, make_squares_pdf());

  set_family_entries(fake_families([](const FamilyCall& call, const ProgressSink& sink) {
    return convert_pdf(call.inputs.front(), "PNG", job_context_with_folder(sink, std::nullopt));
  }));
  // The first time pdfium asks whether to stop, the job has run past its limit and the watchdog
  // looks.
  int asked = 0;
  std::size_t stopped = 0;
  set_pdf_pause_probe_for_tests([&] {
    if (asked++ > 0) return;
    clock.advance(kJobRunLimit + std::chrono::seconds(1));
    stopped = check_job_timeouts();
  });
  JobRecord job;
  job.inputs = {pdf};
  job.label = "PNG";
  job.job_id = take_job_id();
  job.tool = ToolWindowRequest{"tool-9", (dir() / "cache").string(), nullptr, 9};
  job.run_id = 9;
  job.generation = cancel_generation().load();
  job.section = kSectionTools;
  job.kind = FileKind::pdf;
  run_job_with_watchdog(job);
  EXPECT_EQ(stopped, 1u);
  EXPECT_EQ(asked, 1);  // nothing more was drawn
  ASSERT_FALSE(out.tool_done().empty());
  EXPECT_EQ(out.tool_done().back().text, "This took too long and was stopped.\nwatchdog: Cancelled.");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"squares.pdf"});
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfJobLimitTest, TheTimeLimitStopsAShadingPdfiumCannotPause) {
  // One mesh shading of 60 patches over the page: a few seconds in one step of pdfium's.
  std::string data = coons_patch_data(60);
  uLongf size = compressBound(data.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  packed.resize(size);
  const auto pdf = dir() / "mesh.pdf";
  write_file(pdf, limit_page("/Shading << /Sh0 5 0 R >>", "/Sh0 sh",
                             {limit_pdf_stream(std::string(kCoonsShadingEntries) + " /Filter /FlateDecode", packed)}));
  const LimitRun run = run_png_job_past_its_limit(pdf, clock);
  EXPECT_EQ(run.stopped, 1u);
  EXPECT_EQ(run.asked, 1);
  // The job was not waiting inside pdfium when its limit came: the drawing runs on its own and is
  // ended there.
  EXPECT_EQ(run.inside_pdfium, 0);
  ASSERT_FALSE(out.tool_done().empty());
  EXPECT_EQ(out.tool_done().back().text, "This took too long and was stopped.\nwatchdog: Cancelled.");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"mesh.pdf"});
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfJobLimitTest, TheMemoryCeilingStopsAPictureBeingDecoded) {
  // A 6,000 x 6,000 grey JPEG 2000 picture: its decoder holds 144 MB while it works and lets them go
  // once the picture is made (36 MB). Under a ceiling of 128 MiB the page is stopped while it is
  // decoded, not saved after.
  set_helper_memory_ceiling(128 * kMiB);
  const auto pdf = dir() / "picture.pdf";
  write_file(pdf, limit_page("/XObject << /Im0 5 0 R >>", "q 612 0 0 792 0 0 cm /Im0 Do Q",
                             {limit_pdf_stream("/Type /XObject /Subtype /Image /Width 6000 /Height 6000 /ColorSpace /DeviceGray "
                                               "/BitsPerComponent 8 /Filter /JPXDecode",
                                               jpx_codestream(6000, 6000, 1))}));
  auto png = convert_pdf(pdf, "PNG", null_job_context());
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), "This file is too big to convert.\npage 1: drawing it took more than 128 MiB");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"picture.pdf"});
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorla
