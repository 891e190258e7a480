// Image jobs: the checks that refuse a source before any helper runs, long-path mode, scratch
// files that go with the job, and placement.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "image/image_test_util.h"
#include "image/job.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Collects the progress values of one job for later comparison. The sink's callback holds this
// object's address, so the object has to stay in place and outlive the job that reports to it.
struct RecordedJob {
  std::vector<float> values;
  ProgressSink sink() {
    return ProgressSink{[this](float f) { values.push_back(f); }, make_cancel_flag()};
  }
};


// Makes a folder whose whole path is exactly `units` UTF-16 units long. Each full step adds 101, a
// separator and 100 letters, and the last name fills the rest. From a base of 50 to 219: one step
// gives 151, a second would overshoot, so 67 letters follow, 151 + 1 + 67 = 219. The base must be
// shorter than `units`, or the unsigned subtraction wraps.
fs::path folder_of_units(const fs::path& base, std::size_t units) {
  fs::path dir = base;
  while (utf16_length(dir.native()) + 101 < units) dir /= std::string(100, 'd');
  const std::size_t left = units - utf16_length(dir.native()) - 1;
  dir /= std::string(left, 'e');
  fs::create_directories(dir);
  return dir;
}

// Each refusal is a sentence for the user, a line break and the detail. The kind is judged by the
// name, so notes.txt is refused although it exists, and folder.png counts as not found because it
// is no regular file.
TEST(ImageJobOpen, RefusesSourcesBeforeAnyHelperRuns) {
  TestHome home;
  const fs::path dir = home.root() / "src";
  fs::create_directories(dir / "folder.png");
  write_text(dir / "notes.txt", "x");
  write_text(dir / "noext", "x");
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {"", "This  file could not be read.\ncannot make an empty path absolute"},
      {dir / "notes.txt", "Quorla does not convert this kind of file.\n" + (dir / "notes.txt").string()},
      {dir / "noext", "Quorla does not convert this kind of file.\n" + (dir / "noext").string()},
      {dir / "a.jpg", "This JPG file could not be read.\nnot found: " + (dir / "a.jpg").string()},
      {dir / "folder.png", "This PNG file could not be read.\nnot found: " + (dir / "folder.png").string()},
  };
  for (const auto& c : cases) {
    RecordedJob progress;
    auto job = open_image_job(c.path, JobContext{progress.sink(), std::nullopt});
    ASSERT_FALSE(job) << c.path;
    EXPECT_EQ(job.error(), c.message);
    // A refused job has still reported its start: one value, 0, and nothing after it.
    EXPECT_EQ(progress.values, std::vector<float>{0.0f});
  }

  // A relative path is taken against the current folder.
  write_text(dir / "rel.png", "x");
  // The current folder belongs to the whole process. It is put back before the assertions, because
  // a failing ASSERT returns at once and would leave later tests running in this folder.
  const auto cwd = fs::current_path();
  fs::current_path(dir);
  auto job = open_image_job("rel.png", null_job_context());
  fs::current_path(cwd);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->source, dir / "rel.png");
  // A short path is used directly, so the job reads the source itself and no link is made.
  EXPECT_EQ(job->input, job->source);
  EXPECT_FALSE(job->via_temp);
}

TEST(ImageJobOpen, AFolderThatCannotTakeTheOutputIsRefusedAndNoProbeRemains) {
  TestHome home;
  const fs::path dir = home.root() / "locked";
  fs::create_directories(dir);
  write_text(dir / "a.png", "x");
  LockedFolder lock(dir);
  if (!lock.locked()) GTEST_SKIP() << "cannot lock a folder here";
  auto job = open_image_job(dir / "a.png", null_job_context());
  ASSERT_FALSE(job);
  EXPECT_TRUE(job.error().starts_with("Quorla cannot save into this folder.\n" + dir.string() + ": ")) << job.error();
  // The one entry left is a.png; a forgotten write probe would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Two limits are tried on both sides. A folder of 220 units is enough for a link although the
// whole path is just 220 + 1 + 10 = 231. With a folder of 200 the whole path decides: 200 + 1 + 58
// = 259 stays direct, 200 + 1 + 59 = 260 is linked.
TEST(ImageJob, LongPathsAreLinkedIntoTheTempFolder) {
  TestHome home;
  struct Case {
    std::size_t folder_units;
    std::size_t name_units;  // of the file name "x...x.jpg"
    bool via_temp;
  };
  const Case cases[] = {{219, 10, false}, {220, 10, true}, {200, 58, false}, {200, 59, true}};
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = folder_of_units(home.root() / ("c" + std::to_string(n++)), c.folder_units);
    ASSERT_EQ(utf16_length(dir.native()), c.folder_units);
    // The four units taken off are the extension. It is upper case here so that the lower-case
    // extension of the link below is seen to be set by the job.
    const fs::path source = dir / (std::string(c.name_units - 4, 'x') + ".JPG");
    write_text(source, "picture");
    auto job = new_image_job(source);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->via_temp, c.via_temp) << c.folder_units << " " << c.name_units;
    if (!c.via_temp) {
      EXPECT_EQ(job->input, source);
      EXPECT_TRUE(job->scratch_files.empty());
      continue;
    }
    EXPECT_EQ(job->input, job->scratch_files.front());
    EXPECT_EQ(job->input.extension(), ".jpg");
    struct stat a {}, b {};
    ASSERT_EQ(::stat(source.c_str(), &a), 0);
    ASSERT_EQ(::stat(job->input.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "same volume: a hard link, no copy";

    // The output comes back beside the source under its final name; the link goes with the job.
    auto out = new_output_temp_path(*job, "png");
    ASSERT_TRUE(out);
    // The output is first written beside the link, so that its working path is short as well.
    EXPECT_EQ(out->parent_path(), job->input.parent_path());
    write_text(*out, "result");
    auto placed = place_image_output(*job, *out, "", "png");
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(*placed, dir / (std::string(c.name_units - 4, 'x') + ".png"));
    const fs::path link = job->input;
    drop_image_job(*job);
    EXPECT_FALSE(fs::exists(link));
    // Removing the link takes away one name of the file; the source is the other name and keeps
    // the contents.
    EXPECT_EQ(read_text(source), "picture");
    EXPECT_EQ(read_text(*placed), "result");
  }
  // Characters outside the Basic Multilingual Plane count twice.
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80" "b"), 4u);
  // Two- and three-byte UTF-8 characters are one unit each, so these five bytes give 2. Above, the
  // four-byte character counts 2 between two letters, 1 + 2 + 1 = 4.
  EXPECT_EQ(utf16_length("\xC3\xA9\xE2\x82\xAC"), 2u);
}

TEST(ImageJob, ScratchFilesGoWithTheJobAndThePlacedOutputStays) {
  TestHome home;
  const fs::path dir = home.root() / "w";
  fs::create_directories(dir);
  write_text(dir / "photo.png", "x");
  fs::path placed;
  std::vector<fs::path> scratch;
  {
    // The job lives in this inner block, so its destructor has run before the checks that follow.
    auto job = open_image_job(dir / "photo.png", null_job_context());
    ASSERT_TRUE(job) << job.error();
    auto a = new_job_temp_path(*job, "v");
    auto b = new_output_temp_path(*job, "jpg");
    auto c = new_output_temp_path(*job, "jpg");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b->parent_path(), dir);
    EXPECT_TRUE(b->filename().string().starts_with(".~quorla-"));
    for (const auto& p : {*a, *b, *c}) write_text(p, "data");
    // Copied while the job still exists; the paths are needed after it has gone.
    scratch = job->scratch_files;
    auto out = place_image_output(*job, *b, "", "jpg");
    ASSERT_TRUE(out) << out.error();
    placed = *out;
  }
  EXPECT_EQ(placed, dir / "photo.jpg");
  EXPECT_TRUE(fs::exists(placed));
  for (const auto& p : scratch) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_EQ(read_text(dir / "photo.png"), "x");
}

// The extension is matched without regard to case, and two spellings share one name: JPEG becomes
// JPG and tif becomes TIFF. A name without an extension gives an empty string.
TEST(ImageJob, DisplayNamesAndFileHelpers) {
  const std::pair<const char*, const char*> names[] = {
      {"a.JPEG", "JPG"}, {"a.jpg", "JPG"}, {"a.tif", "TIFF"}, {"a.TIFF", "TIFF"}, {"a.webp", "WEBP"}, {"a", ""}, {"a.Heic", "HEIC"}};
  for (auto [path, name] : names) EXPECT_EQ(format_display_name(path), name) << path;
  EXPECT_EQ(make_unreadable_file_message("x.png"), "This PNG file could not be read.");

  TestHome home;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(write_file_or_error(home.tmp() / "f.bin", bytes));
  auto back = read_image_file(home.tmp() / "f.bin");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bytes);
  auto missing = read_image_file(home.tmp() / "m.tif");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("This TIFF file could not be read.\n"));
  // The parent folder "no" does not exist, so the write fails. The system's own reason follows the
  // path, which is why just the start of the message is compared.
  auto unwritable = write_file_or_error(home.tmp() / "no/dir.bin", bytes);
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("Could not save the file.\n" + (home.tmp() / "no/dir.bin").string() + ": "));
}

}  // namespace
}  // namespace quorla
