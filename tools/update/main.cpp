// Developer driver of the updater: one check of the update feed, as the tray's "Check for updates"
// (--by-user) or the automatic check makes it, with the configured feed (or QUORLA_UPDATE_URL), the
// build's key or --pubkey, and the system's CAs or --ca. The boxes are written to standard output as
// JSON lines and the install prompt is answered by --answer (default no); the log goes to standard
// error. A found, accepted and verified update is installed for real: the installer is started and
// the driver ends with 0.
//
//   quorla-update-check [--by-user] [--ca FILE] [--pubkey TEXT] [--answer yes|no]
//
// Exit code: 0 when the check ended without an error, 1 when it failed, 2 on a usage error.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/leak_check.h"
#include "core/log.h"
#include "update/updater.h"

using namespace quorla;

namespace {

int usage() {
  std::cerr << "usage: quorla-update-check [--by-user] [--ca FILE] [--pubkey TEXT] [--answer yes|no]\n";
  return 2;
}

void print_line(const nlohmann::json& line) {
  std::cout << dump_json(line) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  bool by_user = false;
  std::string answer = "no";
  UpdaterSettings settings = built_in_updater_settings();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--by-user") {
      by_user = true;
    } else if (arg == "--ca") {
      const char* v = value();
      if (!v) return usage();
      settings.ca_file = v;
    } else if (arg == "--pubkey") {
      const char* v = value();
      if (!v) return usage();
      settings.pubkey = v;
    } else if (arg == "--answer") {
      const char* v = value();
      if (!v || (std::string(v) != "yes" && std::string(v) != "no")) return usage();
      answer = v;
    } else {
      return usage();
    }
  }

  static std::atomic<bool> failed{false};
  set_updater_settings(settings);
  UpdateHooks h;
  h.log = [](std::string_view kind, const nlohmann::json& fields) {
    static const auto start = std::chrono::steady_clock::now();
    auto t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cerr << format_log_record(static_cast<std::uint64_t>(t.count()), kind, fields) << std::endl;
    if (kind == "error") failed = true;
  };
  h.ask = [answer](const std::string& text) {
    print_line({{"box", "ask"}, {"caption", "Quorla update"}, {"text", text}, {"answer", answer}});
    return answer == "yes";
  };
  h.message = [](const std::string& text, UpdateIcon icon) {
    print_line({{"box", "message"},
                {"caption", "Quorla"},
                {"icon", icon == UpdateIcon::warning ? "warning" : "information"},
                {"text", text}});
  };
  h.exit = [](int code) {
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(leaks_found() ? kLeakExitCode : code);
  };
  set_update_hooks(std::move(h));
  check_for_updates(by_user);
  return failed ? 1 : 0;
}
