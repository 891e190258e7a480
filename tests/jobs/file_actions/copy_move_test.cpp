// Copy to and Move to: free names, whole trees or nothing, moves across file systems with what
// stays behind reported, and only regular files copied.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "action_fixture.h"
#include "base/path_text.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::ActionFixture;
using testing::q;
using testing::read_file;
using testing::same_tree;
using testing::shell;

// Runs Copy to and Move to on real files and checks the resulting tree, the outcome shown to the
// user and the log. A test builds its sources and a target folder, sets the dialog's answer, then
// calls run, and the answer holds until it is replaced. Failures are provoked by a copy fault, a
// FIFO, missing items and an undeletable file. What they check is that a failed copy leaves
// nothing in the target, and that a move which cannot delete its source says so.
class CopyMove : public ActionFixture {};

TEST_F(CopyMove, CopiesTakeTheNextFreeNameAndLeaveTheSourcesAsTheyWere) {
  auto a = make_file("src/a.txt", "alpha");
  auto docs = make_dir("src/docs");
  make_file("src/docs/one.txt", "1");
  make_file("src/docs/inner/two.bin", std::string(100000, 'x'));
  auto target = make_dir("target");
  make_file("target/a.txt", "taken");
  make_dir("target/docs");
  answer_dialog_with(FolderChoice::picked(target));

  auto outcome = run("Copy to", {a, docs});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok);
  // The count is of the chosen items, not of files inside them: docs alone holds two files.
  EXPECT_EQ(outcome->message, "Copied 2 files to target");
  EXPECT_EQ(outcome->detail, target.string());
  // The number goes before the extension, a.txt becoming a (2).txt; a folder gets it at the end.
  EXPECT_EQ(read_file(target / "a (2).txt"), "alpha");
  EXPECT_TRUE(same_tree(docs, target / "docs (2)"));
  EXPECT_EQ(read_file(target / "a.txt"), "taken");
  EXPECT_EQ(read_file(a), "alpha");

  // The dialog: titled and labelled as the action, opened in the first item's folder, where the menu was.
  auto asked = questions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Copy to");
  EXPECT_EQ(asked[0].accept_label, "Copy to");
  EXPECT_EQ(asked[0].start, home_.tmp() / "src");
  auto log = records();
  // One picker record, one release and a transfer for each of the two items make at least four.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], (nlohmann::json{{"ev", "picker"}, {"title", "Copy to"}, {"owner_foreground", true}}));
  EXPECT_EQ(log[1], (nlohmann::json{{"ev", "release"}, {"id", 7}})) << "the menu is free before any file is touched";
  EXPECT_EQ(log[2], (nlohmann::json{{"ev", "transfer"}, {"op", "Copy to"}, {"in", a.string()},
                                    {"out", (target / "a (2).txt").string()}, {"ok", true}, {"left_behind", nullptr}}));

  // Again: the third names.
  outcome = run("Copy to", {a, docs});
  ASSERT_TRUE(outcome && outcome->ok);
  EXPECT_EQ(read_file(target / "a (3).txt"), "alpha");
  EXPECT_TRUE(same_tree(docs, target / "docs (3)"));

  // One item into its own folder: a second copy beside it.
  answer_dialog_with(FolderChoice::picked(home_.tmp() / "src"));
  outcome = run("Copy to", {a});
  ASSERT_TRUE(outcome);
  // With a single item the message gives the name it received instead of a count.
  EXPECT_EQ(outcome->message, "Copied a (2).txt to src");
  EXPECT_EQ(read_file(home_.tmp() / "src/a (2).txt"), "alpha");
}

TEST_F(CopyMove, TheDialogClosedOrFailingEndsBeforeAnyFile) {
  auto a = make_file("a.txt", "x");
  // The fixture's default answer is a cancelled dialog, which gives no outcome at all, unlike a
  // dialog that fails.
  EXPECT_FALSE(run("Move to", {a}));
  answer_dialog_with(FolderChoice::failed("no display"));
  auto outcome = run("Move to", {a});
  ASSERT_TRUE(outcome);
  EXPECT_EQ((std::tuple{outcome->ok, outcome->message, outcome->detail}),
            (std::tuple{false, std::string("Could not open the folder picker."), std::string("no display")}));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(records("transfer").empty());
  // Each of the two runs must free the menu, even though neither got as far as a file.
  EXPECT_EQ(records("release").size(), 2u);
}

TEST_F(CopyMove, AFailureInsideAFolderCopyLeavesNothingOfIt) {
  auto docs = make_dir("docs");
  for (const char* n : {"1.txt", "2.txt", "3.txt", "4.txt"}) make_file(std::string("docs/sub/") + n, n);
  auto target = make_dir("target");
  int files = 0;
  // The third file gets the error, so the copy fails with part of the tree already in the target.
  // Which name comes third depends on the directory order and does not matter.
  set_copy_fault([&files](const fs::path&) -> std::optional<std::string> {
    if (++files == 3) return "No space left on device (os error 28)";
    return std::nullopt;
  });
  answer_dialog_with(FolderChoice::picked(target));
  auto outcome = run("Copy to", {docs});
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->message, "Could not copy docs.");
  EXPECT_EQ(outcome->detail, "Could not copy docs.\nNo space left on device (os error 28)");
  EXPECT_TRUE(fs::is_empty(target)) << "the two copied files and the folders are gone again";
  auto transfer = records("transfer");
  ASSERT_EQ(transfer.size(), 1u);
  EXPECT_EQ(transfer[0]["ok"], false);
  EXPECT_EQ(transfer[0]["error"], outcome->detail);
}

TEST_F(CopyMove, OnlyRegularFilesAreCopiedAndLinksGiveTheirContent) {
  auto outside = make_file("outside/secret.txt", "linked content");
  auto docs = make_dir("docs");
  make_file("docs/plain.txt", "p");
  fs::create_symlink(outside, docs / "link.txt");
  ASSERT_EQ(::mkfifo((docs / "pipe").c_str(), 0600), 0);
  auto target = make_dir("target");
  answer_dialog_with(FolderChoice::picked(target));

  // The FIFO fails the item at once (a copy that opened it would wait for a writer forever).
  auto outcome = run("Copy to", {docs});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, "Could not copy docs.");
  EXPECT_EQ(outcome->detail, fmt::format("Could not copy docs.\n{} is not a regular file", (docs / "pipe").string()));
  // The target must be empty even if plain.txt was copied before the FIFO was reached.
  EXPECT_TRUE(fs::is_empty(target));

  fs::remove(docs / "pipe");
  outcome = run("Copy to", {docs});
  ASSERT_TRUE(outcome && outcome->ok) << outcome->detail;
  // Reading the content is not enough, since a copied link would read the same; the entry itself
  // must not be a link.
  EXPECT_FALSE(fs::is_symlink(target / "docs/link.txt"));
  EXPECT_EQ(read_file(target / "docs/link.txt"), "linked content");
  EXPECT_TRUE(same_tree(docs, target / "docs"));
}

TEST_F(CopyMove, MovesRenameInPlaceAndRefuseAFolderIntoItself) {
  auto a = make_file("src/a.txt", "alpha");
  auto b = make_file("src/b.txt", "beta");
  auto docs = make_dir("src/docs");
  auto inner = make_dir("src/docs/inner");
  make_file("target/b.txt", "taken");
  auto target = home_.tmp() / "target";

  // Three items, one of them a folder moved into its own subfolder: the others still move.
  answer_dialog_with(FolderChoice::picked(inner));
  // The folder that must fail stands between the two files, so b.txt arriving shows that the run
  // goes on after a failure.
  auto outcome = run("Move to", {a, docs, b});
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->message, "1 of 3 failed: Cannot move docs into itself.");
  EXPECT_EQ(outcome->detail, "Cannot move docs into itself.");
  EXPECT_EQ(read_file(inner / "a.txt"), "alpha");
  EXPECT_EQ(read_file(inner / "b.txt"), "beta");
  EXPECT_TRUE(fs::is_directory(docs));

  // A taken name gets the next one; an item already in the folder is left alone.
  answer_dialog_with(FolderChoice::picked(target));
  outcome = run("Move to", {inner / "b.txt"});
  ASSERT_TRUE(outcome && outcome->ok);
  EXPECT_EQ(outcome->message, "Moved b (2).txt to target");
  EXPECT_EQ(read_file(target / "b (2).txt"), "beta");
  // The file is already in the chosen folder. Treating its own name as taken would rename it to b
  // (3).txt, as b (2).txt exists by now.
  outcome = run("Move to", {target / "b.txt"});
  ASSERT_TRUE(outcome);
  EXPECT_EQ((std::pair{outcome->ok, outcome->message}), (std::pair{true, std::string("Moved b.txt to target")}));
  EXPECT_EQ(read_file(target / "b.txt"), "taken");
}

TEST_F(CopyMove, ItemsWithoutANameOrMissingFail) {
  auto target = make_dir("target");
  answer_dialog_with(FolderChoice::picked(target));
  // The root path has no last component, so there is no name to give the copy in the target.
  auto outcome = run("Copy to", {"/"});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, "This item has no name.");
  outcome = run("Move to", {home_.tmp() / "gone.txt"});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, "Could not move gone.txt.");
  EXPECT_NE(outcome->detail.find("No such file or directory"), std::string::npos) << outcome->detail;
}

// /dev/shm is a file system of its own on most machines; a move from there is a copy and a delete.
TEST_F(CopyMove, AMoveAcrossFileSystemsDeletesItsSourcesOrSaysWhatStayed) {
  // Differing device numbers mean that a plain rename between the two places cannot work, which is
  // the case this test needs.
  struct stat shm {}, disk {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(home_.tmp().c_str(), &disk) != 0 || shm.st_dev == disk.st_dev)
    GTEST_SKIP() << "/dev/shm is on the same device here";
  testing::TestHome other;
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char tmpl[] = "/dev/shm/quorla-move-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  fs::path src = tmpl;
  // Cleans up on every way out, including a failed assertion or a skip. The immutable flag has to
  // go first or remove_all could not delete the file, and the error_code overload keeps the
  // destructor from throwing.
  struct Remove {
    fs::path p;
    ~Remove() {
      shell("chattr -R -i " + q(p));
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remove{src};
  auto write = [](const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    testing::write_file(p, s);
  };
  write(src / "docs/one.txt", "one");
  write(src / "docs/deep/two.txt", std::string(300000, 'z'));
  write(src / "solo.txt", "solo");
  auto target = make_dir("target");
  // The checksums are listed from inside the folder, so the paths are relative and sorted. The
  // same command run in the target must print identical text, which covers names and contents;
  // this relies on the target starting out empty.
  auto sums = shell("cd " + q(src) + " && find . -type f | sort | xargs sha256sum", true).out;
  answer_dialog_with(FolderChoice::picked(target));

  auto outcome = run("Move to", {src / "docs", src / "solo.txt"});
  ASSERT_TRUE(outcome && outcome->ok) << (outcome ? outcome->detail : "");
  EXPECT_EQ(outcome->message, "Moved 2 files to target");
  EXPECT_FALSE(fs::exists(src / "docs"));
  EXPECT_FALSE(fs::exists(src / "solo.txt"));
  EXPECT_EQ(shell("cd " + q(target) + " && find . -type f | sort | xargs sha256sum", true).out, sums);

  // A source that cannot be deleted (immutable: root ignores permissions) stays, and says so.
  write(src / "kept/stuck.txt", "stuck");
  // A second file that can be deleted shows whether the clean-up carries on past the stuck one.
  write(src / "kept/free.txt", "free");
  // A skip here comes after the checks of the complete move above, so those have still run.
  if (shell("chattr +i " + q(src / "kept/stuck.txt")).status != 0) GTEST_SKIP() << "no chattr on tmpfs here";
  outcome = run("Move to", {src / "kept"});
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->message, "Moved to target, but some files were left behind.");
  // rfind with position 0 tests for a prefix: the heading, then the stuck file's path and a colon,
  // with the system's reason left open.
  EXPECT_EQ(outcome->detail.rfind(fmt::format("Left in {}:\n{}: ", (src / "kept").string(), (src / "kept/stuck.txt").string()), 0), 0u)
      << outcome->detail;
  // The colon and space set this line apart from the heading, where a line break follows the
  // colon, and from the file's line, where the path continues.
  EXPECT_NE(outcome->detail.find((src / "kept").string() + ": "), std::string::npos) << "its folder stays too";
  EXPECT_EQ(read_file(target / "kept/stuck.txt"), "stuck");
  EXPECT_EQ(read_file(target / "kept/free.txt"), "free");
  EXPECT_FALSE(fs::exists(src / "kept/free.txt"));
  auto transfer = records("transfer");
  ASSERT_FALSE(transfer.empty());
  // The log carries the same text that the user gets as detail.
  EXPECT_EQ(transfer.back()["left_behind"], outcome->detail);
}

}  // namespace
}  // namespace quorla
