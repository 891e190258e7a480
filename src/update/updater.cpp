/*
 * Checks for an update, asks, downloads, verifies and starts the installer, either on a timer
 * thread or at the user's request. Both ways pass through check_for_updates, which lets one check
 * run at a time and turns a failed flow into a log record and, for the user, a message. The
 * default flow is run_update_flow, which ends in install_update. Contact with the rest of the
 * program goes largely through the replaceable UpdateHooks, while g_settings holds the feed and
 * key.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fd_io.h"
#include "base/file_io.h"
#include "base/os_error.h"
#include "base/seam.h"
#include "base/thread.h"
#include "base/version.h"
#include "core/detached.h"
#include "core/env.h"
#include "core/log.h"
#include "jobs/cancel.h"
#include "settings/autostart.h"
#include "update/feed.h"
#include "update/http.h"
#include "update/minisign.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kFirstCheck = 20s;
// 43,200 seconds are 12 hours, counted from the end of one check to the start of the next.
constexpr auto kBetweenChecks = 43'200s;
constexpr auto kSettleAfterShutdown = 150ms;
constexpr std::size_t kPackageBudget = std::size_t{1} << 30;  // 1 GiB
constexpr const char* kInstallerName = "quorla-installer";

// Fills just the hooks left empty, so code here can call any hook without testing it first.
UpdateHooks with_defaults(UpdateHooks h) {
  if (!h.log) h.log = [](std::string_view kind, const json& fields) { write_log_record(kind, fields); };
  // Without a real prompt the answer is no, so an update is not installed merely because nobody
  // could be asked.
  if (!h.ask) h.ask = [](const std::string&) { return false; };
  if (!h.message) h.message = [](const std::string&, UpdateIcon) {};
  if (!h.reset_menu) h.reset_menu = [] {};
  if (!h.close_tool_windows) h.close_tool_windows = [](std::string_view) {};
  if (!h.shutdown_jobs) h.shutdown_jobs = [](std::chrono::nanoseconds limit) { (void)shutdown_jobs(limit); };
  if (!h.start_installer)
    h.start_installer = [](const std::vector<std::string>& argv) -> Status {
      auto started = start_detached(argv);
      if (!started) return started.take_error();
      return {};
    };
  if (!h.exit) h.exit = [](int code) { std::exit(code); };
  if (!h.now) h.now = [] { return std::chrono::steady_clock::now(); };
  if (!h.sleep)
    h.sleep = [](std::chrono::nanoseconds d) {
      // True means go on; a hook that gives false ends the loop in poll_update_check.
      std::this_thread::sleep_for(d);
      return true;
    };
  if (!h.flow) h.flow = run_update_flow;
  if (!h.packaged) h.packaged = [] { return package_family_name().has_value(); };
  if (!h.temp_root)
    h.temp_root = [] {
      const char* tmp = std::getenv("TMPDIR");
      return std::string(tmp && *tmp ? tmp : "/tmp");
    };
  return h;
}

constinit Seam<UpdateHooks> g_hooks([] { return with_defaults({}); });
constinit Seam<UpdaterSettings> g_settings([] { return built_in_updater_settings(); });
std::atomic<bool> g_check_running{false};

// The verified package, written where only we can reach it: a fresh 0700 folder, a new file.
struct InstallerFile {
  fs::path folder;
  fs::path file;
};

void remove_installer(const InstallerFile& f) {
  // The file goes first, since rmdir removes only an empty folder. An empty path means that part
  // was not made.
  if (!f.file.empty()) (void)::unlink(f.file.c_str());
  if (!f.folder.empty()) (void)::rmdir(f.folder.c_str());
}

Result<InstallerFile> write_installer(const std::vector<std::uint8_t>& bytes, const std::string& root) {
  std::string pattern = (fs::path(root) / "quorla-update-XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here on pattern holds the real folder name.
  if (!::mkdtemp(pattern.data())) return fail("Could not make a folder for the installer: " + last_os_error_text());
  InstallerFile f{pattern, fs::path(pattern) / kInstallerName};
  // O_EXCL refuses a file that already exists and O_NOFOLLOW a link. O_CLOEXEC keeps the writable
  // descriptor out of programs started meanwhile, and mode 0700 lets the owner run the file.
  UniqueFd fd(::open(f.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (fd.get() < 0) {
    // Taken before the clean-up, whose own system calls may change errno.
    std::string why = last_os_error_text();
    remove_installer({f.folder, {}});
    return fail("Could not write the installer: " + why);
  }
  Status written = write_all(fd.get(), bytes.data(), bytes.size());
  // Each step runs only if the one before it held, so the first failure is the one reported.
  if (written && ::fsync(fd.get()) != 0) written = fail(last_os_error_text());
  // The file must be closed before it is started, because Linux refuses to run one that is open
  // for writing. release() gives up ownership so that the descriptor is not closed twice.
  if (written && ::close(fd.release()) != 0) written = fail(last_os_error_text());
  if (!written) {
    remove_installer(f);
    return fail("Could not write the installer: " + written.error());
  }
  return f;
}

// Target and architecture keep the defaults of FeedValues.
FeedValues feed_values(const UpdaterSettings& settings) {
  FeedValues v;
  v.current_version = kAppVersion;
  v.bundle_type = settings.bundle_type;
  return v;
}

double ms_since(const UpdateHooks& h, std::chrono::steady_clock::time_point start) {
  return duration_ms(h.now() - start);
}

// Install: verify again, write, quiet the program, start the installer and end.
Status install_update(const UpdateHooks& h, const UpdaterSettings& settings, const UpdateRecord& update,
                      const std::vector<std::uint8_t>& package) {
  if (Status verified = verify_package_signature(settings.pubkey, update.signature, package); !verified)
    return verified;
  // Written before the program is quieted, so a full disk leaves menu, tool windows and jobs as
  // they were.
  auto installer = write_installer(package, h.temp_root());
  if (!installer) return installer.take_error();
  prepare_for_update_install();
  // With the default install mode the second argument is "--passive".
  std::vector<std::string> argv{installer->file.string(), "--" + settings.install_mode};
  Status started = h.start_installer(argv);
  // A busy text file: another thread's fork may briefly hold the file open.
  for (int i = 0; i < 5 && !started && started.error().find(os_error_text(ETXTBSY)) != std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    started = h.start_installer(argv);
  }
  if (!started) {
    remove_installer(*installer);
    return fail("The installer could not be started: " + started.error());
  }
  // The installer's file is left in place, as the started program runs from it. The return below
  // is reached only with a hook that comes back.
  h.exit(0);
  return {};
}

}  // namespace

void set_update_hooks(UpdateHooks hooks) { g_hooks.set(with_defaults(std::move(hooks))); }
void reset_update_hooks() { g_hooks.reset(); }
void set_updater_settings(UpdaterSettings settings) { g_settings.set(std::move(settings)); }
UpdaterSettings current_updater_settings() { return *g_settings.get(); }

std::string update_prompt_text(const std::string& offered, const std::string& current, const std::string& notes) {
  // The notes bring their own leading blank line or are empty, so their place directly follows the
  // full stop.
  return fmt::format("A new Quorla is ready: {}. You have {}.{}\n\nInstall it now? Quorla closes for a few seconds and "
                     "starts again.",
                     offered, current, notes);
}

std::string latest_version_text(const std::string& current) {
  return fmt::format("You have the latest Quorla ({}).", current);
}

std::string check_failed_text(const std::string& error) {
  return "Quorla could not check for updates. Check your internet connection and try again.\n\n" + error;
}

// Returns success also when there is no newer version or the user declines; failures go back as
// text for check_for_updates to report.
Status run_update_flow(bool by_user) {
  auto h = g_hooks.get();
  // Copied once, so a change of settings during the check cannot mix one feed with another key.
  UpdaterSettings settings = *g_settings.get();
  const std::string current = kAppVersion;
  const FeedValues values = feed_values(settings);

  // The feed: the configured one, or this check's override (never the key).
  std::vector<std::string> endpoints = settings.endpoints;
  // The override replaces the whole endpoint list, but must be readable and https like the
  // configured ones.
  if (auto override_url = env_override("UPDATE_URL")) {
    if (Status read = check_address(*override_url); !read) return fail("QUORLA_UPDATE_URL: " + read.error());
    if (Status secure = check_secure_endpoint(*override_url); !secure) return secure;
    endpoints = {*override_url};
  }
  // Building the updater: https endpoints and a usable key, or nothing is checked.
  if (endpoints.empty()) return fail("No update endpoint is configured.");
  for (const auto& e : endpoints)
    if (Status secure = check_secure_endpoint(e); !secure) return secure;
  // Parsed here just to fail before any request is made; the later verification reads the key from
  // the settings text again.
  if (auto key = parse_minisign_key(settings.pubkey); !key) return key.take_error();

  // Check.
  const auto check_start = h->now();
  Result<std::optional<UpdateRecord>> checked = fail("Could not fetch a valid release JSON from the remote");
  // Endpoints are tried in order until one gives a valid answer, and "no newer version" counts as
  // one. If none does, the last endpoint's error is returned.
  for (const auto& endpoint : endpoints) {
    HttpRequest request;
    request.url = fill_endpoint_template(endpoint, values);
    request.accept = "application/json";
    request.max_bytes = kManifestBudget;
    request.ca_file = settings.ca_file;
    auto response = https_get(request);
    if (!response) {
      checked = response.take_error();
      continue;
    }
    checked = read_manifest(response->status, response->body, values);
    if (checked) break;
  }
  if (!checked) return checked.take_error();
  const std::optional<UpdateRecord>& update = *checked;
  h->log("update_check", json{{"by_user", by_user},
                              {"current", current},
                              {"found", update ? json(update->version) : json(nullptr)},
                              {"ms", ms_since(*h, check_start)}});
  if (!update) {
    if (by_user) h->message(latest_version_text(current), UpdateIcon::information);
    return {};
  }

  // Ask, unless told to go ahead.
  std::string prompt = update_prompt_text(update->version, current, notes_part(update->notes));
  // Only the exact value "1" skips the question; with it the ask hook is not called.
  if (env_override("UPDATE_YES") != std::optional<std::string>("1") && !h->ask(prompt)) {
    h->log("update_declined", json{{"version", update->version}});
    return {};
  }

  // Download and verify.
  const auto download_start = h->now();
  HttpRequest request;
  request.url = update->url;
  request.accept = "application/octet-stream";
  request.max_bytes = kPackageBudget;
  request.ca_file = settings.ca_file;
  // Zero lifts the total time limit, as a package of up to 1 GiB may take long on a slow line; the
  // default stall limit of 60 seconds still ends a dead transfer.
  request.total_timeout = std::chrono::seconds(0);
  auto response = https_get(request);
  if (!response) return response.take_error();
  if (response->status < 200 || response->status > 299)
    return fail(fmt::format("`Download request failed with status: {}`", response->status));
  // Nothing reaches the disk before this check: the download is held in memory until its signature
  // matches.
  if (Status verified = verify_package_signature(settings.pubkey, update->signature, response->body); !verified)
    return verified;
  h->log("update_downloaded", json{{"version", update->version},
                                   {"bytes", response->body.size()},
                                   {"ms", ms_since(*h, download_start)}});
  return install_update(*h, settings, *update, response->body);
}

// Jobs are stopped after the menu and the tool windows have been dealt with, and the short pause
// comes last, just before the installer starts.
void prepare_for_update_install() {
  auto h = g_hooks.get();
  h->log("update_install", nullptr);
  h->reset_menu();
  h->close_tool_windows("update");
  h->shutdown_jobs(kShutdownWait);
  (void)h->sleep(kSettleAfterShutdown);
}

bool update_check_running() { return g_check_running.load(); }

bool build_checks_for_updates() {
  const std::string key = current_updater_settings().pubkey;
  // An empty key counts as blank too, because all_of is true for no characters. The unsigned type
  // matters: isspace is undefined for negative char values.
  return !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

void check_for_updates(bool by_user) {
  auto h = g_hooks.get();
  // Nothing this build fetched could ever be verified: no check is made, and that is no failure.
  if (!build_checks_for_updates()) {
    h->log("update_check", json{{"by_user", by_user}, {"skipped", "this build checks for no updates"}});
    if (by_user) h->message(kNoUpdateChecksText, UpdateIcon::information);
    return;
  }
  // exchange sets the flag and gives its old value in one step, so of two threads arriving
  // together just one goes on. The other logs and returns without a message.
  if (g_check_running.exchange(true)) {
    h->log("update_check", json{{"by_user", by_user}, {"skipped", "already checking"}});
    return;
  }
  Status outcome;
  try {
    outcome = h->flow(by_user);
  } catch (...) {
    // Without this, one exception would leave the flag set and later checks would be skipped as
    // already running.
    g_check_running.store(false);
    throw;  // the thread's edge reports it
  }
  // Cleared before the outcome is reported, so a warning that stays open does not block the next
  // check.
  g_check_running.store(false);
  if (outcome) return;
  h->log("error", json{{"where", "update"}, {"by_user", by_user}, {"error", outcome.error()}});
  if (by_user) h->message(check_failed_text(outcome.error()), UpdateIcon::warning);
}

// Waits 20 seconds before the first check. The hooks are fetched anew for each wait, so replaced
// ones take effect on the next round.
void poll_update_check() {
  if (!g_hooks.get()->sleep(kFirstCheck)) return;
  for (;;) {
    check_for_updates(false);
    if (!g_hooks.get()->sleep(kBetweenChecks)) return;
  }
}

// Starts the timer thread unless the program is packaged or has no key; either reason is logged
// once in place of any check.
void start_auto_update_check() {
  auto h = g_hooks.get();
  if (h->packaged()) {
    h->log("update", json{{"auto", false}, {"why", "Microsoft Store"}});
    return;
  }
  // A build without the maker's key could never verify a package: that is its state, said once,
  // not a failure of every check.
  if (!build_checks_for_updates()) {
    h->log("update", json{{"auto", false}, {"why", kNoUpdateKeyText}});
    return;
  }
  // Detached because nobody joins it; it runs until the sleep hook gives false.
  if (auto thread = spawn_thread("quorla-update", kDefaultStack, poll_update_check)) thread->detach();
}

// Uses a thread of its own, so the caller does not wait for the network, the prompt or the
// download. A check already running makes this one end early.
void start_update_now() {
  if (auto thread = spawn_thread("quorla-update-now", kDefaultStack, [] { check_for_updates(true); }))
    thread->detach();
}

}  // namespace quorla
