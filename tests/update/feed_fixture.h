// Test support for the updater: a private HTTPS feed on 127.0.0.1 (a test CA made now, a server
// certificate for IP:127.0.0.1), minisign keys made now, and fakes for every hook that record the
// calls in order.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/detached.h"
#include "formats/base64.h"
#include "support/files.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "update/updater.h"

namespace quorla::testing {

// Gives each test a real HTTPS server process, fresh signing keys and updater settings that point
// at both. SetUp makes the certificates and keys, starts the server and builds the base address
// from the port the server reports. A test then makes a package, signs it, puts the signature into
// a manifest and publishes both through the route table. Afterwards it reads what the hooks
// recorded and which requests the server logged.
class UpdateFeedTest : public ::testing::Test {
 protected:
  // Declared before feed, whose initializer calls home.root(). Being first, it is also destroyed
  // last, and takes the feed folder with it.
  TestHome home;
  std::filesystem::path feed = home.root() / "feed";
  std::string base;  // https://127.0.0.1:PORT
  // Stays -1 when no server was started. TearDown tests for > 0 because kill with pid -1 would
  // signal every process the user may signal.
  pid_t server = -1;

  std::mutex mu;
  std::vector<std::string> calls;            // the hooks, in order
  std::vector<nlohmann::json> records;       // {"ev": kind, ...fields}
  std::vector<std::string> boxes;            // "ask: TEXT", "information: TEXT", "warning: TEXT"
  // What the ask hook returns; a test that wants the update accepted sets it to true first.
  bool answer = false;

  void SetUp() override {
    for (const char* name : {"QUORLA_UPDATE_URL", "VESKO_UPDATE_URL", "QUORLA_UPDATE_YES", "VESKO_UPDATE_YES"})
      ::unsetenv(name);
    std::filesystem::create_directories(feed);
    sh("/usr/bin/python3 " + q(script()) + " certs " + q(feed));
    // -W makes keys without a password, so neither this step nor sign() stops to ask for one. The
    // second pair serves for signatures that do not match the configured key.
    sh("cd " + q(feed) + " && minisign -G -W -p key.pub -s key.sec >/dev/null && minisign -G -W -p other.pub -s "
       "other.sec >/dev/null");
    // The table exists before the server starts; routes() later rewrites it while the server runs.
    write_text(feed / "routes.json", "{}");
    // The child becomes the server through exec, so this pid is the one TearDown signals. If exec
    // fails, _exit keeps the child from going on as a second copy of the test program.
    server = ::fork();
    if (server == 0) {
      ::execl("/usr/bin/python3", "python3", script().c_str(), "serve", feed.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // On a timeout the ASSERT leaves SetUp before the settings are made; GoogleTest then skips the
    // test body but still runs TearDown, which ends the server.
    ASSERT_TRUE(wait_for_file(feed / "port")) << "the test feed did not start";
    base = "https://127.0.0.1:" + read_text(feed / "port");

    UpdaterSettings s;
    s.endpoints = {base + "/updates/latest.json"};
    s.pubkey = pubkey("key.pub");
    s.bundle_type = "deb";
    s.ca_file = (feed / "ca.pem").string();
    set_updater_settings(s);
    set_update_hooks(fakes());
  }

  void TearDown() override {
    // Waiting for the server as well as signalling it means that it is gone before home removes
    // the folder it serves from.
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
    reset_update_hooks();
  }

  static std::filesystem::path script() { return std::filesystem::path(QUORLA_SOURCE_DIR) / "tests/update/feed_server.py"; }

  void sh(const std::string& command) {
    // A failed ASSERT returns from this helper only; the caller carries on, with the test already
    // marked as failed.
    auto r = shell(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
  }

  // Encodes the file's whole text, not just the key line in it. sign() uses it for signature files
  // too.
  std::string pubkey(const std::string& file) {
    std::string text = read_text(feed / file);
    return encode_base64_padded(std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  // Signs a file of the feed with a key ("key" or "other"); legacy: the "Ed" form over the file itself.
  std::string sign(const std::string& file, const std::string& key = "key", bool legacy = false) {
    sh("cd " + q(feed) + " && minisign -S " + (legacy ? "-l " : "") + "-s " + key + ".sec -m " + file +
       " -x " + file + ".minisig >/dev/null");
    return pubkey(file + ".minisig");
  }

  // A package that writes its arguments to `marker` when it runs.
  std::string make_installer(const std::string& name, const std::filesystem::path& marker) {
    // Written aside and renamed, so a test that sees the marker also sees its whole text.
    write_text(feed / name, "#!/bin/sh\necho \"$@\" > '" + marker.string() + ".part' && mv '" + marker.string() +
                                ".part' '" + marker.string() + "'\n");
    return name;
  }

  void routes(const nlohmann::json& table) { write_text(feed / "routes.json", table.dump()); }

  nlohmann::json manifest(const std::string& version, const std::string& package, const std::string& signature,
                          const std::string& key = "linux-x86_64-deb") {
    return {{"version", version},
            {"notes", "Faster."},
            {"platforms", {{key, {{"url", base + "/files/" + package}, {"signature", signature}}}}}};
  }

  // Replaces the whole table, so routes from an earlier call are gone. Without a package only the
  // manifest has a route.
  void serve_manifest(const nlohmann::json& m, const std::string& package = "") {
    nlohmann::json table{{"/updates/latest.json", {{"body", m.dump()}}}};
    if (!package.empty()) table["/files/" + package] = {{"file", package}};
    routes(table);
  }

  std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> out;
    // No log file yet means no requests. Only lines closed by a newline are parsed, so one the
    // server is still writing is left for a later call.
    std::string text = std::filesystem::exists(feed / "requests.jsonl") ? read_text(feed / "requests.jsonl") : "";
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(nlohmann::json::parse(text.substr(at, nl - at)));
    return out;
  }

  // Gives the first record of that kind, or nullptr. The pointer goes into records, so a record
  // added later can invalidate it.
  const nlohmann::json* record(const std::string& kind) {
    for (const auto& r : records)
      if (r["ev"] == kind) return &r;
    return nullptr;
  }

  bool temp_folder_empty() { return std::filesystem::is_empty(home.root() / "tmp"); }

  UpdateHooks fakes() {
    UpdateHooks h;
    h.log = [this](std::string_view kind, const nlohmann::json& fields) {
      std::lock_guard lock(mu);
      nlohmann::json r = fields.is_object() ? fields : nlohmann::json::object();
      r["ev"] = std::string(kind);
      records.push_back(r);
      calls.push_back("log " + std::string(kind));
    };
    h.ask = [this](const std::string& text) {
      std::lock_guard lock(mu);
      boxes.push_back("ask: " + text);
      return answer;
    };
    h.message = [this](const std::string& text, UpdateIcon icon) {
      std::lock_guard lock(mu);
      boxes.push_back(std::string(icon == UpdateIcon::warning ? "warning: " : "information: ") + text);
    };
    h.reset_menu = [this] { calls.push_back("reset_menu"); };
    h.close_tool_windows = [this](std::string_view origin) { calls.push_back("close_tool_windows " + std::string(origin)); };
    h.shutdown_jobs = [this](std::chrono::nanoseconds limit) {
      // Whole milliseconds, rounded down: 3 s is recorded as "shutdown_jobs 3000 ms".
      calls.push_back("shutdown_jobs " + std::to_string(limit.count() / 1'000'000) + " ms");
    };
    // Returns at once, and true tells the updater to carry on.
    h.sleep = [this](std::chrono::nanoseconds d) {
      calls.push_back("sleep " + std::to_string(d.count() / 1'000'000) + " ms");
      return true;
    };
    // Unlike the other fakes this one really starts the program, so a test can look for the marker
    // file. The call is recorded first and therefore shows up even when the start fails.
    h.start_installer = [this](const std::vector<std::string>& argv) {
      calls.push_back("start_installer");
      auto started = start_detached(argv);
      if (!started) return Status(started.take_error());
      return Status();
    };
    // Only records the code; the test process lives on and control returns to the updater.
    h.exit = [this](int code) { calls.push_back("exit " + std::to_string(code)); };
    return h;
  }
};

}  // namespace quorla::testing
