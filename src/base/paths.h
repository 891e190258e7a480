// Where the program keeps its files. Every folder resolves from the environment (HOME, the XDG
// variables, TMPDIR) at the time of the call, so each test and each running instance can have
// folders of their own.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace quorla {

namespace fs = std::filesystem;

// ${XDG_STATE_HOME:-~/.local/state}/Quorla: the log, temps.txt and the tool-window cache.
// Without HOME either, a private folder in the system's temporary folder stands in.
fs::path state_dir();
// ${XDG_CONFIG_HOME:-~/.config}/Quorla: settings.json and stats.json.
fs::path config_dir();
// The parent of config_dir(), where the folders of the former product names sit beside ours.
fs::path config_home();
// ${XDG_DATA_HOME:-~/.local/share}/icons/hicolor/scalable/apps/quorla.svg: the application's icon
// where desktops, the tray's host and the autostart entry find it.
fs::path app_icon_file();
// ${TMPDIR:-/tmp}
fs::path system_temp_dir();
// ${TMPDIR:-/tmp}/Quorla-<uid>: the converters' scratch folder, emptied at every start.
// Created 0700; refused when it is a link or belongs to another user.
Result<fs::path> temp_root();
// $XDG_RUNTIME_DIR/quorla (the single-instance lock and socket); when that variable is unset,
// state_dir()/run, which no start-up sweep touches. Created 0700 and owner-checked.
Result<fs::path> runtime_dir();

// Creates `dir` (and its parents) when missing and checks that it is a real folder, not a link,
// owned by the calling user; its mode is set to 0700. The error is a message with the OS detail.
Status ensure_private_dir(const fs::path& dir);

}  // namespace quorla
