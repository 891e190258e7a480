// Tool windows without a display: placing, opening, the page start and log, the save's events, the
// small commands and the one end of a session.
#include "tool_fixture.h"

#include "app/start/editor_cache.h"
#include "base/text.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::ToolWindowTest;

// Calls the tool window functions directly and checks what they leave behind: the return value,
// the session in the registry, and the log lines, events and placements the fake desktop recorded.
// The plain tests compare computed rectangles, sizes and titles; the fixture tests open a window
// first and pass its label to the calls under test. Some results come from another thread, so
// those tests poll before they read the log. A session runs from opening through page start and
// saves to a single ending, after which its label is refused.
TEST(FitToolWindowRect, KeepsTheMinimumAndTheWorkArea) {
  // At scale 1.5 a page of 800 x 600 becomes 1200 x 900 pixels; centred on 960, 520 its corner is
  // 960 - 600 = 360 and 520 - 450 = 70.
  const WorkArea wide{0, 0, 1920, 1040, 1.5};
  struct Case {
    // The third and fourth numbers are the right and bottom edges, not a size: the area from 100,
    // 50 to 1380, 800 leaves room for 1280 x 750.
    WorkArea area;
    // The size is given before scaling, while the centre and the wanted rectangle are in screen
    // pixels. At scale 2, 800 x 600 would be 1600 x 1200, so the height is cut to the area's 1040.
    double w, h;
    int cx, cy;
    ScreenRect want;
  } cases[] = {
      {wide, 800, 600, 960, 520, {360, 70, 1200, 900}},
      {{0, 0, 1920, 1040, 2.0}, 800, 600, 960, 520, {160, 0, 1600, 1040}},
      {{0, 0, 1920, 1040, 1.0}, 300, 200, 960, 520, {700, 310, 520, 420}},       // the minimum
      {{0, 0, 1920, 1040, 1.0}, 800, 600, 1900, 520, {1120, 220, 800, 600}},     // pushed back left
      {{100, 50, 1380, 800, 1.0}, 2000, 2000, 0, 0, {100, 50, 1280, 750}},       // at most the area
      {{0, 0, 0, 0, 1.0}, 800, 600, 10, 10, {10 - 0, 10 - 0, 1, 1}},             // no area: the centre stays
  };
  for (const auto& c : cases) {
    ScreenRect got = fit_tool_window_rect(c.area, c.w, c.h, c.cx, c.cy);
    EXPECT_EQ(got, c.want) << c.w << "x" << c.h << " at " << c.cx << "," << c.cy << " scale " << c.area.scale
                           << " got " << got.x << "," << got.y << " " << got.width << "x" << got.height;
  }
}

TEST(ToolWindowLooks, SizesAndTitles) {
  // The first row spells out std::tuple so that the braced rows after it take its type. The last
  // row is a page name without a size of its own, which gets 800 x 600.
  for (auto [page, w, h] : {std::tuple{"pdf-pages", 1000, 720}, {"photo-collage", 1000, 720}, {"video-trim", 1000, 720},
                            {"audio-trim", 900, 600}, {"metadata", 640, 640}, {"compress", 720, 600},
                            {"something", 800, 600}})
    EXPECT_EQ(tool_window_size(page), std::make_pair(w, h)) << page;
  // One file gives its name without the folder; several give their count.
  EXPECT_EQ(tool_window_title("Crop", {"/x/photo.jpg"}), "Crop photo.jpg");
  EXPECT_EQ(tool_window_title("Merge", {"/a.pdf", "/b.pdf", "/c.pdf"}), "Merge 3 files");
}

TEST_F(ToolWindowTest, OpensForTheFilesOfTheKindAndReusesAnIdenticalWindow) {
  auto a = make_file("a.jpg"), b = make_file("b.jpg"), c = make_file("c.jpg"), d = make_file("d.pdf");
  // The pdf is passed second to show that files of another kind are dropped while the rest keep
  // their order.
  std::string label = open("Crop", "photo-crop", FileKind::image, {a, d, b, c});
  ASSERT_EQ(label, "tool-1");
  auto s = session(label);
  EXPECT_EQ(s.inputs, (std::vector<fs::path>{a, b, c}));
  EXPECT_EQ(s.cache_dir, editor_cache_dir() / "1");
  EXPECT_TRUE(fs::is_directory(s.cache_dir));
  EXPECT_EQ(s.token.size(), 32u);
  auto w = desktop.windows().at(0);
  EXPECT_EQ(w.title, "Crop 3 files");
  EXPECT_EQ(w.page, "tools/photo-crop.html");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1000, 720));
  auto placed = desktop.logs("editor_window").at(0);
  // The 1000 x 720 window is centred in the 1920 x 1040 area: (1920 - 1000) / 2 = 460 and (1040 -
  // 720) / 2 = 160.
  EXPECT_EQ(placed["rect"], json({460, 160, 1000, 720}));
  EXPECT_EQ(placed["kind"], "image");
  EXPECT_EQ(placed["inputs"], 3);
  // No "tool_init" within the wait: shown by the fallback, once.
  EXPECT_EQ(desktop.logs("error").at(0)["error"], "page did not call tool_init");
  ASSERT_TRUE(testing::eventually([&] { return desktop.logs("editor_open").size() == 1; }));
  EXPECT_EQ(desktop.logs("editor_open")[0]["by"], "fallback");

  // The same files on the same tool: brought forward. Another order: a second window.
  EXPECT_EQ(open("Crop", "photo-crop", FileKind::image, {a, b, c}), "");
  // Reuse builds no window but still writes an editor_open line, with the id of the session
  // already there.
  auto reused = desktop.logs("editor_open").back();
  EXPECT_EQ(reused["reused"], true);
  EXPECT_EQ(reused["id"], 1);
  EXPECT_EQ(open("Crop", "photo-crop", FileKind::image, {b, a, c}), "tool-2");
}

TEST_F(ToolWindowTest, OpeningRefusals) {
  // Nothing of the kind: nothing opens.
  EXPECT_EQ(open("Crop", "photo-crop", FileKind::image, {make_file("a.pdf")}), "");
  EXPECT_EQ(desktop.logs("error").at(0)["error"], "no files of the kind");
  // A leftover folder 1 of an earlier run is cleared and reused; a failed build ends the session.
  fs::create_directories(editor_cache_dir() / "1" / "old");
  // A file inside a subfolder makes sure the leftover is cleared with all its contents, not just
  // when empty.
  testing::write_text(editor_cache_dir() / "1" / "old" / "f", "x");
  desktop.fail_build = true;
  EXPECT_EQ(open("Crop", "photo-crop", FileKind::image, {make_file("a.jpg")}), "");
  EXPECT_FALSE(fs::exists(editor_cache_dir() / "1"));
  // A failed build ends the session with the same log line as a normal close, told apart by its
  // reason.
  auto closed = desktop.logs("editor_close").at(0);
  EXPECT_EQ(closed["id"], 1);
  EXPECT_EQ(closed["reason"], "build_failed");
  EXPECT_EQ(closed["cache_deleted"], true);
  // The refusal above already wrote the first error line, so the build's error is looked for at
  // the back.
  EXPECT_EQ(desktop.logs("error").back()["where"], "editor window");
}

TEST_F(ToolWindowTest, PageStartAnswersTheSessionAndShowsOnce) {
  auto one = make_file("One.PNG", 1234), two = make_file("two", 5);
  std::string label = open("Crop", "photo-crop", FileKind::image, {one});
  // The fallback must have shown the window before shown is set back below; otherwise it could
  // show it later and take the place of the tool_init line.
  ASSERT_TRUE(testing::eventually([&] { return desktop.logs("editor_open").size() == 1; }));
  {
    auto registry = lock_editor_registry();
    // The second file is put straight into the session, so the page start has to answer from the
    // registry's present inputs.
    registry->at(label).inputs = {one, two};
    registry->at(label).shown = false;
  }
  fs::remove(two);  // gone after the window opened: its row says 0 bytes
  auto answer = init_tool_page(label);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["id"], 1);
  EXPECT_EQ((*answer)["label"], "Crop");
  EXPECT_EQ((*answer)["page"], "photo-crop");
  EXPECT_EQ((*answer)["kind"], "image");
  const json& rows = (*answer)["inputs"];
  ASSERT_EQ(rows.size(), 2u);
  // The session's token is part of the origin, and each row's address ends in its index. The
  // extension is lower-cased, while the name keeps its "One.PNG".
  std::string origin = file_server_origin(session(label).token);
  EXPECT_EQ(rows[0], json({{"index", 0}, {"name", "One.PNG"}, {"ext", "png"}, {"bytes", 1234}, {"url", origin + "/in/0"}}));
  EXPECT_EQ(rows[1], json({{"index", 1}, {"name", "two"}, {"ext", ""}, {"bytes", 0}, {"url", origin + "/in/1"}}));
  EXPECT_TRUE((*answer)["settings"].contains("stats"));
  EXPECT_EQ((*answer)["settings"]["color"], "#f2eee8");
  // A second start, as after a page reload, is answered and logged again but must not show the
  // window again.
  EXPECT_TRUE(init_tool_page(label));
  EXPECT_EQ(desktop.logs("editor_init").size(), 2u);
  // The fake desktop's 2.5 s wait is instant, so the fallback showed the window first; marked
  // unshown again above, the first "tool_init" shows it, the second does not.
  ASSERT_TRUE(testing::eventually([&] { return desktop.logs("editor_open").size() == 2; }));
  // An extra line that should not come cannot be waited for, so this short pause gives a late one
  // time to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(desktop.logs("editor_open").size(), 2u);
  EXPECT_EQ(desktop.logs("editor_open")[1]["by"], "tool_init");

  // A missing number, a malformed one, other windows' labels and a number never opened all get the
  // same answer.
  for (std::string other : {"tool-", "tool-x", "menu", "settings", "tool-9"})
    EXPECT_EQ(init_tool_page(other).error(), kEditorClosed) << other;
}

TEST_F(ToolWindowTest, PageLogIsCutAndCounted) {
  std::string label = open("Crop", "photo-crop", FileKind::image, {make_file("a.jpg")});
  // The count is reset without naming a window, so messages from earlier tests must not use up
  // part of the 200.
  reset_page_log_count_for_tests();
  std::string accented;
  // Each é takes two bytes in UTF-8, so a cut that ignored character borders could leave half a
  // letter.
  for (int i = 0; i < 50; ++i) accented += "é";
  ASSERT_TRUE(log_tool_page_message(label, accented, std::string(2500, 't')));
  auto first = desktop.logs("editor_error").at(0);
  EXPECT_EQ(first["what"], std::string(utf8_prefix(accented, 40)));
  EXPECT_EQ(first["text"].get<std::string>().size(), 2000u);
  EXPECT_EQ(first["label"], "Crop");
  // With the message above this makes 201 calls but 200 lines: the call over the limit still
  // succeeds and just writes nothing.
  for (int i = 1; i < 201; ++i) ASSERT_TRUE(log_tool_page_message(label, "script", "x"));
  EXPECT_EQ(desktop.logs("editor_error").size(), 200u);
  EXPECT_EQ(log_tool_page_message("tool-99", "a", "b").error(), kEditorClosed);
}

TEST_F(ToolWindowTest, TheEndOfASaveReachesTheWindow) {
  std::string label = open("Erase", "photo-erase", FileKind::image, {make_file("photo.png")});
  ToolWindowRequest request{label, session(label).cache_dir, json::object(), 1};
  // Marks a save as running, so the check at the end can see that finishing cleared the flag.
  auto set_saving = [&] {
    auto registry = lock_editor_registry();
    registry->at(label).saving = true;
  };
  set_saving();
  // Fractions are held within 0 and 1: 1.7 goes out as 1.0 and -0.2 as 0.0.
  report_tool_progress(request, 1.7f);
  report_tool_progress(request, -0.2f);
  fs::path out = files / "photo (no background).png";
  finish_tool_apply(request, "Erase", ConverterResult(out), 12.5, false);
  finish_tool_apply(request, "Compress", ConverterResult(out), 1, true);
  // The first line of the error becomes the message and the rest becomes the detail; the
  // cancellation after it is marked calm.
  finish_tool_apply(request, "Erase", fail("Something went wrong.\nengine panicked"), 0, false);
  finish_tool_apply(request, "Erase", fail("Cancelled, nothing saved"), 0, false);
  auto events = desktop.emitted();
  // Two progress events and four endings, in the order of the calls.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].payload, json({{"fraction", 1.0}}));
  EXPECT_EQ(events[1].payload, json({{"fraction", 0.0}}));
  EXPECT_EQ(events[2].event, "tool:done");
  EXPECT_EQ(events[2].payload, json({{"ok", true}, {"calm", false}, {"message", "Saved photo (no background).png"},
                                     {"detail", ""}, {"out", "photo (no background).png"}}));
  EXPECT_EQ(events[3].payload["message"], "Already small. Saved photo (no background).png");
  EXPECT_EQ(events[4].payload, json({{"ok", false}, {"calm", false}, {"message", "Something went wrong."},
                                     {"detail", "engine panicked"}, {"out", nullptr}}));
  EXPECT_EQ(events[5].payload["calm"], true);
  auto s = session(label);
  EXPECT_FALSE(s.saving);
  EXPECT_EQ(s.last_output, out);  // a failure keeps the last output
  auto applied = desktop.logs("editor_apply");
  // The log keeps the full path and the unsplit error text, whereas the page is sent just the file
  // name.
  EXPECT_EQ(applied[0]["out"], out.string());
  EXPECT_EQ(applied[2]["error"], "Something went wrong.\nengine panicked");
}

TEST_F(ToolWindowTest, ResizeRevealAndCancel) {
  std::string label = open("Crop", "photo-crop", FileKind::image, {make_file("a.jpg")});
  // Changed after opening, so the resize has to ask for the work area again rather than use the
  // scale from the opening.
  desktop.area = {0, 0, 1920, 1040, 1.5};
  desktop.rect = {460, 160, 1000, 720};  // centred at 960, 520
  // Refused sizes do not use up the window's one resize: the valid call after them still succeeds,
  // and the one after that is refused.
  EXPECT_EQ(resize_tool_window(label, 0, 600).error(), "Bad size.");
  EXPECT_EQ(resize_tool_window(label, 800, -5).error(), "Bad size.");
  ASSERT_TRUE(resize_tool_window(label, 800, 600));
  // The old centre is kept: 1200 x 900 around 960, 520 starts at 360, 70.
  EXPECT_EQ(desktop.placed().back().second, (ScreenRect{360, 70, 1200, 900}));
  EXPECT_EQ(desktop.logs("editor_resize").at(0)["rect"], json({360, 70, 1200, 900}));
  EXPECT_EQ(resize_tool_window(label, 900, 700).error(), "Already resized.");

  EXPECT_EQ(reveal_saved_file(label).error(), "Nothing saved yet.");
  fs::path out = make_file("a-cropped.jpg");
  finish_tool_apply({label, {}, {}, 1}, "Crop", ConverterResult(out), 1, false);
  ASSERT_TRUE(reveal_saved_file(label));
  // The folder has to exist, since a saved folder is opened while a saved file is selected in its
  // parent.
  fs::create_directories(files / "frames");
  finish_tool_apply({label, {}, {}, 1}, "Frames", ConverterResult(files / "frames"), 1, false);
  ASSERT_TRUE(reveal_saved_file(label));
  EXPECT_EQ(desktop.revealed(), (std::vector<std::string>{"select " + out.string(), "open " + (files / "frames").string()}));

  auto flag = make_cancel_flag();
  {
    auto registry = lock_editor_registry();
    // Stands for a query in progress. Cancelling raises its flag, yet the job counts in the log
    // line stay 0 because no job was queued.
    registry->at(label).query_flags.push_back(flag);
  }
  ASSERT_TRUE(cancel_tool_jobs(label));
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(desktop.logs("editor_cancel").at(0), json({{"ev", "editor_cancel"}, {"id", 1}, {"jobs_dropped", 0}, {"jobs_signalled", 0}}));
}

TEST_F(ToolWindowTest, ASessionEndsOnceWithItsReason) {
  std::string crop = open("Crop", "photo-crop", FileKind::image, {make_file("a.jpg")});
  std::string erase = open("Erase", "photo-erase", FileKind::image, {make_file("b.jpg")});
  // Read before closing, because session() gives a default session with no folder once the label
  // is gone.
  fs::path cache = session(crop).cache_dir;
  testing::write_text(cache / "preview.png", "x");
  auto flag = make_cancel_flag();
  {
    auto registry = lock_editor_registry();
    registry->at(crop).query_flags.push_back(flag);
  }
  ASSERT_TRUE(close_tool_window(crop));
  // The second close is refused at once, without waiting for the first ending to finish.
  EXPECT_EQ(close_tool_window(crop).error(), kEditorClosed);
  EXPECT_TRUE(flag->load());
  // A program that quits once its windows are gone waits for the ending too: once the registry holds
  // neither the session nor an ending still running, the folder is gone and the line is written.
  ASSERT_TRUE(testing::eventually([&] {
    // Both conditions are read under one lock, so the session cannot be seen between leaving the
    // registry and finishing its ending.
    auto registry = lock_editor_registry();
    return !registry.sessions().count(crop) && registry.ending() == 0;
  }));
  ASSERT_EQ(desktop.logs("editor_close").size(), 1u);
  auto closed = desktop.logs("editor_close")[0];
  // The planted flag is counted under queries_cancelled, apart from the two job counts.
  EXPECT_EQ(closed, json({{"ev", "editor_close"}, {"id", 1}, {"reason", "tool_close"}, {"cache_deleted", true},
                          {"jobs_dropped", 0}, {"jobs_signalled", 0}, {"queries_cancelled", 1}}));
  EXPECT_FALSE(fs::exists(cache));

  // Quit: the other window ends with "quit", its later Destroyed event finds nothing.
  fs::remove_all(session(erase).cache_dir);  // deleted by hand: counts as deleted at once
  close_all_tool_windows("quit");
  // The first session has already ended, so quitting adds one line, for the window still open.
  ASSERT_TRUE(testing::eventually([&] { return desktop.logs("editor_close").size() == 2; }));
  EXPECT_EQ(desktop.logs("editor_close")[1]["reason"], "quit");
  EXPECT_EQ(desktop.logs("editor_close")[1]["cache_deleted"], true);
  // Ending a session that is already gone must write no second line and leave the reason "quit" in
  // place.
  end_editor_session(erase, "window");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(desktop.logs("editor_close").size(), 2u);
}

}  // namespace
}  // namespace quorla
