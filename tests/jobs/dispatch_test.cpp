// Routing a job to its converter family by kind, section and label.
#include "jobs/dispatch.h"

#include <gtest/gtest.h>

#include "core/file_kinds.h"
#include "job_fixture.h"

namespace quorla {
namespace {

using testing::Captured;
using testing::FamilyCall;

// Checks which converter family a job goes to and what that family is handed. The constructor
// replaces the family entries with fakes that store the call they receive in last and return a
// successful path. The dispatch helper builds a job record, sends it through dispatch_to_family
// and returns that stored call for the test to inspect. The routing table is checked directly
// through family_for, and the final test puts the real entries back to see their refusals.
struct DispatchTest : testing::JobTestBase {
  DispatchTest() {
    set_family_entries(testing::fake_families([this](const FamilyCall& call, const ProgressSink&) {
      last = call;
      return ConverterResult(std::filesystem::path("/out"));
    }));
  }
  FamilyCall dispatch(FileKind kind, MenuSection section, std::string label,
                      std::vector<std::filesystem::path> inputs = {"/in/a", "/in/b"},
                      std::optional<ToolWindowRequest> tool = std::nullopt) {
    JobRecord job;
    job.inputs = std::move(inputs);
    job.kind = kind;
    job.section = section;
    job.label = std::move(label);
    job.tool = std::move(tool);
    // last keeps its earlier value if no family is reached, so a failed dispatch has to show up
    // here rather than as a stale call.
    EXPECT_TRUE(dispatch_to_family(job, null_job_context()).ok());
    return last;
  }
  FamilyCall last{};
  Captured out;
};

TEST_F(DispatchTest, FamilyByKindAndLabel) {
  struct Case {
    FileKind kind;
    const char* label;
    ConverterFamily family;
  };
  // A sheet is split by label: "PDF" goes to documents, while "CSV" and lower-case "pdf" go to
  // data, so the label comparison is case-sensitive. An svg stays with image even when the target
  // is PDF.
  const std::vector<Case> cases = {
      {FileKind::image, "PNG", ConverterFamily::image},      {FileKind::svg, "PDF", ConverterFamily::image},
      {FileKind::audio, "MP3", ConverterFamily::media},      {FileKind::video, "GIF", ConverterFamily::media},
      {FileKind::gif, "MP4", ConverterFamily::media},        {FileKind::pdf, "TXT", ConverterFamily::pdf},
      {FileKind::doc, "PDF", ConverterFamily::documents},    {FileKind::slides, "PDF", ConverterFamily::slides},
      {FileKind::sheet, "PDF", ConverterFamily::documents},  {FileKind::sheet, "CSV", ConverterFamily::data},
      {FileKind::sheet, "pdf", ConverterFamily::data},       {FileKind::subtitle, "TXT", ConverterFamily::data},
      {FileKind::archive, "ZIP", ConverterFamily::data},     {FileKind::other, "PNG", ConverterFamily::data},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(family_for(c.kind, c.label), c.family) << static_cast<int>(c.kind) << " " << c.label;
  }
  // A value outside the kinds listed above must still give a family instead of failing.
  EXPECT_EQ(family_for(static_cast<FileKind>(200), "PNG"), ConverterFamily::data);
}

TEST_F(DispatchTest, ConversionGetsTheFirstInputOnly) {
  auto call = dispatch(FileKind::sheet, kSectionConvert, "PDF");
  EXPECT_EQ(call.family, ConverterFamily::documents);
  EXPECT_FALSE(call.tool);
  // The helper passes /in/a and /in/b by default; a conversion sees just the first, whereas the
  // tool call in the next test gets both.
  EXPECT_EQ(call.inputs, (std::vector<std::filesystem::path>{"/in/a"}));
  EXPECT_EQ(call.label, "PDF");
}

TEST_F(DispatchTest, ToolSettingsFromTheMenuAndFromAToolWindow) {
  out.upscale = 4;
  auto call = dispatch(FileKind::image, kSectionTools, "Upscale");
  EXPECT_TRUE(call.tool);
  EXPECT_EQ(call.settings, (nlohmann::json{{"scale", 4}}));
  EXPECT_EQ(call.inputs.size(), 2u);
  EXPECT_FALSE(call.cache_folder);
  out.upscale = 2;
  // The scale is read at each dispatch: the change from 4 to 2 shows up without any new setup.
  EXPECT_EQ(dispatch(FileKind::image, kSectionTools, "Upscale").settings, (nlohmann::json{{"scale", 2}}));

  // Other tools from the menu get null; "upscale" in lower case is not the upscaler.
  EXPECT_TRUE(dispatch(FileKind::image, kSectionTools, "upscale").settings.is_null());
  EXPECT_TRUE(dispatch(FileKind::video, kSectionTools, "Join").settings.is_null());

  // A tool window's own settings and folder pass unchanged, for "Upscale" too.
  ToolWindowRequest request{"tool-3", "/cache/3", {{"scale", 2}, {"face", true}}, 3};
  // The menu's scale is also 2 by now, so it is the extra "face" key that proves the window's own
  // settings were passed.
  call = dispatch(FileKind::image, kSectionTools, "Upscale", {"/in/a"}, request);
  EXPECT_EQ(call.settings, request.settings);
  EXPECT_EQ(call.cache_folder, std::filesystem::path("/cache/3"));
}

TEST_F(DispatchTest, ToolsOnDocumentsAndSlidesFailWithoutWork) {
  set_family_entries(real_family_entries());
  JobRecord job;
  // The path does not exist, so a family that tried to read its input before refusing would report
  // a different error.
  job.inputs = {"/nonexistent/report.docx"};
  job.section = kSectionTools;
  job.label = "Compress";
  job.kind = FileKind::doc;
  auto r = dispatch_to_family(job, null_job_context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Compress is not available for documents.");
  job.kind = FileKind::slides;
  r = dispatch_to_family(job, null_job_context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Compress is not available for slides.");
}

}  // namespace
}  // namespace quorla
