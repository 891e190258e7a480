// Facts about a helper binary: asked once per binary, kept across processes in the state folder,
// asked again when the binary changes.
#include "core/helper_facts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

TEST(HelperFacts, AskedOncePerBinaryAcrossProcessesAndAgainWhenItChanges) {
  testing::TestHome home;
  const fs::path helper = home.root() / "helper";
  {
    std::ofstream(helper) << "#!/bin/sh\necho v1\n";
  }
  int asked = 0;
  auto ask = [&]() -> Result<std::string> {
    ++asked;
    return std::string("answer ") + std::to_string(asked);
  };
  EXPECT_EQ(*helper_fact(helper, "version", ask), "answer 1");
  EXPECT_EQ(*helper_fact(helper, "version", ask), "answer 1");
  forget_helper_facts_in_memory();  // as a new process would start
  EXPECT_EQ(*helper_fact(helper, "version", ask), "answer 1");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(*helper_fact(helper, "profile", ask), "answer 2") << "each key is its own fact";

  // An upgrade replaces the binary: a new identity, asked again.
  {
    std::ofstream(helper) << "#!/bin/sh\necho version two\n";
  }
  forget_helper_facts_in_memory();
  EXPECT_EQ(*helper_fact(helper, "version", ask), "answer 3");

  // A failed answer is not kept; a program that cannot be looked at is asked every time.
  auto failing = [&]() -> Result<std::string> {
    ++asked;
    return fail("no answer");
  };
  EXPECT_FALSE(helper_fact(helper, "other", failing));
  EXPECT_EQ(*helper_fact(helper, "other", ask), "answer 5");
  EXPECT_EQ(*helper_fact(home.root() / "missing", "version", ask), "answer 6");
  EXPECT_EQ(*helper_fact(home.root() / "missing", "version", ask), "answer 7");
}

}  // namespace
}  // namespace quorla
