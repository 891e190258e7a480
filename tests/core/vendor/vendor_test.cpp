// Finding the helper programs: the override, the search upwards from the program, and the folders
// that must never be trusted.
#include "core/vendor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/test_env.h"

namespace quorla {
namespace {

using testing::read_file;
using testing::run_in_child;
using testing::TestHome;
using testing::write_file;

// Checks how the folder of helper programs is chosen, against vendor folders built under a
// TestHome. The search is called directly with a starting folder; the full lookup runs in a copied
// probe program, where the place of the executable matters, or in a child process for each setting
// of the override variables. The folders made here hold only ffmpeg, which is enough for the
// search to accept them, and get mode 0755 whatever the umask, since the search refuses folders
// that others can write to.
void make_vendor(const fs::path& dir) {
  write_file(dir / "ffmpeg" / "ffmpeg", "");
  ::chmod(dir.c_str(), 0755);
}

// Runs a copy of the probe program placed at `program` and returns its output.
std::string probe_at(const fs::path& program, const char* sub, const char* file) {
  fs::create_directories(program.parent_path());
  fs::copy_file(VENDOR_PROBE, program, fs::copy_options::overwrite_existing);
  std::string out_file = program.string() + ".out";
  // Both override variables are taken out of the environment, so the probe has to search from its
  // own place. `sub` and `file` go in unquoted and must be plain words.
  std::string cmd = "env -u QUORLA_VENDOR -u VESKO_VENDOR '" + program.string() + "' " + sub + " " + file + " > '" +
                    out_file + "'";
  // The probe exits with 1 when it prints a message, which some callers expect, so the output
  // alone is compared.
  [[maybe_unused]] int rc = std::system(cmd.c_str());
  return read_file(out_file);
}

TEST(VendorSearch, WalksUpToTheFirstTrustedCompleteFolder) {
  TestHome home;
  fs::path apps = home.root() / "apps";
  fs::path bin = apps / "tool" / "bin";
  fs::create_directories(bin);
  make_vendor(apps / "vendor");
  EXPECT_EQ(search_vendor_dir(bin), apps / "vendor");

  fs::path nearer = apps / "tool" / "vendor";
  fs::create_directories(nearer / "ffmpeg");  // lacks the program: passed over
  // An incomplete folder doesn't end the search; it goes on to the parent.
  EXPECT_EQ(search_vendor_dir(bin), apps / "vendor");

  make_vendor(nearer);
  EXPECT_EQ(search_vendor_dir(bin), nearer);
  ::chmod(nearer.c_str(), 0775);  // others of the group could swap the programs
  EXPECT_EQ(search_vendor_dir(bin), apps / "vendor");
  ::chmod(nearer.c_str(), 0757);
  // 0775 opened the folder to its group, 0757 opens it to everyone else: either write bit alone is
  // enough to refuse it.
  EXPECT_EQ(search_vendor_dir(bin), apps / "vendor");
  ::chmod(nearer.c_str(), 0755);
  EXPECT_EQ(search_vendor_dir(bin), nearer);

  if (::getuid() != 0) GTEST_SKIP() << "changing owners needs root";
  const uid_t nobody = 65534;
  // The mode is still 0755 here, so only the owner can cause the refusal.
  ASSERT_EQ(::chown(nearer.c_str(), nobody, nobody), 0);
  EXPECT_EQ(search_vendor_dir(bin), apps / "vendor");
  // A link planted by another user is refused even when it points at a good folder.
  fs::remove_all(nearer);
  // With no other folder to fall back on, a refused link has to give no result at all.
  fs::remove_all(apps / "vendor");
  make_vendor(apps / "elsewhere");
  fs::create_directory_symlink(apps / "elsewhere", nearer);
  // lchown changes the link itself; chown would follow it and change `elsewhere`.
  ASSERT_EQ(::lchown(nearer.c_str(), nobody, nobody), 0);
  EXPECT_EQ(search_vendor_dir(bin), std::nullopt);
  ASSERT_EQ(::lchown(nearer.c_str(), 0, 0), 0);
  // The answer is the path of the link, not of the folder it points to.
  EXPECT_EQ(search_vendor_dir(bin), nearer);
}

TEST(VendorSearch, RunsFromTheProgramsOwnFolder) {
  TestHome home;
  fs::path program = home.root() / "apps" / "bin" / "probe";
  EXPECT_EQ(probe_at(program, "ffmpeg", "ffmpeg"), "Quorla's converters are missing. Reinstall Quorla.");
  make_vendor(home.root() / "apps" / "vendor");
  EXPECT_EQ(probe_at(program, "ffmpeg", "ffmpeg"), (home.root() / "apps/vendor/ffmpeg/ffmpeg").string());
  // A folder was found this time, so the message gains a second line naming the absent program.
  EXPECT_EQ(probe_at(program, "vips", "vips"), "Quorla's converters are missing. Reinstall Quorla.\nnot found: " +
                                                   (home.root() / "apps/vendor/vips/vips").string());
}

TEST(VendorOverride, UsedExactlyAsGiven) {
  TestHome home;
  fs::path ours = home.root() / "ours", former = home.root() / "former";
  make_vendor(ours);
  make_vendor(former);
  home.set("QUORLA_VENDOR", ours);
  home.set("VESKO_VENDOR", former);
  EXPECT_EQ(run_in_child([&] {
              auto ffmpeg = ffmpeg_path();
              auto ffprobe = ffprobe_path();
              return (vendor_dir() == ours && ffmpeg && *ffmpeg == ours / "ffmpeg/ffmpeg" && !ffprobe &&
                      ffprobe.error() == "Quorla's converters are missing. Reinstall Quorla.\nnot found: " +
                                             (ours / "ffmpeg/ffprobe").string())
                         ? 0
                         : 1;
            }),
            0);
  home.unset("QUORLA_VENDOR");
  // The second variable counts only once the first is unset.
  EXPECT_EQ(run_in_child([&] { return vendor_dir() == former ? 0 : 1; }), 0);
  home.set("VESKO_VENDOR", std::string("relative/vendor"));  // not resolved, not checked
  EXPECT_EQ(run_in_child([&] { return vendor_dir() == fs::path("relative/vendor") ? 0 : 1; }), 0);
}

TEST(VendorLayout, TheBuildLaysOutEveryHelper) {
  TestHome home;
  home.unset("QUORLA_VENDOR");
  home.unset("VESKO_VENDOR");
  EXPECT_EQ(run_in_child([&] {
              // Each kind of failure returns its own number, so the failed expectation tells which
              // check broke.
              if (vendor_dir() != fs::path(QUORLA_BINARY_DIR) / "vendor") return 1;
              for (auto path : {ffmpeg_path(), ffprobe_path(), vips_path(), vipsheader_path(), qpdf_path()})
                if (!path || ::access(path->c_str(), X_OK) != 0) return 2;
              for (auto path : {pdfium_path(), libraw_path()})
                if (!path || ::access(path->c_str(), R_OK) != 0) return 3;
              return 0;
            }),
            0);
}

}  // namespace
}  // namespace quorla
