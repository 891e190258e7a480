/*
 * Keeps the usage counters as one JSON object in memory and mirrors it to disk. Whatever is loaded
 * passes through normalize_stats first, so the code that counts can rely on a full set of members.
 * Changes and saves take the same lock, and a save writes the whole object, not a difference.
 * load_stats replaces the object, so it has to run before the first count, or that count is lost.
 */
#include "settings/stats.h"

#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "settings/config_file.h"
#include "settings/store.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

// A null has no members, so normalize_stats fills in every count as 0, with all kind keys present.
json zero_counters() { return normalize_stats(nullptr); }

struct Counters {
  std::mutex mu;  // guards the value and is held across every save, so saves never interleave
  json value = zero_counters();
  // Also guarded by `mu`: load_stats sets it and save_locked hands it to the file writer.
  SetAside set_aside;
};

// Never destroyed: a job worker may still count while the process exits.
Counters& counters() {
  static Counters* c = new Counters;
  return *c;
}

// A member that is a number written as a non-negative integer; anything else counts as 0.
std::uint64_t count_of(const json& object, const char* name) {
  if (!object.is_object()) return 0;
  auto it = object.find(name);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Reached by integers stored as signed, for example ones built in code. A negative number or a
  // fraction such as 3.0 falls through to 0.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

void add_one(json& object, const std::string& name) {
  std::uint64_t n = count_of(object, name.c_str());
  // Stops at the largest value instead of wrapping round to 0.
  object[name] = n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

// Call with the lock held.
void save_locked(Counters& c) {
  // A failed save is only logged; the counts stay in memory, and the next save writes them too.
  if (auto saved = replace_config_file(stats_file_path(), dump_json(c.value), c.set_aside); !saved) {
    write_log_record("error", json{{"where", "stats save"}, {"error", saved.error()}});
  }
}

}  // namespace

fs::path stats_file_path() { return settings_file_path().parent_path() / "stats.json"; }

json normalize_stats(const json& v) {
  json out = json::object();
  out["converted"] = count_of(v, "converted");
  // Files from before the convert count existed count every conversion as one.
  out["convert"] = v.is_object() && v.contains("convert") ? count_of(v, "convert") : out["converted"].get<std::uint64_t>();
  out["tools"] = count_of(v, "tools");
  out["actions"] = count_of(v, "actions");
  static const json kNone = json::object();
  const json& kinds_in = v.is_object() && v.contains("kinds") && v["kinds"].is_object() ? v["kinds"] : kNone;
  json kinds = json::object();
  // Walks the known kinds rather than the input, so unknown keys are dropped and absent ones
  // become 0.
  for (FileKind kind : kAllFileKinds) {
    std::string key(kind_key(kind));
    kinds[key] = count_of(kinds_in, key.c_str());
  }
  out["kinds"] = std::move(kinds);
  out["tester"] = v.is_object() && v.contains("tester") && v["tester"].is_boolean() && v["tester"].get<bool>();
  return out;
}

void load_stats() {
  ConfigFileRead file = read_config_file(stats_file_path());
  json value = nullptr;
  bool unusable = !file.missing && !file.ok();
  if (file.ok()) {
    try {
      value = json::parse(file.bytes);
    } catch (const json::exception&) {
      unusable = true;
    }
  }
  json loaded = normalize_stats(value);
  write_log_record("stats", json{{"from", "load"}, {"stats", loaded}});
  Counters& c = counters();
  std::lock_guard lock(c.mu);
  c.value = std::move(loaded);
  // Makes the first save keep the unusable file as ".bad" before the zeros replace it.
  c.set_aside.pending = unusable;
}

void count_conversion(MenuSection section, FileKind kind) {
  // The lock is not recursive, so each step takes it separately; a count made between them is
  // simply saved as well.
  raise_conversion_counts(section, kind);
  save_stats();
}

void save_stats() {
  Counters& c = counters();
  std::lock_guard lock(c.mu);
  save_locked(c);
}

void raise_conversion_counts(MenuSection section, FileKind kind) {
  Counters& c = counters();
  std::lock_guard lock(c.mu);
  add_one(c.value, "converted");
  if (section == MenuSection::Convert) {
    add_one(c.value, "convert");
    // The range check keeps a value outside the known kinds from adding a stray key.
    if (static_cast<std::size_t>(kind) < kAllFileKinds.size()) add_one(c.value["kinds"], std::string(kind_key(kind)));
  } else if (section == MenuSection::Tools) {
    add_one(c.value, "tools");
  }
}

void count_action_use() {
  Counters& c = counters();
  std::lock_guard lock(c.mu);
  add_one(c.value, "actions");
  save_locked(c);
}

json current_stats() {
  Counters& c = counters();
  std::lock_guard lock(c.mu);
  return c.value;
}

std::uint64_t converted_total() {
  Counters& c = counters();
  std::lock_guard lock(c.mu);
  return count_of(c.value, "converted");
}

}  // namespace quorla
