// The command handler without a display: which names it answers, the argument checks that keep a
// body from running, and what each command answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app/pages/commands.h"
#include "app/pages/permissions.h"
#include "app/start/services.h"
#include "app/start/setup.h"
#include "base/thread.h"
#include "settings/settings.h"
#include "settings/stats.h"
#include "settings/store.h"
#include "support/test_env.h"
#include "update/updater.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

// Calls the command handler directly, with no shell or window, and compares what it answers with
// what reached the services behind it. call() turns the handler's reply callback into an Answer by
// waiting for it, and error_of and value_of unpack that Answer for the checks. recording() builds
// services that write what they are given into a Calls, so a test can also prove that a body did
// not run. The services are installed with set_app_services and stay until the next call of it, so
// a test has to install its own before its first command.
struct Answer {
  bool handled = false;
  // Stays empty when no reply came in time, which is different from a reply that holds an error.
  std::optional<Result<json>> result;
  std::string thread;  // the thread that answered
};

// Calls the handler as the shell would and waits (briefly) for an answer that comes later.
Answer call(const std::string& label, const std::string& command, json args = json::object()) {
  // The reply owns these together with this function, so one that arrives after the wait has run
  // out still writes to live memory.
  auto mu = std::make_shared<std::mutex>();
  auto cv = std::make_shared<std::condition_variable>();
  auto answer = std::make_shared<Answer>();
  auto count = std::make_shared<int>(0);
  CommandReply reply = [=](Result<json> r) {
    std::lock_guard lock(*mu);
    // A counter instead of a flag, so that a second reply shows up in the check below.
    ++*count;
    answer->result = std::move(r);
    answer->thread = current_thread_name();
    cv->notify_all();
  };
  // The mutex is taken after this call, not before: a command may reply on this very thread while
  // it is dispatched, and the reply locks the same mutex.
  bool handled = dispatch_app_command({label, command, std::move(args)}, reply);
  std::unique_lock lock(*mu);
  // An unknown command gets no reply, so waiting for one would cost the full five seconds.
  if (handled) cv->wait_for(lock, 5s, [&] { return *count > 0; });
  EXPECT_LE(*count, 1) << command << " answered more than once";
  Answer out = *answer;
  out.handled = handled;
  return out;
}

std::string error_of(const Answer& a) { return a.result && !a.result->ok() ? a.result->error() : "(no error)"; }
// The fallback is a text, not null, so a test that expects null fails when the command was refused
// or never answered.
json value_of(const Answer& a) { return a.result && a.result->ok() ? a.result->value() : json("(no value)"); }

// What the handler hands the neighbouring modules, written down.
struct Calls {
  // Guards both lists, since tool_query runs its service on another thread.
  std::mutex mu;
  std::vector<std::string> seen;
  std::vector<json> records;
  void add(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
};

// The lambdas hold `calls` by reference, so it has to outlive the commands run with these
// services. Log records go to `records` and the other calls to `seen`, which lets a test count
// service calls without log lines getting in between.
AppServices recording(Calls& calls) {
  AppServices s;
  s.log = [&calls](std::string_view kind, const json& fields) {
    // Fields that are not an object are replaced by an empty one, because setting "ev" on a list
    // or a text would throw.
    json r = fields.is_object() ? fields : json::object();
    r["ev"] = std::string(kind);
    std::lock_guard lock(calls.mu);
    calls.records.push_back(r);
  };
  auto& t = s.tool_windows;
  t.resize = [&calls](const std::string& w, double x, double y) -> Status {
    calls.add(fmt::format("resize {} {} {}", w, x, y));
    return {};
  };
  t.import = [&calls](const std::string& w, const std::string& name, const std::string& data) -> Result<json> {
    calls.add("import " + w + " [" + name + "] " + data);
    return json{{"file", "import-1.png"}};
  };
  t.query = [&calls](const std::string& w, const std::string& op, const json& args) -> Result<json> {
    calls.add("query " + w + " " + op + " " + args.dump());
    // Thrown after the call was noted; it stands for a query body that fails unexpectedly.
    if (op == "explode") throw std::runtime_error("boom");
    return json{{"op", op}};
  };
  s.guide_report = [&calls](const std::vector<std::string>& ticked, const std::string& current, bool finished) {
    calls.add(fmt::format("guide_report {} {} {}", ticked.size(), current, finished));
  };
  s.guide_close = [&calls](const std::string& by) { calls.add("guide_close " + by); };
  // The tap time is worked out at each call, so the measured delay is 250 ms plus whatever time
  // passes until the handler reads the clock.
  s.current_menu_showing = [] { return MenuShowing{7, std::chrono::steady_clock::now() - 250ms}; };
  s.register_drop_targets = [&calls](const std::string& reason) {
    calls.add("register " + reason);
    // Zero means that no view was found to register.
    return std::size_t{0};
  };
  return s;
}

TEST(Commands, AnswersExactlyItsTwentyOneNames) {
  auto names = app_command_names();
  EXPECT_EQ(names.size(), 21u);
  // A set drops duplicates, so an equal size proves that the names differ from one another.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 21u);
  // Near misses in case, a trailing space and the empty text: names have to match exactly.
  for (const auto* unknown : {"App_version", "app_version ", "quests_close", "quests_state", "get_Settings", ""}) {
    bool touched = false;
    EXPECT_FALSE(dispatch_app_command({"settings", unknown, json::object()}, [&](Result<json>) { touched = true; }))
        << unknown;
    EXPECT_FALSE(touched) << "an unknown name is left to the shell to refuse";
  }
  // Every command some window is granted reaches a body.
  for (const auto& granted : granted_commands())
    EXPECT_NE(std::find(names.begin(), names.end(), granted), names.end()) << granted;
}

TEST(Commands, ArgumentsOfTheWrongKindKeepTheBodyFromRunning) {
  testing::TestHome home;
  Calls calls;
  set_app_services(recording(calls));
  struct Case {
    std::string command;
    json args;
    std::string refused;  // the argument named in the refusal; "" when the call goes through
  };
  // An id has to be an unsigned integer, so -1, 1.5 and the text "7" are all refused, and
  // arguments that are null as a whole count as lacking it. Missing and null are not the same
  // everywhere: tool_query refuses a missing "args" but takes a null one, while tool_import takes
  // both for "name". In a list each element counts, so ["open", 2] is refused for its second one.
  const std::vector<Case> cases = {
      {"tool_resize", {{"w", "640"}, {"h", 480}}, "w"},
      {"tool_resize", {{"w", 640}}, "h"},
      {"tool_resize", {{"w", 640}, {"h", 480.5}}, ""},
      {"painted", {{"id", -1}}, "id"},
      {"painted", {{"id", 1.5}}, "id"},
      {"painted", {{"id", "7"}}, "id"},
      {"painted", json(), "id"},
      {"guide_report", {{"ticked", {"open", 2}}, {"current", "drop"}, {"finished", false}}, "ticked"},
      {"guide_report", {{"ticked", {"open"}}, {"current", "drop"}, {"finished", "no"}}, "finished"},
      {"guide_report", {{"ticked", json::array()}, {"current", "drop"}, {"finished", true}}, ""},
      {"guide_close", {{"by", nullptr}}, "by"},
      {"tool_import", {{"data", "AAAA"}}, ""},  // the name is optional
      {"tool_import", {{"name", nullptr}, {"data", "AAAA"}}, ""},
      {"tool_import", {{"name", 5}, {"data", "AAAA"}}, "name"},
      {"tool_query", {{"op", "probe"}}, "args"},
      {"tool_query", {{"op", "probe"}, {"args", nullptr}}, ""},
      {"set_settings", json::object(), "settings"},
  };
  for (const auto& c : cases) {
    std::size_t before = calls.seen.size();
    // Finding the prefix at position 0 means "starts with": tool commands come from a tool window
    // and the others from the guide.
    Answer a = call(c.command.rfind("tool_", 0) == 0 ? "tool-3" : "guide", c.command, c.args);
    ASSERT_TRUE(a.handled);
    if (c.refused.empty()) {
      EXPECT_TRUE(a.result && a.result->ok()) << c.command << " " << c.args.dump() << ": " << error_of(a);
      // One accepted command makes exactly one service call. The query's call is already noted
      // here, because call() returned only after its reply.
      EXPECT_EQ(calls.seen.size(), before + 1) << c.command << " " << c.args.dump();
    } else {
      // The first line is the general headline, the second names the argument, the command and the
      // kind needed. "args" and "settings" fall through to "a value", since for them just the
      // presence is checked in these cases.
      EXPECT_EQ(error_of(a), fmt::format("The request was not understood.\nargument {} of {}: {} is needed",
                                         c.refused, c.command,
                                         c.refused == "id" ? "an unsigned integer"
                                         : c.refused == "w" || c.refused == "h" ? "a number"
                                         : c.refused == "ticked" ? "a list of texts"
                                         : c.refused == "finished" ? "a boolean"
                                         : c.refused == "name" ? "a text or null"
                                         : c.refused == "by" ? "a text"
                                                             : "a value"))
          << c.command << " " << c.args.dump();
      EXPECT_EQ(calls.seen.size(), before) << "the body of " << c.command << " must not run";
    }
  }
  // Refused cases leave no entry, so index 0 is the third case and index 2 is the first import,
  // after the guide_report with the empty list. The empty brackets there show that a missing name
  // arrives as an empty text.
  EXPECT_EQ(calls.seen.at(0), "resize tool-3 640 480.5");
  EXPECT_EQ(calls.seen.at(2), "import tool-3 [] AAAA");
}

TEST(Commands, AnswersOfTheProgramsOwnBodies) {
  testing::TestHome home;
  set_app_services({});
  // Settings and stats are loaded before the first command, as the expected values below are read
  // from the same loaded state.
  load_settings();
  load_stats();

  EXPECT_EQ(value_of(call("settings", "app_version")),
            json({{"version", "1.0.0"}, {"updates", build_checks_for_updates()}}));
  EXPECT_EQ(value_of(call("settings", "quor_stats")), current_stats());

  json groups = value_of(call("settings", "bubble_groups"));
  ASSERT_TRUE(groups.is_array());
  // The comparison below uses the very function behind the command and would not notice a lost
  // group, so the number is pinned here.
  EXPECT_EQ(groups.size(), 16u);
  EXPECT_EQ(groups, bubble_groups_json());
  for (const auto& g : groups) {
    EXPECT_TRUE(g["section"].is_string() && g["group"].is_string() && g["labels"].is_array()) << g.dump();
  }

  // The settings travel as an object, never as a text holding JSON.
  json got = value_of(call("settings", "get_settings"));
  ASSERT_TRUE(got.is_object()) << got.dump();
  EXPECT_EQ(got, settings_to_json(current_settings()));

  // "set_settings" answers what was stored: the live-only fields are kept, not taken from the page.
  json page = got;
  // Three fields are changed but one is taken: "ink" becomes white, while "guide_done" stays false
  // and "last_section" stays "convert".
  page["ink"] = "white";
  page["guide_done"] = true;
  page["last_section"] = "tools";
  json stored = value_of(call("settings", "set_settings", {{"settings", page}}));
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  EXPECT_EQ(stored["ink"], "white");
  EXPECT_EQ(stored["guide_done"], false);
  EXPECT_EQ(stored["last_section"], "convert");
  EXPECT_EQ(stored, settings_to_json(current_settings()));

  // One invalid field refuses the request, and the stored value stays at 2.
  page["upscale"] = 3;
  Answer refused = call("settings", "set_settings", {{"settings", page}});
  EXPECT_EQ(message_headline(error_of(refused)).rfind("Some settings were not valid:", 0), 0u) << error_of(refused);
  EXPECT_EQ(current_settings().upscale, 2);

  json guide = value_of(call("guide", "guide_state"));
  EXPECT_EQ(guide["done"], json::array());
  EXPECT_EQ(guide["stats"], current_stats());
  // Shows the ink stored by set_settings further up, so this check has to stay after it.
  EXPECT_EQ(guide["settings"]["ink"], "white");
  for (const auto* key : {"color", "theme", "ink", "quor", "keys"}) EXPECT_TRUE(guide["settings"].contains(key));

  // Until tool windows exist, every tool command finds its window closed.
  const std::vector<std::pair<std::string, json>> tool_calls = {
      {"tool_log", {{"what", "x"}, {"text", "y"}}}, {"tool_init", {}}, {"tool_query", {{"op", "p"}, {"args", {}}}},
      {"tool_apply", {{"params", {}}}}, {"tool_close", {}}, {"tool_cancel", {}}, {"tool_reveal", {}},
      {"tool_resize", {{"w", 1}, {"h", 1}}}, {"tool_import", {{"data", ""}}}};
  // The arguments are valid on purpose: a wrong one would be refused before the window is looked
  // up, and the text would be another.
  for (const auto& [name, args] : tool_calls)
    EXPECT_EQ(error_of(call("tool-1", name, args)), "This editor is closed.") << name;

  for (const auto* name : {"guide_open", "open_donate"}) EXPECT_EQ(value_of(call("settings", name)), nullptr) << name;
  EXPECT_EQ(value_of(call("guide", "guide_close", {{"by", "done"}})), nullptr);
}

TEST(Commands, QueriesAnswerFromAThreadOfTheirOwnAndAPanicBecomesTheirAnswer) {
  Calls calls;
  set_app_services(recording(calls));
  Answer ok = call("tool-2", "tool_query", {{"op", "probe"}, {"args", {{"n", 1}}}});
  EXPECT_EQ(value_of(ok), (json{{"op", "probe"}}));
  // The name was taken inside the reply, so it is the thread that answered, not the one that
  // called.
  EXPECT_EQ(ok.thread, "quorla-query");
  EXPECT_EQ(calls.seen.at(0), R"(query tool-2 probe {"n":1})");
  // The exception from the service must not escape its thread; the caller gets it as an error,
  // without the text "boom".
  Answer boom = call("tool-2", "tool_query", {{"op", "explode"}, {"args", nullptr}});
  EXPECT_EQ(error_of(boom), "Something went wrong.\nquery panicked");
}

TEST(Commands, PaintedMeasuresTheCurrentShowingAndNamesAStaleOne) {
  Calls calls;
  set_app_services(recording(calls));
  Answer first = call("menu", "painted", {{"id", 7}});
  EXPECT_EQ(value_of(first), nullptr) << error_of(first);
  // A stale id is no error for the page: the answer is null as before, and the difference shows in
  // the log record alone.
  EXPECT_EQ(value_of(call("menu", "painted", {{"id", 6}})), nullptr);
  ASSERT_EQ(calls.records.size(), 2u);
  const json& now = calls.records[0];
  EXPECT_EQ(now["id"], 7);
  ASSERT_TRUE(now["ms_since_tap"].is_number());
  // The lower bound follows from the tap set 250 ms in the past; the upper one leaves room for a
  // slow machine.
  EXPECT_GE(now["ms_since_tap"].get<double>(), 250.0);
  EXPECT_LT(now["ms_since_tap"].get<double>(), 5000.0);
  EXPECT_EQ(calls.records[1], (json{{"ev", "painted"}, {"id", 6}, {"ms_since_tap", nullptr}, {"note", "stale id"},
                                    {"current", 7}}));
}

TEST(Commands, UiReadyRegistersOnlyForTheMenuAndSetsTheFlagOnlyWhenAViewWasFound) {
  Calls calls;
  // The service below reads this by reference, so changing it alters the next registration without
  // installing the services again.
  std::size_t found = 0;
  AppServices s = recording(calls);
  s.register_drop_targets = [&](const std::string& reason) {
    calls.add("register " + reason);
    return found;
  };
  set_app_services(s);

  EXPECT_EQ(value_of(call("settings", "ui_ready")), nullptr);
  EXPECT_TRUE(calls.seen.empty()) << "only the menu registers a drop target";
  EXPECT_EQ(calls.records.back(), (json{{"ev", "ui_ready"}, {"window", "settings"}}));

  EXPECT_EQ(value_of(call("menu", "ui_ready")), nullptr);
  // The flag is shared by the whole process and is not reset here, so this holds as long as
  // nothing before it in the same process has set it.
  EXPECT_FALSE(drop_target_ready.load()) << "a registration that found nothing leaves the watchdog going";
  found = 2;
  call("menu", "ui_ready");
  EXPECT_TRUE(drop_target_ready.load());
  found = 0;
  call("menu", "ui_ready");  // a reloaded menu page registers again; the flag stays
  EXPECT_TRUE(drop_target_ready.load());
  // Three calls from the menu, three registrations: a flag that is already set does not stop the
  // menu from registering again.
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"register ui_ready", "register ui_ready", "register ui_ready"}));
}

}  // namespace
}  // namespace quorla
