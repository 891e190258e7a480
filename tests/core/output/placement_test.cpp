// Placing results: free final names that never replace anything, scratch names in the output
// folder, and the failures that leave no scratch behind.
#include "core/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/budgets.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using testing::read_file;
using testing::TestHome;
using testing::write_file;

// Returns the entry names in sorted order, because directory_iterator gives them in no fixed order
// and callers compare the whole list. An empty folder gives an empty list.
std::vector<std::string> listing_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A scratch file for `source` holding `bytes`, as a converter would leave it.
fs::path scratch_with(const fs::path& source, const std::string& ext, const std::string& bytes,
                      const JobContext& job = null_job_context()) {
  auto scratch = make_temp_output_path(source, ext, job);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in
  // functions returning void.
  EXPECT_TRUE(scratch.ok()) << scratch.error();
  write_file(*scratch, bytes);
  return *scratch;
}

// Each case runs in a fresh home, so names taken in one case cannot push up the number in the
// next. The source itself is never written: placement works from its path alone.
TEST(PlaceOutputFile, NamesTheResultAfterTheSource) {
  struct Case {
    const char* source;  // relative to the test folder
    const char* suffix;
    std::vector<std::string> taken;  // existing entries; a trailing "/" makes a folder
    const char* expected;
  };
  // The number is the first free one, counted from 2. In the third case a folder holds the plain
  // name and files hold (2) and (3), so the result is (4). The suffix goes before the number, and
  // only the last extension of the source is dropped, so archive.tar.gz keeps its .tar.
  const Case cases[] = {
      {"x/report.docx", "", {}, "x/report.pdf"},
      {"x/report.docx", "", {"x/report.pdf"}, "x/report (2).pdf"},
      {"x/report.docx", "", {"x/report.pdf/", "x/report (2).pdf", "x/report (3).pdf"}, "x/report (4).pdf"},
      {"x/report.docx", " edited", {"x/report edited.pdf"}, "x/report edited (2).pdf"},
      {"x/archive.tar.gz", "", {}, "x/archive.tar.pdf"},
      {"x/", "", {}, "x/file.pdf"},  // no file name
      {"x/caf\xE9.doc", "", {}, "x/caf\xE9.pdf"},  // a name that is not text keeps its bytes
  };
  for (const auto& c : cases) {
    TestHome home;
    fs::path top = home.root() / "t";
    fs::create_directories(top / "x");
    for (const auto& t : c.taken) {
      if (t.back() == '/') fs::create_directories(top / t);
      else write_file(top / t, "theirs");
    }
    fs::path source = top / c.source;
    fs::path scratch = scratch_with(source, "pdf", "ours");
    // The scratch has to sit in the folder of the result, so that a plain rename within one file
    // system can put it in place. For the source "x/" that folder is x itself.
    EXPECT_EQ(scratch.parent_path(), top / "x") << c.source;
    auto placed = place_output_file(scratch, source, c.suffix, "pdf", null_job_context());
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(*placed, top / c.expected) << c.source;
    EXPECT_EQ(read_file(*placed), "ours");
    EXPECT_FALSE(fs::exists(scratch));
    // Only files hold content that could be overwritten, so the entries that were made as folders
    // are skipped here.
    for (const auto& t : c.taken) {
      if (t.back() != '/') {
        EXPECT_EQ(read_file(top / t), "theirs") << t;
      }
    }
  }
}

// Eight workers race for the same name. Looking for a free name and then moving to it in two
// separate steps would let two workers pick the same one, so the contents are compared as well as
// the names.
TEST(PlaceOutputFile, ParallelWorkersNeverOverwriteEachOther) {
  TestHome home;
  fs::path dir = home.root() / "docs";
  fs::create_directories(dir / "report.pdf");  // a folder of that name counts as taken
  const fs::path source = dir / "report.docx";
  constexpr int kThreads = 8;
  std::vector<fs::path> scratch(kThreads);
  for (int i = 0; i < kThreads; ++i) scratch[i] = scratch_with(source, "pdf", "worker " + std::to_string(i));
  // Every slot starts as a failure, so a worker that stored nothing would show up as "not run".
  // Each thread writes only its own element, and the vector never grows while they run, so no lock
  // is needed.
  std::vector<Result<fs::path>> placed(kThreads, fail("not run"));
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i)
    workers.emplace_back([&, i] { placed[i] = place_output_file(scratch[i], source, "", "pdf", null_job_context()); });
  // All workers must be joined before the results are read below.
  for (auto& w : workers) w.join();

  std::set<fs::path> names;
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(placed[i].ok()) << placed[i].error();
    EXPECT_EQ(read_file(*placed[i]), "worker " + std::to_string(i));
    names.insert(*placed[i]);
  }
  // The folder report.pdf uses up the plain name, so eight workers must end up with exactly (2) to
  // (9), without a gap or a repeat. Which worker gets which number is left open.
  std::set<fs::path> expected;
  for (int n = 2; n <= kThreads + 1; ++n) expected.insert(dir / ("report (" + std::to_string(n) + ").pdf"));
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(fs::is_directory(dir / "report.pdf"));
  // Eight results and the one folder make nine entries. A scratch left behind would make it ten.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), kThreads + 1);
}

TEST(PlaceOutputFile, FailuresRemoveTheScratch) {
  TestHome home;
  fs::path source = home.root() / "a.png";
  fs::path empty = scratch_with(source, "jpg", "");
  auto r = place_output_file(empty, source, "", "jpg", null_job_context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The converter produced an empty file.");
  EXPECT_FALSE(fs::exists(empty));

  // This scratch was never created. The message has a plain headline first and the system's reason
  // on the second line.
  r = place_output_file(home.root() / ".~quorla-1-1.jpg", source, "", "jpg", null_job_context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The converter produced no file.\nNo such file or directory (os error 2)");

  // Neither path names a file inside a folder: the root is its own parent, and the empty path has
  // none. Both functions must give the same message.
  for (const char* rootless : {"/", ""}) {
    EXPECT_EQ(output_folder_for(rootless, null_job_context()).error(), "The file has no folder.");
    EXPECT_EQ(make_temp_output_path(rootless, "jpg", null_job_context()).error(), "The file has no folder.");
  }
  EXPECT_FALSE(fs::exists(home.root() / "a.jpg"));
}

TEST(PlaceOutputFile, ScratchFromAnotherVolumeIsNotCopied) {
  TestHome home;
  struct stat a {}, b {};
  // The test needs two different devices, as only a rename between them fails with error 18. If
  // either path cannot be read, or both are on one device, there is nothing to test.
  if (::stat("/dev/shm", &a) != 0 || ::stat(home.root().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system here";
  // The process id keeps test processes running at the same time from sharing this file, which
  // lies outside the test home.
  fs::path scratch = fs::path("/dev/shm") / ("quorla-test-" + std::to_string(::getpid()) + ".jpg");
  write_file(scratch, "bytes");
  fs::path source = home.root() / "a.png";
  auto r = place_output_file(scratch, source, "", "jpg", null_job_context());
  ASSERT_FALSE(r.ok());
  // The message names the final path the move was aiming at, a.jpg, and not just the folder.
  EXPECT_EQ(r.error(), "Could not save the file.\nmove " + scratch.string() + " -> " + (home.root() / "a.jpg").string() +
                           ": Invalid cross-device link (os error 18)");
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_FALSE(fs::exists(home.root() / "a.jpg"));
}

TEST(PlaceOutputFile, JobOutputFolderHoldsScratchAndResult) {
  TestHome home;
  fs::path chosen = home.root() / "chosen";
  fs::create_directories(chosen);
  // The folder x is never created, so that the last check of this test can tell whether anything
  // was put beside the source.
  fs::path source = home.root() / "x" / "a.png";
  const JobContext job = job_context_with_folder(null_progress_sink(), chosen);
  // Placed from a worker thread the converter started: the folder travels with the context.
  fs::path scratch, scratch2;
  Result<fs::path> placed = fail("not run"), named = fail("not run");
  // The results are kept in variables outside the thread and checked after the join, which also
  // makes the captures by reference valid for as long as the thread runs.
  std::thread([&] {
    scratch = scratch_with(source, "webp", "data", job);
    placed = place_output_file(scratch, source, "", "webp", job);
    // The caller's folder loses to the job's folder too.
    scratch2 = scratch_with(source, "zip", "data", job);
    named = place_output_file_in_folder(scratch2, home.root() / "x", "v1.2.final", "", "zip", job);
  }).join();
  EXPECT_EQ(scratch.parent_path(), chosen);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(*placed, chosen / "a.webp");
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(*named, chosen / "v1.2.final.zip");  // the caller's stem keeps its dots
  EXPECT_FALSE(fs::exists(home.root() / "x"));
}

TEST(PlaceOutputFolder, MovesNonEmptyFoldersUnderFreeNames) {
  TestHome home;
  fs::path source = home.root() / "deck.pptx";
  std::vector<fs::path> placed;
  // Both rounds ask for the same base name and suffix. The first takes "deck slides", so the
  // second has to move on to "deck slides (2)".
  for (int i = 0; i < 2; ++i) {
    auto scratch = make_temp_output_folder(source, null_job_context());
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    EXPECT_TRUE(fs::is_directory(*scratch));
    write_file(*scratch / "slide1.png", "png");
    auto r = place_output_folder(*scratch, source, "deck", " slides", null_job_context());
    ASSERT_TRUE(r.ok()) << r.error();
    placed.push_back(*r);
  }
  EXPECT_EQ(placed, (std::vector<fs::path>{home.root() / "deck slides", home.root() / "deck slides (2)"}));
  EXPECT_EQ(read_file(placed[1] / "slide1.png"), "png");

  // A scratch folder with nothing in it counts as a failed conversion: it is refused and removed,
  // as an empty scratch file is.
  auto empty = make_temp_output_folder(source, null_job_context());
  ASSERT_TRUE(empty.ok());
  auto r = place_output_folder(*empty, source, "deck", " slides", null_job_context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Nothing was produced.");
  EXPECT_FALSE(fs::exists(*empty));
}

TEST(FreeNameInFolder, NumbersBeforeTheExtension) {
  TestHome home;
  fs::path dir = home.root();
  EXPECT_EQ(free_name_in_folder(dir, "notes"), dir / "notes");
  write_file(dir / "notes", "");
  // Without an extension the number simply goes at the end.
  EXPECT_EQ(free_name_in_folder(dir, "notes"), dir / "notes (2)");
  write_file(dir / "a.tar.gz", "");
  EXPECT_EQ(free_name_in_folder(dir, "a.tar.gz"), dir / "a.tar (2).gz");
  fs::path full = dir / "full";
  fs::create_directories(full);
  write_file(full / "x.txt", "");
  // Takes every number from 2 to 9999 besides the plain name. The search then gives up and returns
  // the plain name, which is taken, so a caller must not treat the returned name as proof that it
  // is free.
  for (int n = 2; n <= 9999; ++n) write_file(full / ("x (" + std::to_string(n) + ").txt"), "");
  EXPECT_EQ(free_name_in_folder(full, "x.txt"), full / "x.txt");
}

TEST(NumberedFileName, CutsTheStemBetweenCharactersToTheNameLimit) {
  const std::string e2 = "\xC3\xA9";  // two bytes
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string stem, suffix;
    std::uint64_t n;
    std::string ext, expected;
  };
  // The limit is 255 bytes, and only the stem gives way. For " compressed" (11 bytes) and ".jpg"
  // (4) the stem keeps 240 bytes, which is 120 two-byte characters. For " trimmed (12).mp3" (17)
  // it may use 238, but three-byte characters fill only 237, so 79 remain. Number 1 is not written
  // out. In the last case name and extension are cut as one text to 251 bytes, leaving 4 for "
  // (2)".
  const Case cases[] = {
      {"report", " edited", 3, ".pdf", "report edited (3).pdf"},
      {std::string(246, 'a'), " compressed", 1, ".jpg", std::string(240, 'a') + " compressed.jpg"},
      {std::string(254, 'a'), "", 2, ".pdf", std::string(247, 'a') + " (2).pdf"},
      {std::string(254, 'a'), "", 1, "", std::string(254, 'a')},
      {times(e2, 127), " compressed", 1, ".jpg", times(e2, 120) + " compressed.jpg"},
      {times(e2, 127), "", 1, ".txt", times(e2, 125) + ".txt"},  // 251 bytes fit; the cut keeps é whole
      {times("\xE2\x82\xAC", 84), " trimmed", 12, ".mp3", times("\xE2\x82\xAC", 79) + " trimmed (12).mp3"},
      // An extension that leaves the stem no room is no extension: only the number stays whole.
      {"x", "", 2, "." + std::string(260, 'e'), "x." + std::string(249, 'e') + " (2)"},
  };
  for (const auto& c : cases) {
    const std::string name = numbered_file_name(c.stem, c.suffix, c.n, c.ext);
    EXPECT_EQ(name, c.expected) << c.stem.size() << c.suffix << c.n;
    EXPECT_LE(name.size(), 255u);
  }
}

TEST(PlaceOutputFile, LongStemsFitTheNameLimit) {
  TestHome home;
  const fs::path dir = home.root();
  const std::string ascii(254, 's');
  std::string multi;
  while (multi.size() < 254) multi += "\xE6\x97\xA5";  // 3-byte characters: 255 bytes, cut at 253
  // The loop ends at 255 bytes, so 252 drops exactly one whole character and leaves 84.
  multi.resize(252);
  for (const std::string& stem : {ascii, multi, std::string(246, 'm')}) {
    // The final dot alone is the extension, so the stem is everything before it. That allows the
    // longest possible stem in a name the file system still accepts.
    const fs::path source = dir / (stem + ".");  // a stem of up to 254 bytes in a 255-byte name
    write_file(source, "source");
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
      auto placed = place_output_file(scratch_with(source, "jpeg", "ours"), source, " compressed", "jpeg",
                                      null_job_context());
      ASSERT_TRUE(placed.ok()) << placed.error();
      EXPECT_EQ(read_file(*placed), "ours");
      names.push_back(placed->filename().string());
    }
    EXPECT_EQ(names[0], numbered_file_name(stem, " compressed", 1, ".jpeg"));
    EXPECT_EQ(names[1], numbered_file_name(stem, " compressed", 2, ".jpeg"));
    // The ending " compressed (2).jpeg" takes 20 bytes and leaves 235. One-byte characters fill
    // them all, while three-byte ones stop at 234, giving a name of 254 bytes.
    EXPECT_GE(names[1].size(), 253u);  // cut between two characters of up to three bytes
    EXPECT_LE(names[1].size(), 255u);
    EXPECT_TRUE(names[1].ends_with(" compressed (2).jpeg"));
    // A copy of the first result takes its own number, cut the same way.
    const std::string copy = free_name_in_folder(dir, names[0]).filename().string();
    // Taking off the 5 bytes of ".jpeg" leaves a stem that already includes " compressed". With
    // 254 s characters that stem is 250 bytes, but only 246 fit beside " (2).jpeg", so this time
    // the cut goes into the word and the copy ends in " compre (2).jpeg".
    EXPECT_EQ(copy, numbered_file_name(names[0].substr(0, names[0].size() - 5), "", 2, ".jpeg"));
    EXPECT_LE(copy.size(), 255u);
  }
  // A folder result with a long base name.
  auto scratch = make_temp_output_folder(dir / "x.pptx", null_job_context());
  ASSERT_TRUE(scratch.ok());
  write_file(*scratch / "slide1.png", "png");
  auto folder = place_output_folder(*scratch, dir / "x.pptx", ascii, " slides", null_job_context());
  ASSERT_TRUE(folder.ok()) << folder.error();
  // A folder has no extension, so " slides" with its 7 bytes leaves 248 for the base name.
  EXPECT_EQ(folder->filename(), std::string(248, 's') + " slides");
}

TEST(PlaceOutputFile, AFullFolderIsSaidPlainly) {
  TestHome home;
  const fs::path dir = home.root() / "out";
  fs::create_directories(dir);
  const fs::path source = dir / "a.wav";
  const std::string full = "There is not enough free space in " + dir.string() +
                           ".\nNo space left on device (os error 28)";
  std::uint64_t free = 0;
  // The lambda refers to the local variable, so changing `free` later changes the reported space
  // without setting the hook again.
  set_free_bytes_for_tests([&](const fs::path&) -> Result<std::uint64_t> { return free; });
  // The scratch is empty and no space is left, so the full folder is named as the cause and not
  // the converter.
  auto r = place_output_file(scratch_with(source, "mp3", ""), source, "", "mp3", null_job_context());
  EXPECT_EQ(r.error(), full);
  auto folder = make_temp_output_folder(source, null_job_context());
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(place_output_folder(*folder, source, "a", "", null_job_context()).error(), full);
  // With room left, an empty result is the converter's fault.
  free = 10 * kMiB;
  r = place_output_file(scratch_with(source, "mp3", ""), source, "", "mp3", null_job_context());
  EXPECT_EQ(r.error(), "The converter produced an empty file.");
  // The hook holds a reference to `free` and must be gone before that variable is.
  set_free_bytes_for_tests(nullptr);
  // The source was never written, so an empty listing shows that all three failures removed their
  // scratch.
  EXPECT_EQ(listing_of(dir), std::vector<std::string>{});

  // A write that failed for want of room names the folder, whatever the folder has left now.
  const std::pair<std::string, std::string> messages[] = {
      {"Could not save the file.\nNo space left on device (os error 28)", full},
      {"Could not make the JPG file.\nx.jpg: write error\nunix error: No space left on device", full},
      {"This file could not be read.\nmoov atom not found", "This file could not be read.\nmoov atom not found"},
      {full, full},
  };
  // The system's phrase is recognised on any line, with or without its error number, and the whole
  // message is then replaced. Other messages pass unchanged, and so does one that already names
  // the folder, so explaining twice does no harm.
  for (const auto& [in, out] : messages) EXPECT_EQ(explain_full_folder(in, dir), out);
}

TEST(TempPaths, PrivateTempFolderAndRegister) {
  TestHome home;
  auto temp = make_temp_path("wav");
  ASSERT_TRUE(temp.ok()) << temp.error();
  // The user id in the folder name gives each user a separate temp folder under the same parent.
  EXPECT_EQ(temp->parent_path(), home.tmp() / ("Quorla-" + std::to_string(::getuid())));
  auto scratch = make_temp_output_path(home.root() / "song.flac", "mp3", null_job_context());
  ASSERT_TRUE(scratch.ok());
  // rfind with position 0 matches only at the very start, so this checks the prefix. What follows
  // the process id is left open.
  EXPECT_EQ(scratch->filename().string().rfind(".~quorla-" + std::to_string(::getpid()) + "-", 0), 0u);
  // Only scratch names beside results are listed, never temp files.
  EXPECT_EQ(read_file(home.state() / "temps.txt"), scratch->string() + "\n");

  // Another user's folder (here: a link) in place of the temp folder is refused.
  fs::remove_all(temp->parent_path());
  // The real folder had to be removed first, because a link cannot be created over an existing
  // entry.
  fs::create_directories(home.root() / "elsewhere");
  fs::create_directory_symlink(home.root() / "elsewhere", temp->parent_path());
  auto refused = make_temp_path("wav");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(message_headline(refused.error()), "Quorla cannot use its temp folder.");
  // The position found must equal the length of the headline, which means the path opens the
  // second line. The reason after the colon is not checked.
  EXPECT_EQ(refused.error().find("\n" + temp->parent_path().string() + ": "), std::string("Quorla cannot use its temp folder.").size());

  // Without a home there is no register, and scratch names still work.
  home.unset("HOME");
  // By the XDG convention the state folder comes from this variable or else from HOME, so both
  // have to be unset.
  home.unset("XDG_STATE_HOME");
  EXPECT_EQ(temps_register_path(), std::nullopt);
  // The link still stands where the temp folder was, so this also shows that scratch names beside
  // results do not depend on that folder.
  EXPECT_TRUE(make_temp_output_path(home.root() / "song.flac", "mp3", null_job_context()).ok());
}

}  // namespace
}  // namespace quorla
