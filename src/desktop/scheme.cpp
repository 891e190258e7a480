// The two schemes of the shell: the app origin, answered on the UI thread from the embedded page
// store, and the program's "quorla" scheme, answered by the program's handler on a thread of its
// own per request and finished back on the UI thread.
#include "desktop/scheme.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/thread.h"
#include "desktop/shell_internal.h"

namespace quorla {

namespace {

// The request's path without its query, percent-escapes decoded.
std::string request_path(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw ? raw : "";
  // The query is cut before decoding, so an escaped question mark stays in the path: "/a%3Fb?c"
  // gives "/a?b".
  if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  return percent_decode(path);
}

// Completes a request from a body held in memory. It runs on the UI thread for both schemes and
// leaves the request's reference count alone, so a caller that took a reference drops it
// afterwards.
void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The body moves to the heap because WebKit may still read the stream after this function
  // returns; the GBytes deletes the string when its last reference goes.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  // Appending keeps repeated names as separate headers, so a Content-Type listed here would be
  // added to the one set above, not replace it.
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers entirely within the callback. The lookup is exact, with no index page or fallback: "/"
// gets a 404 unless the table has an entry of that very name, and so does every path once the
// shell state is gone.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  auto* st = shell_detail::state();
  std::string path = request_path(request);
  const PageEntry* entry = st ? find_page(st->config.pages, path) : nullptr;
  if (!entry) {
    finish(request, SchemeResponse{404, "text/plain; charset=utf-8", {}, "Not found"});
    return;
  }
  // The store's bytes live as long as the program: hand them over without a copy.
  GInputStream* stream = g_memory_input_stream_new_from_data(entry->data, static_cast<gssize>(entry->size), nullptr);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(entry->size));
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  std::string type(entry->content_type);
  webkit_uri_scheme_response_set_content_type(answer, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  if (st->config.page_headers) {
    // The lookup needs the leading slash but page_headers gets the path without it:
    // "/tools/kit/kit.js" is passed as "tools/kit/kit.js". The view points into path, which must
    // stay unchanged until the call returns.
    std::string_view page = path;
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    for (const auto& [name, value] : st->config.page_headers(page))
      soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

// Reads all the handler needs from the request while on the UI thread. The worker then sees only
// that copy and carries the request pointer back to the UI thread without using it.
void on_file_request(WebKitURISchemeRequest* request, gpointer) {
  auto* st = shell_detail::state();
  SchemeRequest call;
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
    call.label = shell_detail::label_of_view(view);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  call.uri = uri ? uri : "";
  call.path = request_path(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          static_cast<decltype(call.headers)*>(out)->emplace_back(name, value);
        },
        &call.headers);
  }
  // A copy of the handler goes to the worker, which therefore never reaches into the shell state
  // from its own thread.
  SchemeHandler handler = st ? st->config.on_file_request : SchemeHandler();
  if (!handler) {
    finish(request, SchemeResponse{404, "text/plain; charset=utf-8", {}, "Not found"});
    return;
  }
  // Keeps the request alive after this callback returns. Exactly one release must match it: in the
  // UI task after finishing, or below when the thread does not start.
  g_object_ref(request);
  auto started = spawn_thread("quorla-file", kDefaultStack, [request, handler, call = std::move(call)] {
    SchemeResponse response;
    try {
      response = handler(call);
    } catch (...) {
      // A handler that throws still yields an answer: the page gets a plain 500 while the details
      // go to the panic report.
      report_current_panic();
      response = SchemeResponse{500, "text/plain; charset=utf-8", {}, "Something went wrong."};
    }
    // The request is finished where it arrived; if the shell has stopped, it goes with the process.
    run_on_ui([request, response = std::move(response)]() mutable {
      finish(request, std::move(response));
      g_object_unref(request);
    });
  });
  // Without a thread the lambda never runs, so the answer and the release of the reference both
  // happen here, already on the UI thread.
  if (!started) {
    shell_detail::write_record("error", json{{"where", "file request spawn"}, {"error", started.error()}});
    finish(request, SchemeResponse{500, "text/plain; charset=utf-8", {}, "Something went wrong."});
    g_object_unref(request);
  }
}

}  // namespace

namespace shell_detail {

// Marks both schemes as secure, so WebKit treats their pages like https ones, and as CORS-enabled,
// so requests from one origin to the other can succeed under CORS rules. The callbacks get no user
// data; they look up the shell state on each request.
void register_schemes(WebKitWebContext* context) {
  std::string app(kAppScheme), files(kFileScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const std::string* scheme : {&app, &files}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme->c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->c_str());
  }
  webkit_web_context_register_uri_scheme(context, app.c_str(), on_app_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, files.c_str(), on_file_request, nullptr, nullptr);
}

}  // namespace shell_detail

}  // namespace quorla
