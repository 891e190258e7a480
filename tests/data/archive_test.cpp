// The unpacking guard and archive messages, entry names, times, output names, format detection,
// and the RAR walk over a fake library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "data/archive_names.h"
#include "data/archive_walk.h"
#include "data/data_test_util.h"
#include "data/rar.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// TZ for one test.
class InZone {
 public:
  // TZ belongs to the whole process, so the old value is copied into old_ before setenv, which may
  // invalidate the pointer from getenv. tzset makes the C library take up the change.
  explicit InZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~InZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty means TZ was not set at all, which the destructor restores with unsetenv; a TZ set to an
  // empty string is kept apart from that.
  std::optional<std::string> old_;
};

TEST(ArchiveGuard, LimitsCancelAndReports) {
  std::vector<float> reports;
  ProgressSink sink{[&](float f) { reports.push_back(f); }, make_cancel_flag()};
  // A total of exactly 20 GiB (21474836480) passes and one byte more fails, even for a 1 TiB
  // archive. 100 MiB (104857600) passes for a 1-byte archive. Beyond that the archive's size
  // counts: 104857601 / 1000 is 104857 in whole numbers, and an archive of 104857 bytes passes
  // where 104856 fails.
  struct Case {
    std::uint64_t archive_size, total;
    bool passes;
  } cases[] = {
      {1ull << 40, 21474836480ull, true},       {1ull << 40, 21474836481ull, false},
      {1, 104857600, true},                      {102400, 104857601, false},
      {104857, 104857601, true},                 {104856, 104857601, false},
  };
  for (const auto& c : cases) {
    ArchiveGuard guard(sink, c.archive_size);
    auto s = archive_progress(guard, c.total);
    EXPECT_EQ(s.ok(), c.passes) << c.archive_size << " " << c.total;
    if (!s.ok()) {
      EXPECT_EQ(s.error(), "This archive is too big to unpack safely.");
    }
  }
  reports.clear();
  // The reported fraction is consumed over the archive size of 1000: 2 gives 0.002, 500 gives 0.5,
  // and 5000 would give 5 but is cut to 0.99.
  ArchiveGuard guard(sink, 1000);
  ASSERT_TRUE(archive_progress(guard, 0).ok());  // the first call reports even at 0
  *guard.consumed = 2;
  ASSERT_TRUE(archive_progress(guard, 10).ok());  // 0.002 above the last: not reported
  *guard.consumed = 500;
  ASSERT_TRUE(archive_progress(guard, 10).ok());
  *guard.consumed = 5000;
  ASSERT_TRUE(archive_progress(guard, 10).ok());  // capped at 0.99
  EXPECT_EQ(reports, (std::vector<float>{0.0f, 0.5f, 0.99f}));
  sink.cancel_flag->store(true);
  auto c = archive_progress(guard, 0);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "Cancelled.");
  // Three calls added 10 bytes each; the first call and the cancelled one added 0.
  EXPECT_EQ(guard.unpacked_total, 30u);
}

TEST(ArchiveMessages, KeepTheGuardTextsAndFindPasswords) {
  // The guard's two texts pass through whole, without the prefix. "password" is found in any
  // letter case and replaces the whole text, but "Passphrase" does not count and is kept behind
  // the prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"Cancelled.", "Cancelled."},
      {"This archive is too big to unpack safely.", "This archive is too big to unpack safely."},
      {"Passphrase required for this entry", "This archive could not be read.\nPassphrase required for this entry"},
      {"Wrong PASSWORD", "This archive has a password."},
      {"bad crc", "This archive could not be read.\nbad crc"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(archive_error_message(in, kArchivePrefix), out) << in;

  struct FailingWriter : ByteWriter {
    Status write(std::span<const std::uint8_t>) override { return fail("No space left on device (os error 28)"); }
  } full;
  struct OneChunk : ByteReader {
    bool done = false;
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
      if (done) return std::size_t{0};
      done = true;
      out[0] = 'x';
      return std::size_t{1};
    }
  } reader;
  std::vector<std::uint8_t> buffer(16);
  // The archive prefix is passed in, yet a failure of the writer has to come out as a saving
  // error, so a full disk is not reported as a damaged archive.
  auto r = copy_entry_data(reader, full, buffer, kArchivePrefix);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not save the file.\nNo space left on device (os error 28)");
}

TEST(EntryNames, Components) {
  using V = PathComponents::Verdict;
  // "..", a leading slash or backslash and a drive letter reject the whole name, while empty and
  // "." parts drop out. A backslash separates like a slash. Device names get an underscore even
  // before an extension or with a space after them; COM10 is no device name.
  const std::tuple<const char*, V, std::vector<std::string>> cases[] = {
      {"../x", V::rejected, {}},        {"a/../x", V::rejected, {}},     {"/x", V::rejected, {}},
      {"\\x", V::rejected, {}},         {"D:x", V::rejected, {}},        {"a//./b", V::ok, {"a", "b"}},
      {"notes. ", V::ok, {"notes"}},    {"con.txt", V::ok, {"_con.txt"}}, {"LPT1", V::ok, {"_LPT1"}},
      {"COM10", V::ok, {"COM10"}},      {"a?b", V::ok, {"a_b"}},         {"./", V::empty, {}},
      {"dir\\sub/f", V::ok, {"dir", "sub", "f"}}, {"nul .txt", V::ok, {"_nul .txt"}},
  };
  for (const auto& [name, verdict, parts] : cases) {
    auto c = entry_path_components(name);
    EXPECT_EQ(c.verdict, verdict) << name;
    EXPECT_EQ(c.components, parts) << name;
  }
  // The length is given because a literal alone would end at the NUL and test just "a".
  EXPECT_EQ(entry_path_components(std::string("a\0b", 3)).verdict, V::rejected);
}

TEST(EntryNames, GzipMemberName) {
  // The archive's own name without .gz wins when it still has an extension, as in report.txt.
  // Otherwise the stored name is used, cut to its last part, unless it is missing or unsafe; then
  // "data" remains.
  EXPECT_EQ(gzip_member_name("/d/report.txt.gz", std::string("other.bin")), "report.txt");
  EXPECT_EQ(gzip_member_name("/d/data.gz", std::string("data.csv")), "data.csv");
  EXPECT_EQ(gzip_member_name("/d/data.gz", std::string("../data.csv")), "data");
  EXPECT_EQ(gzip_member_name("/d/data.gz", std::nullopt), "data");
  EXPECT_EQ(gzip_member_name("/d/x/sub/name", std::string("a/b/c.txt")), "c.txt");
}

TEST(EntryNames, DosAndZipTimes) {
  InZone utc("UTC");
  EXPECT_EQ(dos_time_to_unix(2024, 2, 30, 0, 0, 0), std::nullopt);
  EXPECT_EQ(dos_time_to_unix(2024, 1, 1, 24, 0, 0), std::nullopt);
  EXPECT_EQ(dos_time_to_unix(2024, 2, 29, 10, 15, 30), 1709201730);
  // Unpacks the 32-bit DOS stamp: years since 1980 from bit 25 up, then month, day, hour and
  // minute, and seconds halved to fit 5 bits.
  auto parts = [](std::uint32_t t) {
    return std::vector<unsigned>{(t >> 25) + 1980, (t >> 21) & 15, (t >> 16) & 31, (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2};
  };
  // Years outside 1980 to 2107 are clamped while the other fields stay: the second input is
  // 2150-02-10 01:01:01, which becomes 2107-02-10 with the odd second lost, and the day before
  // 1970 becomes 1980-12-31.
  EXPECT_EQ(parts(zip_time_from_unix(0)), (std::vector<unsigned>{1980, 1, 1, 0, 0, 0}));
  EXPECT_EQ(parts(zip_time_from_unix(5680281600 + 86400 * 40 + 3661)), (std::vector<unsigned>{2107, 2, 10, 1, 1, 0}));
  EXPECT_EQ(parts(zip_time_from_unix(1709201730)), (std::vector<unsigned>{2024, 2, 29, 10, 15, 30}));
  EXPECT_EQ(parts(zip_time_from_unix(-86400)), (std::vector<unsigned>{1980, 12, 31, 0, 0, 0}));
  // Destroyed before utc, this puts UTC back, and utc then restores the original zone. 1729989000
  // is 00:30 UTC, which is 02:30 in summer time; the winter reading would be 3600 greater.
  InZone berlin("Europe/Berlin");
  // 2024-10-27 02:30 happens twice there: the earlier instant wins; 2024-03-31 02:30 never happens.
  EXPECT_EQ(dos_time_to_unix(2024, 10, 27, 2, 30, 0), 1729989000);
  EXPECT_EQ(dos_time_to_unix(2024, 3, 31, 2, 30, 0), std::nullopt);
}

TEST(EntryNames, ClaimsAreCaseInsensitive) {
  // EntryNameSet remembers what has been given out, so the order of the claims decides who keeps
  // the plain name. nullopt for a folder means it is already there and needs no new name.
  EntryNameSet set;
  EXPECT_EQ(claim_file_name(set, {"Readme.md"}), std::vector<std::string>{"Readme.md"});
  EXPECT_EQ(claim_file_name(set, {"README.md"}), std::vector<std::string>{"README (2).md"});
  EXPECT_EQ(claim_folder_name(set, {"docs"}), std::vector<std::string>{"docs"});
  EXPECT_EQ(claim_folder_name(set, {"docs"}), std::nullopt);
  EXPECT_EQ(claim_file_name(set, {"DOCS"}), std::vector<std::string>{"DOCS (2)"});
  EntryNameSet other;
  claim_file_name(other, {"docs"});
  EXPECT_EQ(claim_folder_name(other, {"docs"}), std::vector<std::string>{"docs (2)"});
  EXPECT_EQ(claim_folder_name(other, {"Docs"}), std::nullopt);  // the same folder, already placed
  // Two capital sigmas against a small sigma and a final sigma: they match under case folding,
  // while plain lowercasing would leave the final form different.
  EXPECT_EQ(claim_file_name(other, {"\xCE\xA3\xCE\xA3"}), std::vector<std::string>{"\xCE\xA3\xCE\xA3"});
  EXPECT_EQ(claim_file_name(other, {"\xCF\x83\xCF\x82"}), std::vector<std::string>{"\xCF\x83\xCF\x82 (2)"});
}

TEST(EntryNames, FoldersAFileTookMoveWithTheirContents) {
  using C = std::vector<std::string>;
  EntryNameSet set;
  // The file takes "dir" first, so the folder of that name moves to "dir (2)", and what is claimed
  // below "dir" or "DIR" follows to the same place.
  EXPECT_EQ(claim_file_name(set, {"dir"}), C{"dir"});
  EXPECT_EQ(claim_file_name(set, {"dir", "inside.txt"}), (C{"dir (2)", "inside.txt"}));
  EXPECT_EQ(claim_file_name(set, {"DIR", "sub", "deep.txt"}), (C{"dir (2)", "sub", "deep.txt"}));
  EXPECT_EQ(claim_folder_name(set, {"dir"}), std::nullopt);
  // A folder that came with the name the moved one was given is another folder.
  EXPECT_EQ(claim_file_name(set, {"dir (2)", "x"}), (C{"dir (2) (2)", "x"}));
  EXPECT_EQ(claim_file_name(set, {"dir"}), C{"dir (3)"});

  // An unpacked folder tells names apart by their bytes, as the file system does.
  EntryNameSet bytes(false);
  EXPECT_EQ(claim_file_name(bytes, {"a.txt"}), C{"a.txt"});
  EXPECT_EQ(claim_file_name(bytes, {"A.txt"}), C{"A.txt"});
  EXPECT_EQ(claim_file_name(bytes, {"a.txt"}), C{"a (2).txt"});
}

TEST(EntryNames, LongAndUnusableNames) {
  using V = PathComponents::Verdict;
  // These names have no part left once dots and blanks are dropped. A file still needs a name and
  // gets a made-up one; for a folder nothing has to be made.
  for (const char* unusable : {"", ".", "..", "./..", "../..", " . "}) {
    EXPECT_EQ(entry_path_components(unusable).verdict, V::empty) << unusable;
    auto file = entry_components(unusable, false);
    EXPECT_EQ(file.verdict, V::ok) << unusable;
    EXPECT_EQ(file.components, std::vector<std::string>{"unnamed"});
    EXPECT_EQ(file.fix, NameFix::made_up);
    EXPECT_EQ(entry_components(unusable, true).verdict, V::empty) << unusable;  // a folder: the root itself
  }
  // A made-up name does not replace a refusal: these stay rejected even when asked for as files.
  for (const char* unsafe : {"../x", "a/..", "a/.../b", "x/. ./../y"})
    EXPECT_EQ(entry_components(unsafe, false).verdict, V::rejected) << unsafe;

  const std::string e2 = "\xC3\xA9";
  // 148 letters of 2 bytes and ".txt" are 300 bytes. 255 less the extension leaves 251, which
  // would split a letter, so the cut falls at 250. In the last check here 251 + 4 is exactly 255
  // and nothing changes.
  std::string accents;
  for (int i = 0; i < 148; ++i) accents += e2;
  auto long_name = entry_path_components("d/" + accents + ".txt");  // 300 bytes
  ASSERT_EQ(long_name.verdict, V::ok);
  EXPECT_EQ(long_name.fix, NameFix::shortened);
  EXPECT_EQ(long_name.components[1], accents.substr(0, 250) + ".txt");
  EXPECT_EQ(entry_path_components("d/" + std::string(251, 'x') + ".txt").fix, NameFix::none);

  // Thirty folders of 200 bytes with their slashes and "deep.txt" make 6008 bytes. The path has to
  // shrink to 3072 or less with its file name kept, and the lower bound shows that it lost less
  // than one folder too many.
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += std::string(199, 's') + "/";
  auto folded = entry_path_components(deep + "deep.txt");
  ASSERT_EQ(folded.verdict, V::ok);
  EXPECT_EQ(folded.fix, NameFix::shortened);
  EXPECT_EQ(folded.components.back(), "deep.txt");
  std::size_t bytes = 0;
  for (const auto& c : folded.components) bytes += c.size() + 1;
  EXPECT_LE(bytes - 1, 3072u);
  EXPECT_GT(bytes - 1, 3072u - 200);
}

TEST(EntryNames, UniqueFilesStayUnderTheRoot) {
  TestHome home;
  const fs::path root = home.tmp() / "root";
  fs::create_directories(root);
  for (const char* want : {"a.txt", "a (2).txt", "a (3).txt"}) {
    auto f = create_unique_file(root, {"d", "a.txt"});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->second, root / "d" / want);
  }
  ASSERT_TRUE(create_unique_file(root, {"report"}));
  EXPECT_EQ(create_unique_file(root, {"report"})->second, root / "report (2)");
  // A link inside the root is never followed, neither as a folder nor as the file.
  fs::create_directory_symlink(home.tmp(), root / "l");
  EXPECT_FALSE(create_unique_file(root, {"l", "f"}));
  fs::create_symlink(home.tmp() / "target", root / "s");
  // The link's target does not exist, so a check that follows links would call the name free and
  // create the file outside the root.
  EXPECT_EQ(create_unique_file(root, {"s"})->second, root / "s (2)");
  EXPECT_FALSE(fs::exists(home.tmp() / "target"));
  EXPECT_FALSE(join_under_root(root, {}));
  // A file that cannot be made takes back the folders made for it, and only those.
  EXPECT_FALSE(create_unique_file(root, {"d", "new", std::string(300, 'n'), "f.txt"}));
  // 300 bytes is over the usual 255-byte limit for one name, so the call fails after "new" was
  // made. d was there before and stays.
  EXPECT_TRUE(fs::is_directory(root / "d"));
  EXPECT_FALSE(fs::exists(root / "d" / "new"));
}

TEST(ArchiveDetection, ByContent) {
  TestHome home;
  auto at = [&](const std::string& name, const std::string& bytes) {
    write_file(home.tmp() / name, bytes);
    return detect_archive_format(home.tmp() / name);
  };
  EXPECT_EQ(*at("backup.tar", ""), ArchiveFormat::tar);
  EXPECT_EQ(at("backup.bin", "").error(), "This archive could not be read.\nunknown format");
  // An end record by itself, 4 + 18 = 22 bytes, is a valid empty zip.
  EXPECT_EQ(*at("end.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0')), ArchiveFormat::zip);
  EXPECT_EQ(*at("zip.rar", std::string("PK\x03\x04", 4)), ArchiveFormat::zip);
  EXPECT_EQ(*at("r.zip", "Rar!\x1A\x07\x01"), ArchiveFormat::rar);
  // Names and contents disagree on purpose. x.tar.gz holds plain text and counts as gz; z.tgz
  // holds 1024 zero bytes, the two blocks that end a tar, and counts as tar_gz.
  ASSERT_EQ(sh("cd " + q(home.tmp()) + " && echo hi > f && tar cf t.zip f && gzip -c t.zip > any.bin && "
               "echo plain > p && gzip -c p > x.tar.gz && head -c 1024 /dev/zero | gzip -c > z.tgz && gzip -c p > p.gz")
                .status,
            0);
  EXPECT_EQ(*detect_archive_format(home.tmp() / "t.zip"), ArchiveFormat::tar);
  EXPECT_EQ(*detect_archive_format(home.tmp() / "any.bin"), ArchiveFormat::tar_gz);
  EXPECT_EQ(*detect_archive_format(home.tmp() / "x.tar.gz"), ArchiveFormat::gz);
  EXPECT_EQ(*detect_archive_format(home.tmp() / "z.tgz"), ArchiveFormat::tar_gz);
  EXPECT_EQ(*detect_archive_format(home.tmp() / "p.gz"), ArchiveFormat::gz);
  EXPECT_EQ(detect_archive_format(home.tmp() / "none").error().rfind("This file could not be read.\n", 0), 0u);
}

// A library stand-in: one header per entry, fixed codes, and callback messages on demand.
struct FakeRar : RarBackend {
  struct Entry {
    std::u16string name;
    unsigned flags = 0, host = 3, attr = 0100644;
    std::string data;
  };
  std::vector<Entry> entries;
  int open_result = 0, header_code_at_end = unrar::kEndArchive;
  std::optional<int> process_code;
  // Index of the next header to give out; process_file works on entries[next - 1], so read_header
  // has to come first.
  std::size_t next = 0;
  RarCallback cb = nullptr;
  std::intptr_t user = 0;
  int skips = 0;

  // Returns a handle even when open_result is an error, so the walk has to look at the code and
  // not at the pointer.
  void* open_archive(RarOpenData& d) override {
    d.open_result = static_cast<unsigned>(open_result);
    return this;
  }
  int read_header(void*, RarHeaderData& h) override {
    if (next >= entries.size()) return header_code_at_end;
    const Entry& e = entries[next++];
    std::copy(e.name.begin(), e.name.end(), h.file_name_w);
    h.flags = e.flags;
    h.host_os = e.host;
    h.file_attr = e.attr;
    h.unp_size = static_cast<unsigned>(e.data.size());
    return 0;
  }
  int process_file(void*, int op) override {
    if (process_code) return *process_code;
    if (op == unrar::kSkip) {
      ++skips;
      return 0;
    }
    const std::string& d = entries[next - 1].data;
    // The whole entry goes to the callback in one piece, so set_callback must have run before. -1
    // from it means stop, which is reported as code 21.
    if (cb(unrar::kProcessData, user, reinterpret_cast<std::intptr_t>(d.data()), static_cast<std::intptr_t>(d.size())) == -1)
      return 21;
    return 0;
  }
  void set_callback(void*, RarCallback c, std::intptr_t u) override {
    cb = c;
    user = u;
  }
  int close_archive(void*) override { return 0; }
};

struct Collector : ArchiveVisitor {
  std::vector<std::string> seen;
  bool read_data = true;
  Status visit_entry(const ArchiveEntry& e, ByteReader*) override {
    seen.push_back(e.components.back() + "/");
    return {};
  }
  Status visit_rar_entry(const ArchiveEntry& e, RarEntryData& data) override {
    VectorWriter w;
    if (read_data) {
      if (auto s = data.write_to(w); !s) return s;
    }
    seen.push_back(e.components.back() + "=" + std::string(w.data.begin(), w.data.end()));
    return {};
  }
};

TEST(RarWalk, OverAFakeLibrary) {
  ProgressSink sink = null_progress_sink();
  // Each walk gets its own guard, but all share the sink, whose cancel flag stays set once raised;
  // the cancel case therefore has to come after the other walks.
  auto walk = [&](FakeRar& fake, Collector& c, SkippedEntries& skipped) {
    ArchiveGuard guard(sink, 1000);
    return rar_walk_with(fake, "/x.rar", guard, c, skipped);
  };
  FakeRar fake;
  // The walk gives the folder and a.txt, counts the symlink (mode 0120777) and the junction (host
  // 2) as links and "../evil" as unsafe, then stops at the encrypted entry.
  fake.entries = {{u"dir", unrar::kFlagFolder, 3, 040755, ""},
                  {u"dir/a.txt", 0, 3, 0100644, "hello"},
                  {u"link", 0, 3, 0120777, "x"},
                  {u"junction", 0, 2, 0x410, ""},
                  {u"../evil", 0, 3, 0100644, "no"},
                  {u"secret", unrar::kFlagEncrypted, 3, 0100644, "s"}};
  Collector c;
  SkippedEntries skipped;
  auto r = walk(fake, c, skipped);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "This archive has a password.");
  EXPECT_EQ(c.seen, (std::vector<std::string>{"dir/", "a.txt=hello"}));
  EXPECT_EQ(skipped.links, 2u);
  EXPECT_EQ(skipped.unsafe_names, 1u);

  // A visitor that ignores an entry's data: the entry is skipped and the walk goes on.
  FakeRar quiet;
  quiet.entries = {{u"a", 0, 3, 0100644, "1"}, {u"b", 0, 3, 0100644, "2"}};
  Collector ignoring;
  ignoring.read_data = false;
  skipped = {};
  ASSERT_TRUE(walk(quiet, ignoring, skipped).ok());
  EXPECT_EQ(quiet.skips, 2);

  const std::pair<int, const char*> codes[] = {
      {13, "This archive could not be read.\nunrar code 13"},
      {15, "A part of this archive is missing."},
      {22, "This archive has a password."},
      {24, "This archive has a password."},
  };
  for (auto [code, text] : codes) {
    FakeRar at_open;
    at_open.open_result = code;
    Collector none;
    EXPECT_EQ(walk(at_open, none, skipped).error(), text) << code;
    FakeRar at_header;
    // With no entries, the first read_header call already returns this code.
    at_header.header_code_at_end = code;
    EXPECT_EQ(walk(at_header, none, skipped).error(), text) << code;
  }

  // The guard's failure, stored by the callback, wins over the library's code.
  FakeRar big;
  big.entries = {{u"zeros", 0, 3, 0100644, std::string(1000, '\0')}};
  sink.cancel_flag->store(true);
  Collector cancelled;
  // The fake answers the callback's -1 with 21, which taken by itself would read "unrar code 21".
  EXPECT_EQ(walk(big, cancelled, skipped).error(), "Cancelled.");
  EXPECT_EQ(rar_callback(unrar::kChangeVolumeW, 0, 0, 0), -1);
  // kVolumeNotify says that the next volume was found, so 1 lets the library go on. kVolumeAsk
  // means it was not, so -1 stops it and the text is left in the context. Without a context, as
  // above, the answer is -1.
  RarCallbackContext context;
  EXPECT_EQ(rar_callback(unrar::kChangeVolumeW, reinterpret_cast<std::intptr_t>(&context), 0, unrar::kVolumeNotify), 1);
  EXPECT_EQ(rar_callback(unrar::kChangeVolume, reinterpret_cast<std::intptr_t>(&context), 0, unrar::kVolumeAsk), -1);
  EXPECT_EQ(context.message, "A part of this archive is missing.");
  EXPECT_EQ(rar_callback(9, reinterpret_cast<std::intptr_t>(&context), 0, 0), 0);
}

}  // namespace
}  // namespace quorla
