// "tool_apply" and "tool_import": the limits on what a page sends, the job it becomes, and the
// pictures kept in the window's cache folder.
#include "tool_fixture.h"

#include "../../jobs/job_fixture.h"
#include "app/tools/base64_picture.h"
#include "jobs/save_to.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::ToolWindowTest;

// Nested lists `levels` deep around a value.
json nested(int levels, json inner) {
  // Each pass puts one more list around the value: nested(2, 1) gives [[1]], and nested(0, x)
  // gives x itself.
  for (int i = 0; i < levels; ++i) inner = json::array({inner});
  return inner;
}

// A result without a value means the shape is accepted. A list within a list is held to the limit
// of the key it stands under, so 501 inner items pass under "pages" and fail under "boxes". The
// object itself counts as the first level: nested(15, 1) makes 16 and passes, nested(16, 1) makes
// 17 and does not.
TEST(CheckParamsShape, Limits) {
  struct Case {
    const char* what;
    json value;
    std::optional<std::string> want;
  } cases[] = {
      {"500 items", json{{"boxes", json(std::vector<int>(500, 1))}}, std::nullopt},
      {"501 items", json{{"times", json(std::vector<int>(501, 1))}}, "Too many items to save.\ntimes: 501 (at most 500)"},
      {"20000 pages", json{{"pages", json(std::vector<int>(20000, 1))}}, std::nullopt},
      {"20001 pages", json{{"pages", json(std::vector<int>(20001, 1))}}, "Too many items to save.\npages: 20001 (at most 20000)"},
      {"list in list under the outer key", json{{"pages", json::array({json(std::vector<int>(501, 1))})}}, std::nullopt},
      {"list in list, other key", json{{"boxes", json::array({json(std::vector<int>(501, 1))})}},
       "Too many items to save.\nboxes: 501 (at most 500)"},
      {"16 levels", json{{"a", nested(15, 1)}}, std::nullopt},
      {"17 levels", json{{"a", nested(16, 1)}}, "The settings were not understood.\nnested too deep"},
      {"17 levels, empty", json{{"a", nested(16, json::array())}}, "The settings were not understood.\nnested too deep"},
      {"not finite", json{{"w", std::numeric_limits<double>::infinity()}},
       "The settings were not understood.\nw is not a finite number"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_params_shape(c.value, "", 0), c.want) << c.what;
}

// Runs saves through the real job path with fake converters. Progress and results go back to the
// tool windows, and each converter call is recorded, so a test can see what a page's settings
// became by the time they reach a converter.
struct ApplyTest : ToolWindowTest {
  ApplyTest() {
    JobOutlets outlets = default_job_outlets();
    outlets.report_tool_progress = report_tool_progress;
    outlets.finish_tool_apply = finish_tool_apply;
    set_job_outlets(outlets);
    // The call is recorded before the wait, so a test can see a job that is still held. The wait
    // gives up mu while it sleeps; otherwise release() and job_calls() would block.
    set_family_entries(testing::fake_families([this](const testing::FamilyCall& call, const ProgressSink& job) {
      std::unique_lock lock(mu);
      calls.push_back(call);
      released.wait(lock, [this] { return !held; });
      // The cast is unchecked: it relies on jobs handing their converter a JobContext as the
      // progress sink.
      static_cast<const JobContext&>(job).add_note(note);
      // The result has this name whatever the inputs are, which is where "Saved out.png" in the
      // note test comes from.
      return ConverterResult(files / "out.png");
    }));
  }
  // Releasing comes first, since a held job would otherwise go on waiting on a condition variable
  // that is about to be destroyed. The fake entries point to this fixture as well, so they are
  // replaced before it goes.
  ~ApplyTest() override {
    release();
    set_family_entries(real_family_entries());
    set_save_folder_picker(nullptr);
    set_job_outlets(default_job_outlets());
  }
  // Returns a copy, so a test can look at it while jobs go on adding calls.
  std::vector<testing::FamilyCall> job_calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  // While held, a job stays in its converter, so its window is still saving.
  void hold() {
    // Call this before applying; a job that has already passed its wait is no longer stopped.
    std::lock_guard lock(mu);
    held = true;
  }
  void release() {
    {
      std::lock_guard lock(mu);
      held = false;
    }
    released.notify_all();
  }
  // Guards held and calls, which the test and the jobs' threads share.
  std::mutex mu;
  std::condition_variable released;
  bool held = false;
  std::string note;  // what each job says beside its result
  std::vector<testing::FamilyCall> calls;
};

// Each refusal is told twice: the page gets the first line only, the log gets the second line with
// the detail too. A refusal must also leave the session free to save, or the next case would be
// answered with "Already saving."
TEST_F(ApplyTest, RefusalsAnswerTheFirstLineAndLogTheWhole) {
  std::string label = open("Merge", "pdf-merge", FileKind::pdf, {make_file("a.pdf"), make_file("b.pdf")});
  // One byte over 1 MiB (1,048,576), the longest scene that is accepted.
  std::string big_scene(1'048'577, 's');
  // The size limit applies to the settings written out as JSON text: exactly 2 MiB (2,097,152
  // bytes) passes, and the value named over is one byte longer.
  json exactly = {{"x", std::string(2'097'152 - 8, 'p')}};  // {"x":"..."} is 8 bytes around the text
  ASSERT_EQ(exactly.dump().size(), 2'097'152u);
  json over = {{"x", std::string(2'097'152 - 7, 'p')}};
  // The window has two inputs, so an order must be [0, 1] or [1, 0]. A repeated, missing, extra or
  // negative index is refused, and so is 1.0, which JSON stores as a fraction although it equals
  // 1. Passwords need one entry per input, with null for an input that has none and at most 1024
  // bytes of text.
  struct Case {
    json params;
    std::string answer, logged;
  } cases[] = {
      {json::array(), "The settings were not understood.", "The settings were not understood.\nparams is not an object"},
      {"text", "The settings were not understood.", "The settings were not understood.\nparams is not an object"},
      {over, "The settings are too big.", "The settings are too big.\nparams 2097153 bytes"},
      {{{"scene", 5}}, "The settings were not understood.", "The settings were not understood.\nscene is not a string"},
      {{{"scene", big_scene}}, "The picture is too complex to save.", "The picture is too complex to save.\nscene 1048577 bytes"},
      {{{"order", {0, 0}}}, "The settings were not understood.", "The settings were not understood.\norder is not a list of every input once"},
      {{{"order", {0}}}, "The settings were not understood.", "The settings were not understood.\norder is not a list of every input once"},
      {{{"order", {0, 1, 2}}}, "The settings were not understood.", "The settings were not understood.\norder is not a list of every input once"},
      {{{"order", {-1, 0}}}, "The settings were not understood.", "The settings were not understood.\norder is not a list of every input once"},
      {{{"order", {0.5, 1}}}, "The settings were not understood.", "The settings were not understood.\norder is not a list of every input once"},
      {{{"order", {1.0, 0}}}, "The settings were not understood.", "The settings were not understood.\norder is not a list of every input once"},
      {{{"passwords", {nullptr}}}, "The settings were not understood.", "The settings were not understood.\npasswords is not one string or null per input"},
      {{{"passwords", {nullptr, 5}}}, "The settings were not understood.", "The settings were not understood.\npasswords is not one string or null per input"},
      {{{"passwords", {nullptr, std::string(1025, 'k')}}}, "The settings were not understood.", "The settings were not understood.\npasswords is not one string or null per input"},
  };
  for (const auto& c : cases) {
    // Counted before each case, so that one refusal writing two records, or none, is noticed.
    auto before = desktop.logs("editor_apply").size();
    auto answer = apply_tool_settings(label, c.params);
    ASSERT_FALSE(answer) << c.logged;
    EXPECT_EQ(answer.error(), c.answer) << c.logged;
    ASSERT_EQ(desktop.logs("editor_apply").size(), before + 1) << c.logged;
    EXPECT_EQ(desktop.logs("editor_apply").back()["error"], c.logged);
  }
  EXPECT_FALSE(session(label).saving);
  EXPECT_TRUE(job_calls().empty());
  // At the limits: passes (and the session is then saving).
  auto before = desktop.logs("editor_apply").size();
  ASSERT_TRUE(apply_tool_settings(label, exactly));
  // The call returns once the job is started; the record with "ok" follows when the job has ended,
  // so it has to be waited for.
  ASSERT_TRUE(testing::eventually([&] { return desktop.logs("editor_apply").size() == before + 1; }));
  EXPECT_EQ(desktop.logs("editor_apply").back()["ok"], true);
}

// The page sends passwords in drop order, so reordering the inputs has to move the passwords
// along. With order [1, 0] the inputs [a, b] become [b, a] and the passwords ["for-a", null]
// become [null, "for-a"], which keeps the password with a.
TEST_F(ApplyTest, TheJobGetsTheChosenOrderAndOneSaveAtATime) {
  fs::path a = make_file("a.pdf"), b = make_file("b.pdf");
  std::string label = open("Merge", "pdf-merge", FileKind::pdf, {a, b});
  json params = {{"order", {1, 0}}, {"passwords", {"for-a", nullptr}}, {"scene", std::string(1'048'576, 's')}, {"same_width", true}};
  // Holding has to come before the first save, or that job could end before the second one is
  // tried and nothing would be refused.
  hold();
  auto answer = apply_tool_settings(label, params);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json({{"started", true}}));
  EXPECT_EQ(apply_tool_settings(label, json::object()).error(), "Already saving.");
  release();
  ASSERT_TRUE(testing::eventually([&] { return !desktop.logs("editor_apply").empty(); }));
  auto calls = job_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].inputs, (std::vector<fs::path>{b, a}));
  EXPECT_EQ(calls[0].settings["passwords"], json({nullptr, "for-a"}));
  // The order is used up in arranging the inputs; left in the settings, it could be applied a
  // second time.
  EXPECT_FALSE(calls[0].settings.contains("order"));
  EXPECT_EQ(calls[0].settings["scene"].get<std::string>().size(), 1'048'576u);
  EXPECT_EQ(calls[0].cache_folder, session(label).cache_dir);
  EXPECT_EQ(desktop.logs("editor_apply")[0]["ok"], true);
  // Read as soon as the record is seen, so saving has to be cleared before the record is written.
  EXPECT_FALSE(session(label).saving);
  // Without "order": drop order.
  ASSERT_TRUE(apply_tool_settings(label, {{"passwords", {"for-a", nullptr}}}));
  ASSERT_TRUE(testing::eventually([&] { return job_calls().size() == 2; }));
  EXPECT_EQ(job_calls()[1].inputs, (std::vector<fs::path>{a, b}));
  EXPECT_EQ(job_calls()[1].settings["passwords"], json({"for-a", nullptr}));
  // No window has this label, which is answered like one that has been closed.
  EXPECT_EQ(apply_tool_settings("tool-42", json::object()).error(), kEditorClosed);
}

TEST_F(ApplyTest, AskingWhereToSaveComesFirstExceptForAnEraseOfACutOut) {
  json s = settings_to_json(current_settings());
  s["ask_save_location"] = true;
  ASSERT_TRUE(apply_new_settings(s));
  // Atomic because the picker may be called on another thread than the test's.
  std::atomic<int> asked{0};
  // Cancels every time, so a job that asks never reaches its converter, while one that does not
  // ask does.
  set_save_folder_picker([&](std::uint64_t, const std::optional<fs::path>&, const std::optional<std::string>&) {
    ++asked;
    return FolderChoice::cancelled();
  });
  // Both parts matter: the erase tool, and a file name that marks the picture as a cut-out. This
  // save goes straight to the converter.
  std::string cut = open("Erase", "photo-erase", FileKind::image, {make_file("photo (no background).png")});
  ASSERT_TRUE(apply_tool_settings(cut, json::object()));
  ASSERT_TRUE(testing::eventually([&] { return job_calls().size() == 1; }));
  EXPECT_EQ(asked, 0);
  std::string crop = open("Crop", "photo-crop", FileKind::image, {make_file("photo.png")});
  ASSERT_TRUE(apply_tool_settings(crop, json::object()));
  // A cancelled save makes no converter call to wait for, but its window is still told that the
  // save is over.
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& e : desktop.emitted())
      if (e.label == crop && e.event == "tool:done") return true;
    return false;
  }));
  EXPECT_EQ(asked, 1);
  // Still the one call of the erase; the cancelled crop added none.
  EXPECT_EQ(job_calls().size(), 1u);
  for (const auto& e : desktop.emitted()) {
    if (e.label == crop) {
      // Cancelling is the user's own choice, so the window is told calmly and not as a failure.
      EXPECT_EQ(e.payload["calm"], true);
    }
  }
  EXPECT_FALSE(session(crop).saving);
}

// A window's save says what the same job says in the menu: the result's note follows "Saved".
TEST_F(ApplyTest, TheNoteOfASavedResultReachesItsWindow) {
  // Set before the save starts, because the fake converter reads it when the job reaches it.
  note = "Its 65 channels were mixed down to 8.";
  std::string label = open("Compress", "compress", FileKind::audio, {make_file("wide.wav")});
  ASSERT_TRUE(apply_tool_settings(label, json::object()));
  json done;
  ASSERT_TRUE(testing::eventually([&] {
    // Stays null until the event has arrived, which is what ends the wait.
    for (const auto& e : desktop.emitted())
      if (e.label == label && e.event == "tool:done") done = e.payload;
    return !done.is_null();
  }));
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["message"], "Saved out.png. Its 65 channels were mixed down to 8.");
}

// An encoder of the test's own, so the decoder is not checked against itself. Three bytes become
// four characters of 6 bits each, and a rest of one or two bytes is filled up with "=": "a" gives
// "YQ==" and "ab" gives "YWI=".
std::string b64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around to a huge number for texts shorter
  // than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Where char is signed, a byte such as 0x89 would turn negative and its sign bits would spoil
    // the other two bytes; the casts prevent that.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += abc[(v >> k) & 63];
  }
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += abc[v >> 6 & 63];
    out += '=';
  }
  return out;
}

// The eight bytes that open every PNG file; what follows need not be a real picture, since these
// tests only store it and tell its kind.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
const std::string kJpeg = "\xff\xd8\xff\xe0 jpeg";

TEST(ImportBase64, DecodingRules) {
  std::string png = b64(kPng);
  std::string crlf;
  // A line break after every four characters, as in wrapped base64; the decoder has to pass over
  // them.
  for (std::size_t i = 0; i < png.size(); i += 4) crlf += png.substr(i, 4) + "\r\n";
  std::string unpadded = b64("ab");
  // "YWI=" without its "=": missing padding is accepted, while too much of it or more data after
  // it is not.
  unpadded.pop_back();
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {png, kPng},
      {crlf, kPng},
      {unpadded, "ab"},
      {b64("a"), "a"},            // "=="
      {"YQ===", std::nullopt},    // three "="
      {"YQ==YQ==", std::nullopt}, // base64 after "="
      {"YQ== ", "a"},
      {"Y!Q=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_import_base64(c.text), c.want) << c.text;
  // The head of a data address is dropped only when it says base64. Otherwise the text stays as it
  // is, and its ":" then makes the decoding fail.
  EXPECT_EQ(import_base64_text("data:image/png;base64,QUJD"), "QUJD");
  EXPECT_EQ(import_base64_text("data:image/png,QUJD"), "data:image/png,QUJD");
  // 30 MiB decoded passes, one byte more does not; the text limit is checked before decoding.
  std::string edge(kMaxImportBytes / 3 * 4, 'A');
  // 30 MiB divides evenly by 3, so this text of 41,943,040 characters needs no padding and decodes
  // to exactly the limit.
  EXPECT_EQ(decode_import_base64(edge)->size(), kMaxImportBytes);
  EXPECT_FALSE(decode_import_base64(edge + "AAA="));
  // One character over the text limit is refused for its length alone, whatever it would decode
  // to.
  EXPECT_FALSE(decode_import_base64(std::string(kMaxImportText + 1, ' ')));

  // The kind is told from the bytes. RIFF also opens WAVE sound files, so the word at byte 8
  // decides, and a BMP needs at least 26 bytes. Texts with zero bytes are given with their length,
  // since they would otherwise end at the first zero.
  for (auto [bytes, ext] : {std::pair<std::string, std::optional<std::string_view>>{kPng, "png"},
                            {kJpeg, "jpg"},
                            {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "webp"},
                            {std::string("RIFF\0\0\0\0WAVE", 12), std::nullopt},
                            {"GIF87a", "gif"},
                            {"GIF89a", "gif"},
                            {"GIF88a", std::nullopt},
                            {std::string("BM") + std::string(24, '\0'), "bmp"},
                            {std::string("BM") + std::string(23, '\0'), std::nullopt},
                            {"ab", std::nullopt}})
    EXPECT_EQ(import_picture_extension(bytes), ext) << bytes;
}

// Pictures are numbered per kept import, and the ending comes from the bytes. A refused text uses
// up no number: after two refusals the next picture is still import-2.
TEST_F(ToolWindowTest, ImportKeepsNumberedPicturesInTheCacheFolder) {
  std::string label = open("Mark up", "photo-markup", FileKind::image, {make_file("a.jpg")});
  fs::path cache = session(label).cache_dir;
  auto first = import_picture(label, std::string(100, 'n'), b64(kPng));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["file"], "import-1.png");
  EXPECT_EQ((*first)["url"], file_server_origin(session(label).token) + "/cache/import-1.png");
  EXPECT_EQ(testing::read_text(cache / "import-1.png"), kPng);
  // Masked to the permission bits and compared as a whole, so any right for the group or others
  // fails the test.
  EXPECT_EQ(fs::status(cache / "import-1.png").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The page sent 100 letters; the log keeps the first 80.
  EXPECT_EQ(desktop.logs("editor_import")[0]["name"], std::string(80, 'n'));

  // Refusals keep the numbering.
  EXPECT_EQ(import_picture(label, "", "data:image/png,QUJD").error(), "This picture is too big or could not be read.");
  EXPECT_EQ(import_picture(label, "", b64("ab")).error(), "Pick a PNG, JPG, WEBP, GIF or BMP picture.");
  // Index 0 is the import that succeeded, so 1 is the first refusal.
  auto refused = desktop.logs("editor_import")[1];
  EXPECT_EQ(refused["error"], "not base64 or over 30 MB");
  EXPECT_EQ(refused["bytes"], 19);  // the text as sent
  // A PNG data URL that holds JPEG bytes is a jpg.
  auto second = import_picture(label, "", "data:image/png;base64," + b64(kJpeg));
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["file"], "import-2.jpg");
  // A file already there under the next name is never written over.
  testing::write_text(cache / "import-3.gif", "mine");
  // The next number is 3 and the bytes are a GIF, so the name is import-3.gif, which is taken. The
  // import fails instead of replacing that file or trying another number.
  EXPECT_EQ(import_picture(label, "", b64("GIF89a....")).error(), "Could not keep this picture.");
  EXPECT_EQ(testing::read_text(cache / "import-3.gif"), "mine");
  EXPECT_EQ(import_picture("tool-77", "", b64(kPng)).error(), kEditorClosed);
}

}  // namespace
}  // namespace quorla
