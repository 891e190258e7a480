// The update flow against a real HTTPS feed on 127.0.0.1: found, asked, downloaded, verified and
// installed; refused packages; nothing newer; the endpoint override; the prompt.
#include <gtest/gtest.h>

#include <cstdlib>

#include "feed_fixture.h"
#include "update/updater.h"

namespace quorla::testing {
namespace {

using nlohmann::json;

// Runs check_for_updates against a local feed and judges it by what it leaves behind: the log
// records, the ordered list of calls, the message boxes and the requests the server saw. Each test
// puts a package or routes in place, sets the environment or the updater settings, and only then
// starts the check. The bool passed to the check ends up as by_user in the records and decides
// whether a result without an update is shown in a box. Records and boxes pile up, so loops clear
// them before each round, while the request list is read across rounds. The parameter of this
// class picks the signature form, and tests that don't need it use the base fixture directly.
class UpdateFlowTest : public UpdateFeedTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UpdateFlowTest, InstallsAVerifiedPackageAfterQuietingTheProgram) {
  const bool legacy = GetParam();
  auto marker = home.root() / "marker";
  std::string package = make_installer("installer.run", marker);
  // The package must already lie in the feed folder, because sign gets only its file name. The
  // signature then travels inside the manifest.
  serve_manifest(manifest("1.1.0", package, sign(package, "key", legacy)), package);
  ::setenv("QUORLA_UPDATE_YES", "1", 1);

  check_for_updates(false);

  // The installer is a process of its own, so its marker can appear after the check has returned,
  // and reading it without waiting would be a race. The calls are printed on failure to show how
  // far the flow came.
  ASSERT_TRUE(wait_for_file(marker)) << ::testing::PrintToString(calls);
  EXPECT_EQ(read_text(marker), "--passive\n");
  // The whole list is compared, so an extra, missing or swapped step fails. The program is quieted
  // only after the install is logged, and the exit comes after the installer has started. The exit
  // is recorded rather than carried out, or the test would end here.
  EXPECT_EQ(calls, (std::vector<std::string>{"log update_check", "log update_downloaded", "log update_install",
                                             "reset_menu", "close_tool_windows update", "shutdown_jobs 3000 ms",
                                             "sleep 150 ms", "start_installer", "exit 0"}));
  EXPECT_TRUE(boxes.empty());
  const json* check = record("update_check");
  EXPECT_EQ((*check)["found"], "1.1.0");
  EXPECT_EQ((*check)["current"], "1.0.0");
  EXPECT_EQ((*check)["by_user"], false);
  EXPECT_TRUE((*check)["ms"].is_number());
  EXPECT_EQ((*record("update_downloaded"))["bytes"], std::filesystem::file_size(feed / package));
  EXPECT_EQ(record("update_install")->size(), 1u);  // only "ev": no fields
  EXPECT_FALSE(update_check_running());

  // One request for the manifest, then one for the package. The assertion on the size guards the
  // indexing below.
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["accept"], "application/json");
  EXPECT_EQ(seen[1]["accept"], "application/octet-stream");
  // rfind with position 0 is a prefix test, so more text may follow the version.
  EXPECT_EQ(seen[0]["agent"].get<std::string>().rfind("Quorla/1.0.0", 0), 0u);
  // The installer ran from a private folder of its own.
  bool private_folder = false;
  for (const auto& entry : std::filesystem::directory_iterator(home.root() / "tmp")) {
    // Masking with all and comparing for equality demands exactly 0700: a single group or other
    // bit fails. An empty folder leaves the flag false and fails too.
    auto perms = std::filesystem::status(entry).permissions();
    private_folder = (perms & std::filesystem::perms::all) == std::filesystem::perms::owner_all;
  }
  EXPECT_TRUE(private_folder);
}

// The generator gives each case a readable suffix, for example
// SignatureForms/UpdateFlowTest.InstallsAVerifiedPackageAfterQuietingTheProgram/LegacyEd for true.
// GoogleTest needs these suffixes to be unique.
INSTANTIATE_TEST_SUITE_P(SignatureForms, UpdateFlowTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LegacyEd" : "PrehashedED"; });

// Consent is given beforehand through the environment, so only the signature check can stop these
// installs.
TEST_F(UpdateFeedTest, RefusesPackagesThatDoNotVerify) {
  ::setenv("QUORLA_UPDATE_YES", "1", 1);
  struct Case {
    const char* name;
    const char* key;
    bool tamper;
    const char* error;
  } cases[] = {
      {"tampered", "key", true, "The update's signature does not match the package"},
      {"other key", "other", false, "The update is signed with another key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without clearing, record("error") could find the previous case's error and let this one
    // pass.
    records.clear();
    calls.clear();
    auto marker = home.root() / "marker";
    std::string package = make_installer("installer.run", marker);
    std::string signature = sign(package, c.key);
    // The change comes after signing, so the signature is well formed and made with the right key
    // but belongs to the shorter file. That separates this case from the one with the other key.
    if (c.tamper) write_text(feed / package, read_text(feed / package) + "rm -rf ~\n");
    serve_manifest(manifest("1.1.0", package, signature), package);

    check_for_updates(true);

    const json* error = record("error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ((*error)["where"], "update");
    EXPECT_NE((*error)["error"].get<std::string>().find(c.error), std::string::npos) << (*error)["error"];
    // A package that fails verification gets no update_downloaded record, so that record stands
    // for a download that was also verified.
    EXPECT_EQ(record("update_downloaded"), nullptr);
    EXPECT_EQ(record("update_install"), nullptr);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "reset_menu"), 0);
    EXPECT_TRUE(temp_folder_empty());
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

// Three answers times two ways of asking make six runs: no content (204), the running version
// itself, and an older one. None of them may count as an update or as an error.
TEST_F(UpdateFeedTest, NothingNewerTellsOnlyTheUserWhoAsked) {
  std::string sig = sign(make_installer("p", home.root() / "m"));
  const json answers[] = {json(nullptr), manifest("1.0.0", "p", sig), manifest("0.9.0", "p", sig)};
  for (const auto& answer_body : answers) {
    for (bool by_user : {true, false}) {
      SCOPED_TRACE(answer_body.dump() + (by_user ? " by user" : " automatic"));
      records.clear();
      boxes.clear();
      if (answer_body.is_null()) routes({{"/updates/latest.json", {{"status", 204}}}});
      else serve_manifest(answer_body);

      check_for_updates(by_user);

      ASSERT_NE(record("update_check"), nullptr);
      // A check that finds nothing is still recorded, with found as null.
      EXPECT_TRUE((*record("update_check"))["found"].is_null());
      EXPECT_EQ(record("error"), nullptr);
      if (by_user) EXPECT_EQ(boxes, std::vector<std::string>{"information: You have the latest Quorla (1.0.0)."});
      else EXPECT_TRUE(boxes.empty());
    }
  }
}

TEST_F(UpdateFeedTest, PlatformKeysAndManifestErrors) {
  std::string sig = sign(make_installer("p", home.root() / "m"));
  // Only the key of target and architecture: used (the prompt shows, No downloads nothing).
  serve_manifest(manifest("2.0.0", "p", sig, "linux-x86_64"), "p");
  check_for_updates(true);
  // QUORLA_UPDATE_YES is not set by this test, so the question appears, and the answer given to it
  // is recorded as a decline.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("ask: A new Quorla is ready: 2.0.0. You have 1.0.0.", 0), 0u) << boxes[0];
  EXPECT_EQ((*record("update_declined"))["version"], "2.0.0");
  // Only the manifest was fetched: the package is not downloaded before the user agrees.
  EXPECT_EQ(requests().size(), 1u);

  // The manifests fail for different reasons: no entry for this platform, a missing url, a missing
  // signature, and no version at all. The error text is compared in full, both in the record and
  // at the end of the warning box.
  struct Case {
    json manifest;
    std::string error;
  } cases[] = {
      {manifest("2.0.0", "p", sig, "windows-x86_64"),
       "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {json{{"version", "2.0.0"}, {"signature", sig}}, "the `url` field was not set on the updater response"},
      {json{{"version", "2.0.0"}, {"url", base + "/files/p"}}, "the `signature` field was not set on the updater response"},
      {json{{"notes", "no version"}}, "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    records.clear();
    boxes.clear();
    serve_manifest(c.manifest);
    check_for_updates(true);
    ASSERT_NE(record("error"), nullptr) << c.manifest;
    EXPECT_EQ((*record("error"))["error"], c.error);
    EXPECT_EQ(boxes, std::vector<std::string>{"warning: Quorla could not check for updates. Check your internet "
                                              "connection and try again.\n\n" + c.error});
  }
}

TEST_F(UpdateFeedTest, EndpointOverride) {
  // A 204 answer makes a check succeed with nothing newer, so the override cases need no package.
  // The /moved route redirects from https to plain http, which must be refused for its protocol.
  routes({{"/updates/latest.json", {{"status", 204}}},
          {"/feed", {{"status", 204}}},
          {"/moved", {{"status", 302}, {"location", "http://127.0.0.1:9/updates/latest.json"}}}});
  // A variable that is set but empty is an error, not a return to the configured endpoint.
  struct Case {
    std::string url;
    std::string error_start;  // empty: the check succeeds
  } cases[] = {
      {"http://127.0.0.1/updates/latest.json", "The configured updater endpoint must use a secure protocol like `https`."},
      {"", "QUORLA_UPDATE_URL: "},
      {"not an address", "QUORLA_UPDATE_URL: "},
      {base + "/feed?v={{current_version}}&t={{target}}&a={{arch}}&b={{bundle_type}}", ""},
      {base + "/feed?v=%7B%7Bcurrent_version%7D%7D", ""},
      {base + "/moved", "Protocol \"http\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    records.clear();
    ::setenv("QUORLA_UPDATE_URL", c.url.c_str(), 1);
    check_for_updates(false);
    const json* error = record("error");
    if (c.error_start.empty()) {
      EXPECT_EQ(error, nullptr) << (error ? error->dump() : "");
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_NE((*error)["error"].get<std::string>().find(c.error_start), std::string::npos) << (*error)["error"];
      // The prefix "QUORLA_UPDATE_URL: " is 19 characters long, so a longer text proves that a
      // reason follows it.
      if (c.url.empty() || c.url == "not an address") {
        EXPECT_GT((*error)["error"].get<std::string>().size(), 19u);
      }
    }
  }
  auto seen = requests();
  std::vector<std::string> paths;
  for (const auto& r : seen) paths.push_back(r["path"]);
  // Placeholders are filled whether their braces are written plainly or percent-encoded:
  // %7B%7Bcurrent_version%7D%7D becomes 1.0.0 in the next check.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/feed?v=1.0.0&t=linux&a=x86_64&b=deb"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/feed?v=1.0.0"), paths.end());
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "/updates/latest.json"), paths.end());  // never the configured one
}

TEST_F(UpdateFeedTest, APeerTheGivenCaDoesNotVouchForFailsInTransport) {
  routes({{"/updates/latest.json", {{"status", 204}}}});
  // The current settings are copied and one field changed, so the rest of the fixture's setup
  // stays in force.
  UpdaterSettings s = current_updater_settings();
  s.ca_file = (feed / "other-ca.pem").string();
  set_updater_settings(s);
  check_for_updates(false);
  ASSERT_NE(record("error"), nullptr);
  EXPECT_EQ(record("update_check"), nullptr);
  // The TLS handshake fails before any HTTP request is sent, so the server has nothing to list.
  EXPECT_TRUE(requests().empty());
}

TEST_F(UpdateFeedTest, AnEmptyKeyChecksAndInstallsNothing) {
  // The route would answer a request, so the empty request list below shows that none was made.
  routes({{"/updates/latest.json", {{"status", 204}}}});
  UpdaterSettings s = current_updater_settings();
  s.pubkey.clear();
  set_updater_settings(s);
  check_for_updates(true);
  EXPECT_EQ(record("error"), nullptr) << "a build without a key checks for nothing, and that is no failure";
  ASSERT_NE(record("update_check"), nullptr);
  EXPECT_TRUE(requests().empty());
}

// Notes are trimmed first and then cut to 400 characters. Cutting first would spend three of the
// 400 on the leading blanks and leave 397 letters. Notes of blanks alone drop the heading as well.
TEST_F(UpdateFeedTest, PromptText) {
  std::string sig = sign(make_installer("p", home.root() / "m"));
  std::string thousand;
  // Each letter is two bytes in UTF-8, so 400 letters are 800 bytes. A cut at 400 bytes would keep
  // only 200 of them.
  for (int i = 0; i < 1000; ++i) thousand += "\xc3\xa9";  // é
  std::string four_hundred;
  for (int i = 0; i < 400; ++i) four_hundred += "\xc3\xa9";
  // The values "1 " and "yes" do not count as consent, so the question still appears.
  struct Case {
    std::string notes;
    const char* yes;  // QUORLA_UPDATE_YES, or none
    std::string expected_notes;
  } cases[] = {
      {"  \n" + thousand + " \n", nullptr, "\n\nWhat is new:\n" + four_hundred},
      {" \t\n ", nullptr, ""},
      {"Faster.", "1 ", "\n\nWhat is new:\nFaster."},
      {"Faster.", "yes", "\n\nWhat is new:\nFaster."},
  };
  for (const auto& c : cases) {
    records.clear();
    boxes.clear();
    if (c.yes) ::setenv("QUORLA_UPDATE_YES", c.yes, 1);
    else ::unsetenv("QUORLA_UPDATE_YES");
    json m = manifest("1.2.0-beta.1", "p", sig);
    m["notes"] = c.notes;
    serve_manifest(m, "p");
    check_for_updates(false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "ask: A new Quorla is ready: 1.2.0-beta.1. You have 1.0.0." + c.expected_notes +
                            "\n\nInstall it now? Quorla closes for a few seconds and starts again.");
    EXPECT_EQ((*record("update_declined"))["version"], "1.2.0-beta.1");
    EXPECT_EQ(record("update_downloaded"), nullptr);
  }
  // Over all the rounds only the manifest was requested, so no declined update was downloaded.
  for (const auto& r : requests()) EXPECT_EQ(r["path"], "/updates/latest.json");
}

TEST_F(UpdateFeedTest, AnInstallerThatCannotStartLeavesTheProgramRunning) {
  // The content has neither an ELF header nor a #! line, so the kernel refuses to execute it. It
  // is signed correctly, which lets the flow reach the start of the installer.
  write_text(feed / "broken.run", "not a program the kernel runs");
  serve_manifest(manifest("1.1.0", "broken.run", sign("broken.run")), "broken.run");
  ::setenv("QUORLA_UPDATE_YES", "1", 1);

  check_for_updates(false);

  EXPECT_EQ(std::count(calls.begin(), calls.end(), "exit 0"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start_installer"), 1);
  ASSERT_NE(record("error"), nullptr);
  EXPECT_EQ((*record("error"))["where"], "update");
  EXPECT_EQ((*record("error"))["by_user"], false);
  // The install is logged before the start is tried, so a failed start leaves both this record and
  // the error.
  EXPECT_NE(record("update_install"), nullptr);
  // After a failed start the private folder is removed, whereas a started installer still has its
  // folder.
  EXPECT_TRUE(temp_folder_empty());
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace quorla::testing
