// Test support for the file actions: a test home, the job system's outlets captured in one list
// (log records and what the menu was told, in order), and the folder dialog answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/copy_move.h"
#include "jobs/file_actions.h"
#include "jobs/outlets.h"
#include "jobs/save_picker.h"
#include "support/files.h"
#include "support/test_env.h"

namespace quorla::testing {

// Runs file actions with their surroundings replaced by recorders. SetUp routes the log and the
// menu outlets into one list, so a test can check the order of events across both, and installs a
// folder dialog that answers at once. One mutex guards the records and the dialog questions, and
// the accessors return copies. The installed callbacks capture the fixture, so TearDown has to put
// the defaults back before it is destroyed.
class ActionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    JobOutlets o = default_job_outlets();
    o.log = [this](std::string_view kind, const nlohmann::json& fields) {
      nlohmann::json r = fields;
      r["ev"] = std::string(kind);
      add(std::move(r));
    };
    // The pointer is captured, not the text, so what must outlive the outlets; string literals do.
    auto menu = [this](const char* what) {
      return [this, what](std::uint64_t id) { add({{"ev", what}, {"id", id}}); };
    };
    o.hold_menu_for_action = menu("hold");
    o.release_menu_hold = menu("release");
    o.enter_menu_badge_state = menu("badge");
    o.show_menu_result = [this](bool ok, const std::string& m, const std::string& d, std::uint64_t id) {
      add({{"ev", "result"}, {"ok", ok}, {"message", m}, {"detail", d}, {"id", id}});
    };
    set_job_outlets(std::move(o));
    // Until a test chooses otherwise, a folder question counts as cancelled.
    answer_dialog_with(FolderChoice::cancelled());
  }
  void TearDown() override {
    set_folder_dialog({});
    set_copy_fault({});
    set_file_action_desktop({});
    set_print_program({});
    set_job_outlets(default_job_outlets());
  }

  // Every later folder question gets `choice`; the questions asked are kept.
  void answer_dialog_with(FolderChoice choice) {
    set_folder_dialog([this, choice](const FolderDialogRequest& request) {
      {
        // The lock ends before on_hidden_owner is called: a callback that logs would come back
        // through add(), which takes the same mutex.
        std::lock_guard lock(mu_);
        questions_.push_back(request);
      }
      if (request.on_hidden_owner) request.on_hidden_owner(true);
      return choice;
    });
  }

  // An empty kind returns every record in the order it arrived.
  std::vector<nlohmann::json> records(std::string_view kind = {}) {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& r : records_)
      if (kind.empty() || r["ev"] == kind) out.push_back(r);
    return out;
  }
  std::vector<FolderDialogRequest> questions() {
    std::lock_guard lock(mu_);
    return questions_;
  }

  // The 7 is the menu id, which comes back in the "release" records. The outcome is empty when the
  // dialog is cancelled.
  FileActionOutcome run(const std::string& label, const std::vector<std::filesystem::path>& paths, bool ask = false) {
    return run_file_action(FileActionRequest{paths, label, 7, ask});
  }

  std::filesystem::path make_dir(const std::string& relative) {
    auto p = home_.tmp() / relative;
    std::filesystem::create_directories(p);
    return p;
  }
  std::filesystem::path make_file(const std::string& relative, const std::string& content) {
    auto p = home_.tmp() / relative;
    std::filesystem::create_directories(p.parent_path());
    write_file(p, content);
    return p;
  }

  TestHome home_;

 private:
  void add(nlohmann::json r) {
    std::lock_guard lock(mu_);
    records_.push_back(std::move(r));
  }
  std::mutex mu_;
  std::vector<nlohmann::json> records_;
  std::vector<FolderDialogRequest> questions_;
};

// diff follows symbolic links, so a link and a plain copy of its content count as equal;
// permissions are not compared.
inline bool same_tree(const std::filesystem::path& a, const std::filesystem::path& b) {
  return shell("diff -r " + q(a) + " " + q(b)).status == 0;
}

}  // namespace quorla::testing
