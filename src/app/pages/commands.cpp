// The command table: each name with its typed arguments and its body.
#include "app/pages/commands.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/start/services.h"
#include "app/start/setup.h"
#include "base/version.h"
#include "base/thread.h"
#include "core/log.h"
#include "desktop/shell.h"
#include "settings/settings.h"
#include "settings/stats.h"
#include "settings/store.h"
#include "update/updater.h"

namespace quorla {
namespace {

// Answers the commands that pages send through the shell, looking each one up by name in a single
// static table. dispatch_app_command finds the row, checks the arguments against its rules and
// runs its body through run_body, which turns an exception into an error answer. Bodies may
// therefore read their declared arguments without checking the types again. A row marked
// off_ui_thread runs on a spawned thread, and the others answer before the dispatch returns. The
// menu's on_painted and on_ui_ready sit behind two of the rows.
enum class Arg { U64, Number, Bool, Text, OptionalText, TextList, Any };

struct ArgRule {
  const char* key;
  Arg type;
};

// A body gets the calling window's label and the arguments, already checked.
using Body = std::function<Result<json>(const Invocation& call, const json& args)>;

// The table fills rows by position, so field order matters. off_ui_thread comes last so that a row
// can leave it out and be answered at once.
struct Command {
  const char* name;
  std::vector<ArgRule> args;
  Body body;
  bool off_ui_thread = false;  // answered later from a thread of its own
};

// Completes the sentence "... is needed" in check_args, so each text has to read as a noun phrase.
// A new Arg needs a case here and in fits.
const char* expected(Arg type) {
  switch (type) {
    case Arg::U64: return "an unsigned integer";
    case Arg::Number: return "a number";
    case Arg::Bool: return "a boolean";
    case Arg::Text: return "a text";
    case Arg::OptionalText: return "a text or null";
    case Arg::TextList: return "a list of texts";
    case Arg::Any: return "a value";
  }
  return "a value";
}

bool fits(Arg type, const json& v) {
  switch (type) {
    // The JSON library keeps signed and unsigned integers apart, so a 7 stored as signed is
    // accepted by the second test. -1 is refused, and so is 7.0, which is a floating-point value.
    case Arg::U64: return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    case Arg::Number: return v.is_number();
    case Arg::Bool: return v.is_boolean();
    case Arg::Text: return v.is_string();
    case Arg::OptionalText: return v.is_string() || v.is_null();
    case Arg::TextList:
      if (!v.is_array()) return false;
      // An empty list passes, since there is no item to refuse.
      for (const auto& item : v)
        if (!item.is_string()) return false;
      return true;
    case Arg::Any: return true;
  }
  return false;
}

// Checks every argument in table order; the first missing or mistyped one refuses the call.
Status check_args(const Command& command, const json& args) {
  // Only the keys in the rules are looked up. Extra arguments pass unnoticed, which is how
  // "painted" can carry its undeclared "page".
  for (const ArgRule& rule : command.args) {
    auto it = args.find(rule.key);
    bool missing = it == args.end();
    // Only an absent optional text is skipped here; one given as null goes through fits, which
    // accepts it.
    if (missing && rule.type == Arg::OptionalText) continue;
    if (missing || !fits(rule.type, *it))
      return fail(fmt::format("The request was not understood.\nargument {} of {}: {} is needed", rule.key,
                              command.name, expected(rule.type)));
  }
  return {};
}

// Lets a body that has only a Status to report answer like the others: the error text on failure,
// null on success.
Result<json> nothing(const Status& status) {
  if (!status) return status.take_error();
  return json(nullptr);
}

// Absent and null both become an empty text, so "tool_import" without a name looks the same as one
// with an empty name. Any other non-text value would make get throw; check_args has refused those
// for declared text arguments.
std::string text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? std::string() : it->get<std::string>();
}

// Fetched anew on each call instead of being captured in the table, which is built only once.
const ToolWindowCommands& tools() { return app_services()->tool_windows; }

const std::vector<Command>& command_table() {
  // Built on the first call and not changed afterwards, so a row keeps its address and a query
  // thread can refer to it.
  static const std::vector<Command> table = {
      {"painted", {{"id", Arg::U64}},
       [](const Invocation&, const json& a) -> Result<json> {
         // "page" has no rule, so it is tested first: reading a missing key from a const object
         // with [] is undefined. on_painted sorts out a value of the wrong kind.
         on_painted(a["id"].get<std::uint64_t>(), a.contains("page") ? a["page"] : json(nullptr));
         return json(nullptr);
       }},
      {"ui_ready", {},
       [](const Invocation& c, const json&) -> Result<json> {
         on_ui_ready(c.label);
         return json(nullptr);
       }},
      {"tool_log", {{"what", Arg::Text}, {"text", Arg::Text}},
       [](const Invocation& c, const json& a) {
         return nothing(tools().log(c.label, text_arg(a, "what"), text_arg(a, "text")));
       }},
      {"tool_init", {}, [](const Invocation& c, const json&) { return tools().init(c.label); }},
      {"quor_stats", {}, [](const Invocation&, const json&) -> Result<json> { return current_stats(); }},
      {"tool_query", {{"op", Arg::Text}, {"args", Arg::Any}},
       [](const Invocation& c, const json& a) { return tools().query(c.label, text_arg(a, "op"), a["args"]); },
       true},
      {"tool_apply", {{"params", Arg::Any}},
       [](const Invocation& c, const json& a) { return tools().apply(c.label, a["params"]); }},
      {"tool_close", {}, [](const Invocation& c, const json&) { return nothing(tools().close(c.label)); }},
      {"guide_open", {},
       [](const Invocation&, const json&) -> Result<json> {
         app_services()->guide_open();
         return json(nullptr);
       }},
      // The version, and whether this build checks for updates at all (one without the maker's key
      // does not: the settings page says so beside the version).
      {"app_version", {},
       [](const Invocation&, const json&) -> Result<json> {
         return json{{"version", kAppVersion}, {"updates", build_checks_for_updates()}};
       }},
      {"tool_cancel", {}, [](const Invocation& c, const json&) { return nothing(tools().cancel(c.label)); }},
      {"tool_reveal", {}, [](const Invocation& c, const json&) { return nothing(tools().reveal(c.label)); }},
      {"tool_resize", {{"w", Arg::Number}, {"h", Arg::Number}},
       [](const Invocation& c, const json& a) {
         // The Number rule admits integers and fractions, and get<double> converts both: 400
         // arrives as 400.0.
         return nothing(tools().resize(c.label, a["w"].get<double>(), a["h"].get<double>()));
       }},
      {"tool_import", {{"name", Arg::OptionalText}, {"data", Arg::Text}},
       [](const Invocation& c, const json& a) {
         return tools().import(c.label, text_arg(a, "name"), text_arg(a, "data"));
       }},
      {"guide_state", {}, [](const Invocation&, const json&) -> Result<json> { return app_services()->guide_state(); }},
      {"guide_close", {{"by", Arg::Text}},
       [](const Invocation&, const json& a) -> Result<json> {
         app_services()->guide_close(text_arg(a, "by"));
         return json(nullptr);
       }},
      {"open_donate", {},
       [](const Invocation&, const json&) -> Result<json> {
         app_services()->open_donate_page();
         return json(nullptr);
       }},
      {"get_settings", {},
       [](const Invocation&, const json&) -> Result<json> { return settings_to_json(current_settings()); }},
      {"set_settings", {{"settings", Arg::Any}},
       [](const Invocation&, const json& a) -> Result<json> {
         // The rule lets any value through, so judging the content is left to this call. The
         // answer is built from what it returns, not from what the page sent.
         auto stored = apply_new_settings(a["settings"]);
         if (!stored) return stored.take_error();
         return settings_to_json(*stored);
       }},
      {"guide_report", {{"ticked", Arg::TextList}, {"current", Arg::Text}, {"finished", Arg::Bool}},
       [](const Invocation&, const json& a) -> Result<json> {
         // Converting to a vector of strings throws on an item that is not a text; the TextList
         // rule has ruled that out.
         app_services()->guide_report(a["ticked"].get<std::vector<std::string>>(), text_arg(a, "current"),
                                      a["finished"].get<bool>());
         return json(nullptr);
       }},
      {"bubble_groups", {}, [](const Invocation&, const json&) -> Result<json> { return bubble_groups_json(); }},
  };
  return table;
}

// Runs a body; whatever escapes it becomes the answer "Something went wrong." with `what`.
Result<json> run_body(const Command& command, const Invocation& call, const json& args, const char* what) {
  try {
    return command.body(call, args);
  } catch (...) {
    // Has to stand inside the handler, where the escaped exception is still the current one.
    report_current_panic();
    return fail(fmt::format("Something went wrong.\n{}", what));
  }
}

}  // namespace

std::vector<std::string> app_command_names() {
  std::vector<std::string> names;
  for (const auto& c : command_table()) names.emplace_back(c.name);
  return names;
}

bool dispatch_app_command(const Invocation& call, const CommandReply& reply) {
  const auto& table = command_table();
  // Compares the text of the names. If two rows shared a name, the first would answer.
  auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return call.command == c.name; });
  if (it == table.end()) return false;
  const Command& command = *it;

  // A page that passes nothing passes no arguments.
  json args = call.args.is_object() ? call.args : json::object();
  if (Status checked = check_args(command, args); !checked) {
    // A refused call still counts as handled: returning false would make app_command_handler send
    // a second answer.
    reply(checked.take_error());
    return true;
  }
  if (!command.off_ui_thread) {
    reply(run_body(command, call, args, "command panicked"));
    return true;
  }
  // The call, arguments and reply are copied because this function returns before the thread is
  // done. The row is taken by reference, as it lives in the static table.
  auto thread = spawn_thread("quorla-query", kDefaultStack, [&command, call, args, reply] {
    reply(run_body(command, call, args, "query panicked"));
  });
  // When the thread cannot start, its body never runs, so the one answer has to be given here.
  if (!thread) reply(fail("Something went wrong.\n" + thread.error()));
  else thread->detach();
  return true;
}

CommandHandler app_command_handler() {
  return [](const Invocation& call, CommandReply reply) {
    // False means that reply has not been used, so the refusal is the call's only answer.
    if (!dispatch_app_command(call, reply))
      reply(fail("The request was not understood.\nunknown command " + call.command));
  };
}

void on_painted(std::uint64_t id, const json& page_times) {
  auto services = app_services();
  // One copy supplies both the id and the tap time, so the comparison and the measurement concern
  // the same showing.
  MenuShowing showing = services->current_menu_showing();
  // A report may arrive after the menu was shown again. If id 4 reports while 5 is current, timing
  // it against the newer tap would mislead, so the record carries a null time and names 5 as
  // current.
  if (showing.show_id == id) {
    double ms = duration_ms(std::chrono::steady_clock::now() - showing.tapped_at);
    json record{{"id", id}, {"ms_since_tap", ms}};
    // The page's own times since the showing reached it (drawn, first and second frame): numbers only.
    if (page_times.is_object()) {
      json page = json::object();
      // Picks known keys only and drops values that are not numbers: {"drawn": 12, "first_frame":
      // "x"} is logged as {"drawn": 12}. An object with nothing usable is logged as an empty one.
      for (const char* key : {"drawn", "first_frame", "second_frame"})
        if (auto it = page_times.find(key); it != page_times.end() && it->is_number()) page[key] = *it;
      record["page"] = page;
    }
    services->log("painted", record);
  } else {
    services->log("painted",
                  json{{"id", id}, {"ms_since_tap", nullptr}, {"note", "stale id"}, {"current", showing.show_id}});
  }
}

void on_ui_ready(const std::string& window) {
  app_services()->log("ui_ready", json{{"window", window}});
  // Any window's report is logged, but only the menu goes on to register drop targets.
  if (window != "menu") return;
  auto registration = [] {
    // A result of 0 leaves the flag as it was. Setting it again on a later "ui_ready" changes
    // nothing.
    if (app_services()->register_drop_targets("ui_ready") != 0) drop_target_ready.exchange(true);
  };
  // Commands arrive on the UI thread; without a running shell there is no other thread to ask.
  if (on_ui_thread() || !shell_running()) registration();
  else run_on_ui(registration);
}

}  // namespace quorla
