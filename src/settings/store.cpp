#include "settings/store.h"

#include <array>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/thread.h"
#include "settings/config_file.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

struct Store {
  std::shared_mutex live_mu;
  Settings live;
  // Saves run one at a time: a writer holds this across its change, its copy, the file write
  // and (for the settings page) the replacement, so no change undoes another made meanwhile.
  std::mutex save_mu;
  SetAside set_aside;  // guarded by save_mu
  std::mutex hooks_mu;
  std::function<void(bool)> autostart;
  std::function<void(const json&)> menu_settings;
};

// Never destroyed: detached threads may still save while the process exits.
Store& store() {
  static Store* s = new Store;
  return *s;
}

void log_save_error(const std::string& error) {
  write_log_record("error", json{{"where", "settings save"}, {"error", error}});
}

// Call with save_mu held.
Status save_locked(const Settings& settings) {
  return replace_config_file(settings_file_path(), settings_file_text(settings), store().set_aside);
}

// Runs `change` on the live record under the write lock; when it reports a change, saves a copy.
template <class Change>
void change_field(Change change) {
  Store& st = store();
  std::lock_guard save(st.save_mu);
  Settings copy;
  {
    std::unique_lock write(st.live_mu);
    if (!change(st.live)) return;
    copy = st.live;
  }
  if (auto saved = save_locked(copy); !saved) log_save_error(saved.error());
}

template <class Hook, class... Args>
void call_hook(Hook Store::*which, Args&&... args) {
  Hook hook;
  {
    std::lock_guard lock(store().hooks_mu);
    hook = store().*which;
  }
  if (!hook) return;
  try {
    hook(std::forward<Args>(args)...);
  } catch (...) {
    report_current_panic();
  }
}

bool file_entry_exists(const fs::path& path) {
  std::error_code ec;
  // Any entry counts, a dangling link included; a folder we cannot look into counts too, so
  // nothing is copied over what might be there.
  auto type = fs::symlink_status(path, ec).type();
  return type != fs::file_type::not_found;
}

// Copies through a temporary name so an interrupted copy never leaves a half file under `to`.
bool copy_new_file(const fs::path& from, const fs::path& to) {
  fs::path tmp = to;
  tmp += ".tmp";
  std::error_code ec;
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return false;
  }
  return true;
}

}  // namespace

fs::path settings_file_path() { return config_dir() / "settings.json"; }

std::optional<Migration> migrate_old_settings() {
  const fs::path ours = settings_file_path().parent_path();
  if (file_entry_exists(ours / "settings.json")) return std::nullopt;
  for (const char* former : {"Dravonek", "Vesko"}) {
    const fs::path old = ours.parent_path() / former;
    std::error_code ec;
    if (!fs::is_regular_file(old / "settings.json", ec)) continue;
    fs::create_directories(ours, ec);
    if (ec || !fs::is_directory(ours, ec)) return std::nullopt;
    Migration migration{former, {}};
    for (const char* name : {"settings.json", "stats.json"}) {
      if (file_entry_exists(ours / name) || !fs::is_regular_file(old / name, ec)) continue;
      if (copy_new_file(old / name, ours / name)) migration.copied.emplace_back(name);
    }
    return migration;
  }
  return std::nullopt;
}

void load_settings() {
  const fs::path path = settings_file_path();
  ConfigFileRead file = read_config_file(path);
  Settings loaded = default_settings();
  bool first_run = false;
  bool unusable = false;
  json problems = nullptr;
  if (file.missing) {
    first_run = true;
  } else if (!file.ok()) {
    unusable = true;
    problems = fmt::format("read failed: {}", file.error);
  } else {
    json value;
    try {
      value = json::parse(file.bytes);
    } catch (const json::exception& e) {
      unusable = true;
      problems = fmt::format("broken file: {}", e.what());
    }
    if (!unusable) {
      SettingsRead read = settings_from_json(value);
      loaded = std::move(read.settings);
      if (!read.problems.empty()) problems = read.problems;
    }
  }

  Store& st = store();
  {
    std::lock_guard save(st.save_mu);
    st.set_aside.pending = unusable;
    {
      std::unique_lock write(st.live_mu);
      st.live = loaded;
    }
    if (first_run) {
      if (auto saved = save_locked(loaded); !saved) log_save_error(saved.error());
    }
  }
  write_log_record("settings", json{{"from", "load"},
                                    {"path", path.string()},
                                    {"first_run", first_run},
                                    {"problems", problems},
                                    {"settings", settings_to_json(loaded)}});
}

Status write_settings_file(const Settings& settings) {
  std::lock_guard save(store().save_mu);
  return save_locked(settings);
}

Settings current_settings() {
  Store& st = store();
  std::shared_lock read(st.live_mu);
  return st.live;
}

Result<Settings> apply_new_settings(const json& value) {
  SettingsRead read = settings_from_json(value);
  if (!read.problems.empty()) {
    std::string message = fmt::format("Some settings were not valid: {}.", fmt::join(read.problems, ", "));
    write_log_record("error", json{{"where", "set_settings"}, {"error", message}});
    return fail(message);
  }
  Settings next = std::move(read.settings);
  Store& st = store();
  {
    std::lock_guard save(st.save_mu);
    const Settings before = current_settings();
    next.last_save_folder = before.last_save_folder;
    next.last_section = before.last_section;
    next.guide_done = before.guide_done;
    if (auto saved = save_locked(next); !saved) {
      log_save_error(saved.error());
      return fail("Could not save the settings.");
    }
    {
      std::unique_lock write(st.live_mu);
      st.live = next;
    }
    // Inside the save lock, so two quick changes reach autostart in the order they were saved.
    if (next.start_with_windows != before.start_with_windows) call_hook(&Store::autostart, next.start_with_windows);
  }
  call_hook(&Store::menu_settings, json{{"color", next.color},
                                        {"style", next.style},
                                        {"theme", next.theme},
                                        {"ink", next.ink},
                                        {"quor", quor_to_json(next.quor)}});
  write_log_record("settings", json{{"from", "set_settings"}, {"settings", settings_to_json(next)}});
  return next;
}

void remember_last_section(std::string_view section) {
  if (section != "convert" && section != "tools" && section != "actions") return;
  change_field([section](Settings& live) {
    if (live.last_section == section) return false;
    live.last_section = std::string(section);
    return true;
  });
}

void mark_guide_done() {
  change_field([](Settings& live) {
    if (live.guide_done) return false;
    live.guide_done = true;
    return true;
  });
}

void remember_save_folder(const std::string& folder) {
  // Every pick is written, even the same folder again: the file then always holds the last pick.
  change_field([&folder](Settings& live) {
    live.last_save_folder = folder;
    return true;
  });
}

void set_autostart_hook(std::function<void(bool on)> hook) {
  std::lock_guard lock(store().hooks_mu);
  store().autostart = std::move(hook);
}

void set_menu_settings_hook(std::function<void(const json& payload)> hook) {
  std::lock_guard lock(store().hooks_mu);
  store().menu_settings = std::move(hook);
}

}  // namespace quorla
