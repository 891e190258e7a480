// The tray's Quit with a conversion running and a result showing: the menu is reset, tool windows
// close, the jobs are told to stop, and the program ends with code 0 at once when the job obeys
// and after about 3 s when it does not.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "app/menu/state.h"
#include "app/pages/permissions.h"
#include "app/pages/tray_menu.h"
#include "app/start/context.h"
#include "base/thread.h"
#include "core/log.h"
#include "desktop/shell.h"
#include "desktop/tray.h"
#include "jobs/job_fixture.h"
#include "jobs/job_state.h"
#include "jobs/submit.h"
#include "settings/store.h"
#include "support/fresh_process.h"
#include "support/log_records.h"
#include "support/test_env.h"

namespace quorla {
PageTable app_windows_test_pages();
}

namespace quorla::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program, in a fresh process: a running conversion that obeys the cancel (or ignores it), a tool
// window, the tray; the driver clicks Quit once the job runs. Gives run_shell's code (or 90+).
int quit_program(bool job_obeys) {
  start_log_writer(true);
  load_settings();
  set_family_entries(fake_families([job_obeys](const FamilyCall&, const ProgressSink& sink) -> ConverterResult {
    write_log_record("t_job_started");
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (job_obeys && is_cancelled(sink)) return fail(kCancelledText);
      std::this_thread::sleep_for(5ms);
    }
    return fail("never cancelled");
  }));

  ShellConfig config;
  config.windows = {menu_window_def()};
  config.pages = app_windows_test_pages();
  config.permissions = page_permissions();
  Thread driver;
  config.on_setup = [&]() -> Status {
    if (Status built = build_tray_menu(); !built) return built;
    WindowDef tool;
    tool.label = "tool-1";
    tool.page = "settings.html";
    tool.on_closed = [](const std::string& label) { write_log_record("t_window_closed", json{{"label", label}}); };
    if (Status made = create_window(tool); !made) return made;
    auto started = spawn_thread("test-driver", kDefaultStack, [] {
      submit_jobs(1, MenuSection::Convert, "MP3", {"/a/1.wav"}, std::nullopt);
      for (int i = 0; i < 2000 && running_job_count().load() == 0; ++i) std::this_thread::sleep_for(5ms);
      lock_menu_state()->mode = MenuMode::Badge;  // a result showing when Quit comes
      write_log_record("t_quit_clicked");
      run_on_ui([] { activate_tray_item("quit"); });
    });
    if (!started) return started.take_error();
    driver = std::move(started).value();
    return {};
  };
  auto code = run_shell(std::move(config));
  if (driver.joinable()) driver.join();
  write_log_record("t_ended", json{{"code", code ? *code : -1},
                                   {"menu_idle", lock_menu_state()->mode == MenuMode::Idle}});
  drain_log(std::chrono::seconds(5));
  return code ? *code : 90;
}

const json* first_of(const std::vector<json>& records, std::string_view kind) {
  for (const auto& r : records)
    if (r["ev"] == kind) return &r;
  return nullptr;
}

// What the shut-down waited for (its own milliseconds, the jobs still running when it ended), and
// the steps' order.
struct QuitRun {
  int code = -1;
  double ms = -1;
  std::int64_t still_running = -1;
  bool menu_idle = false;
  std::vector<std::string> steps;
};

QuitRun run_quit(bool job_obeys) {
  if (in_fresh_process()) end_fresh_process(quit_program(job_obeys));
  TestHome home;
  QuitRun run;
  run.code = run_in_fresh_process();
  auto records = log_records();
  const json* ended = first_of(records, "t_ended");
  if (const json* shutdown = first_of(records, "jobs_shutdown")) {
    run.ms = shutdown->value("ms", -1.0);
    run.still_running = shutdown->value("still_running", std::int64_t{-1});
  }
  if (ended) run.menu_idle = ended->at("menu_idle").get<bool>();
  for (const auto& r : records) {
    std::string ev = r["ev"];
    if (ev == "quit" || ev == "t_window_closed" || ev == "jobs_shutdown") run.steps.push_back(ev);
  }
  return run;
}

const std::vector<std::string> kSteps{"quit", "t_window_closed", "jobs_shutdown"};

TEST(Quit, EndsAtOnceWhenTheJobObeysTheCancel) {
  QuitRun run = run_quit(true);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.steps, kSteps);
  EXPECT_TRUE(run.menu_idle);
  // The job ended within the wait: nothing was left running.
  EXPECT_EQ(run.still_running, 0);
  EXPECT_GE(run.ms, 0);
}

TEST(Quit, GivesUpOnAJobThatIgnoresTheCancelAfterAboutThreeSeconds) {
  QuitRun run = run_quit(false);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.steps, kSteps);
  EXPECT_TRUE(run.menu_idle);
  // The whole wait, and then the program ended with the job still running (it runs for 20 s).
  EXPECT_GE(run.ms, 2900);
  EXPECT_EQ(run.still_running, 1);
}

}  // namespace
}  // namespace quorla::testing
