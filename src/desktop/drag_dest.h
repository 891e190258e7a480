// A GTK window as the target of file drags from other programs (text/uri-list over XDND). The
// window itself takes every drag: the widgets inside it (the web view) have their own drop
// handling taken away, so nothing reaches the page. The source's file list arrives
// asynchronously, so the first answer to a drag is given when it has come. GTK reports a leave
// right before every drop; the leave is therefore held back until the main loop is idle, and a
// drop that follows cancels it. A source tells of the pointer only when it moves, and a GTK source
// not while its last motion is unanswered, so the handlers are given the pointer's place as the window
// system has it, are asked again every 50 ms while a drag is over the window (the source hears when
// the answer changes), and a drop is where the button was let go. UI thread only, like all of GTK.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorla {

// Drop effects as bits, in the records' numbering: what a source allows and what we answer.
inline constexpr unsigned kEffectNone = 0;
inline constexpr unsigned kEffectCopy = 1;
inline constexpr unsigned kEffectMove = 2;
inline constexpr unsigned kEffectLink = 4;

// The text/uri-list target, the one file list format we take.
inline constexpr const char* kUriListTarget = "text/uri-list";

// What the drag brings.
struct DragOffer {
  std::vector<std::string> formats;  // the source's targets in its order, at most kMaxDragFormats
  bool has_uri_list = false;
  bool has_icon_list = false;  // "x-special/gnome-icon-list": desktop icons of a file manager
  std::vector<std::filesystem::path> paths;  // the local files of the uri-list, in order
  std::size_t other_uris = 0;  // uri-list entries that are no local file (remote or virtual)
};

inline constexpr std::size_t kMaxDragFormats = 65;

// The window's answers. Points are screen pixels; `allowed` the source's effects as bits.
struct DragDestHandlers {
  // A drag came over the window. False refuses it (effect none) without asking for its files.
  std::function<bool(int x, int y, unsigned allowed)> wants_files;
  // The drag's files have arrived (or it has none: `has_uri_list` false). Gives the effect.
  std::function<unsigned(const DragOffer& offer, int x, int y, unsigned allowed)> enter;
  std::function<unsigned(int x, int y, unsigned allowed)> over;
  std::function<void()> leave;
  // The drop, with the files read again at that moment (none when the source offers no uri-list).
  // Gives what the source is told: copy means done, none means the drop failed. The source is
  // never asked to delete anything.
  std::function<unsigned(const std::optional<DragOffer>& offer, int x, int y, unsigned allowed)> drop;
};

// One widget that a registration worked on.
struct DragDestEntry {
  std::string id;          // the X window id as "0x..." when the widget has one, else its address
  std::string type;        // the widget's type ("GtkWindow", "WebKitWebView")
  bool destination = false;  // the window itself; false for a widget inside it
  bool revoked = false;    // it had drop handling of its own, which was taken away
  bool registered = false; // the window now answers drags
};

struct DragDestReport {
  std::size_t children = 0;  // widgets inside the window
  std::size_t newly = 0;     // widgets done by this registration
  std::size_t total = 0;     // widgets done by all registrations so far, gone ones not counted
  std::vector<DragDestEntry> entries;
};

// Makes the GtkWindow `window` the drop target with these handlers and takes drop handling away
// from every widget inside it. Widgets done before are skipped, unless they took drop handling
// back meanwhile. The latest handlers given are the ones that answer.
DragDestReport register_drag_dest(void* window, const DragDestHandlers& handlers);

// Takes drop handling away from every widget inside the GtkWindow `window` (its web view), so a
// file dropped there never reaches the page. Gives how many widgets had drop handling.
std::size_t take_drops_from_children(void* window);

// How far the pointer must move with the button down before GTK calls it a drag (device pixels).
int gtk_drag_threshold();

// Whether the primary button is down at this moment, asked of the window system (UI thread; false
// without a display). A source drops when the user lets go of the button, so a drop that arrives
// while it is still held was made by the source itself: GTK sources drop on Space and Enter.
bool primary_button_held();

}  // namespace quorla
