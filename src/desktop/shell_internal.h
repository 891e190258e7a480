// Shared by the shell's own .cpp files (never included elsewhere): the UI-thread state with its
// GTK and WebKit objects.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/shell.h"
#include "desktop/ui_call.h"

namespace quorla::shell_detail {

struct Window {
  WindowDef def;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct State {
  ShellConfig config;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  int exit_code = 0;
  bool stopping = false;
};

// The running shell's state; UI thread only. Null while no shell runs.
State* state();
Window* find_window(std::string_view label);
// The label kept on a web view of ours ("" for a view we do not know).
std::string label_of_view(WebKitWebView* view);

// Writes a record through the configured writer.
void write_record(std::string_view kind, const json& fields);

// True for an address on the app origin (the only pages granted anything).
bool is_app_url(std::string_view url);

// bridge.cpp: the injected script and the message handler of one window's web view.
void attach_bridge(Window& window, WebKitUserContentManager* manager);
// scheme.cpp: both schemes on a fresh web context.
void register_schemes(WebKitWebContext* context);

inline constexpr const char* kNotRunning = kUiNotRunning;

}  // namespace quorla::shell_detail
