// What the page bridge hands the program: commands by name with a JSON argument, answered once
// with a JSON value or an error text, and events that pages emit. The calling window's label comes
// from the web view that sent the call, never from the page.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quorla {

using json = nlohmann::json;

// JSON text as everything the shell sends is written: compact, invalid UTF-8 replaced.
std::string json_text(const json& value);

struct Invocation {
  std::string label;    // the calling window
  std::string command;  // snake_case name, already checked against the window's grants
  json args;            // what the page passed (null when it passed nothing)
};

// Answers one invocation: a value resolves the page's promise, an error rejects it with the text.
// Call it once, from any thread; an invocation whose reply is dropped unanswered rejects with
// "Something went wrong.\nno answer".
using CommandReply = std::function<void(Result<json>)>;

// Runs on the UI thread for every granted invocation; long work goes to a thread of its own,
// which answers through the reply.
using CommandHandler = std::function<void(const Invocation&, CommandReply)>;

// A handler for commands that answer at once, on the UI thread.
CommandHandler answer_commands(std::function<Result<json>(const Invocation&)> body);

// An event a page emitted with quorla.emit, on the UI thread.
using PageEventHandler =
    std::function<void(const std::string& label, const std::string& event, const json& payload)>;

// The injected script that defines the bridge global of a window with this label.
std::string bridge_script(const std::string& label);

}  // namespace quorla
