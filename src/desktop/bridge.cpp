// The native end of the page bridge: every call of a page arrives here on the UI thread, is given
// the label of the web view that sent it, is checked against that window's grants, and only then
// reaches the program (commands, page events) or the window itself (window operations).
#include "desktop/bridge.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/thread.h"
#include "desktop/shell_internal.h"

namespace quorla {

using shell_detail::Window;

namespace {

constexpr const char* kHandlerName = "quorla";

// One pending answer. Its GObjects are touched and released only on the UI thread.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  void finish(const Result<json>& result) {
    if (!reply) return;
    json answer = result ? json{{"ok", true}, {"value", result.value()}}
                         : json{{"ok", false}, {"error", result.error()}};
    std::string text = json_text(answer);
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }
};

// What the program holds while it works on an answer: answering (or dropping it unanswered)
// queues the finish for the UI thread.
struct ReplyHandle {
  std::shared_ptr<PendingReply> pending;
  std::atomic<bool> answered{false};

  void answer(Result<json> result) {
    if (answered.exchange(true)) return;
    if (on_ui_thread()) {
      pending->finish(result);
      return;
    }
    run_on_ui([pending = pending, result = std::move(result)] { pending->finish(result); });
  }
  ~ReplyHandle() {
    if (!answered) answer(fail("Something went wrong.\nno answer"));
  }
};

CommandReply make_reply(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  auto handle = std::make_shared<ReplyHandle>();
  handle->pending = std::move(pending);
  return [handle](Result<json> result) { handle->answer(std::move(result)); };
}

// Program commands are snake_case words; anything else is no command any grant names.
bool is_command_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string refusal(const std::string& name, const std::string& label) {
  return fmt::format("command {} not allowed for window {}", name, label);
}

struct WindowOp {
  const char* name;
  std::string_view permission;
};
constexpr WindowOp kWindowOps[] = {
    {"close", kWindowClosePermission},
    {"minimize", kWindowMinimizePermission},
    {"startDragging", kWindowStartDraggingPermission},
    {"toggleMaximize", kWindowToggleMaximizePermission},
    {"internalToggleMaximize", kWindowInternalToggleMaximizePermission},
};

void run_window_op(const std::string& label, const std::string& op) {
  // After the answer: closing destroys the web view that is still inside its message handler.
  run_on_ui([label, op] {
    Window* w = shell_detail::find_window(label);
    if (!w) return;
    GtkWindow* gw = GTK_WINDOW(w->window);
    if (op == "close") {
      gtk_widget_destroy(w->window);
    } else if (op == "minimize") {
      gtk_window_iconify(gw);
    } else if (op == "toggleMaximize" || op == "internalToggleMaximize") {
      if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
      else if (gtk_window_get_resizable(gw)) gtk_window_maximize(gw);
    } else if (op == "startDragging") {
      GdkDisplay* display = gtk_widget_get_display(w->window);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
    }
  });
}

void handle_message(const std::string& label, JSCValue* value, const CommandReply& reply) {
  auto* st = shell_detail::state();
  Window* w = shell_detail::find_window(label);
  if (!st || !w) return reply(fail("Something went wrong.\nthe window is closing"));

  char* raw = jsc_value_to_string(value);
  json message = json::parse(raw ? raw : "", nullptr, false);
  g_free(raw);
  if (message.is_discarded() || !message.is_object() || !message["kind"].is_string() ||
      !message["name"].is_string())
    return reply(fail("The request was not understood.\nbad bridge message"));
  std::string kind = message["kind"];
  std::string name = message["name"];
  json args = message.value("args", json());

  // Only the program's own pages are granted anything.
  const char* uri = webkit_web_view_get_uri(w->view);
  bool own_page = uri && shell_detail::is_app_url(uri);
  const PermissionAuthority& grants = st->config.permissions;

  if (kind == "invoke") {
    if (!own_page || !is_command_name(name) || !grants.allows(label, command_permission(name)))
      return reply(fail(refusal(name, label)));
    if (!st->config.on_command) return reply(fail("Something went wrong.\nno command handler"));
    st->config.on_command(Invocation{label, name, std::move(args)}, reply);
    return;
  }
  if (kind == "emit") {
    if (!own_page || !grants.allows(label, kEmitPermission)) return reply(fail(refusal("emit", label)));
    if (st->config.on_page_event) st->config.on_page_event(label, name, args);
    return reply(json(nullptr));
  }
  if (kind == "window") {
    for (const auto& op : kWindowOps) {
      if (name != op.name) continue;
      std::string shown = "window." + name;
      if (!own_page || !grants.allows(label, op.permission)) return reply(fail(refusal(shown, label)));
      reply(json(nullptr));
      run_window_op(label, name);
      return;
    }
  }
  reply(fail(refusal(name, label)));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  const std::string& label = *static_cast<std::string*>(data);
  CommandReply answer = make_reply(reply, value);
  try {
    handle_message(label, value, answer);
  } catch (...) {
    report_current_panic();
    answer(fail("Something went wrong.\ncommand panicked"));
  }
  return TRUE;
}

}  // namespace

CommandHandler answer_commands(std::function<Result<json>(const Invocation&)> body) {
  return [body = std::move(body)](const Invocation& call, CommandReply reply) { reply(body(call)); };
}

namespace shell_detail {

void attach_bridge(Window& window, WebKitUserContentManager* manager) {
  std::string source = bridge_script(window.def.label);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // Each window has a content manager of its own, so a message names its window by where it
  // arrives: the label travels with the handler, never with the message.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  g_signal_connect_data(manager, "script-message-with-reply-received::quorla", G_CALLBACK(on_script_message),
                        new std::string(window.def.label),
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
}

}  // namespace shell_detail

}  // namespace quorla
