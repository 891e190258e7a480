// The job's time limit reaches into a page pdfium is drawing: the watchdog, on a clock moved past
// the limit while pdfium draws, stops the job there, and the answer is the time-out.
#include <gtest/gtest.h>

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
    set_family_entries(real_family_entries());
    set_job_clock(nullptr);
    set_pdf_pause_probe_for_tests(nullptr);
  }
};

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

}  // namespace
}  // namespace quorla
