// A seam gives its default until something is installed, the installed value to every later read,
// and the old value to a caller that read it before the change.
#include "base/seam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorla {
namespace {

int made = 0;
std::string make_real() {
  ++made;
  return "real";
}

TEST(Seam, DefaultUntilSetAndAgainAfterReset) {
  constinit static Seam<std::string> seam(make_real);  // ready before any dynamic initialisation
  EXPECT_EQ(made, 0);  // made at the first read, not before
  EXPECT_EQ(*seam.get(), "real");
  EXPECT_EQ(*seam.get(), "real");
  EXPECT_EQ(made, 1);

  auto held = seam.get();
  seam.set("stand-in");
  EXPECT_EQ(*seam.get(), "stand-in");
  EXPECT_EQ(*held, "real");  // a call already running keeps what it read

  seam.reset();
  EXPECT_EQ(*seam.get(), "real");
  EXPECT_EQ(made, 2);
}

TEST(Seam, ReadersOnOtherThreadsSeeWholeValues) {
  // Static, as the program's seams are: a seam is never destroyed, so one on the stack would leak its value.
  static Seam<std::vector<int>> seam;  // no default given: an empty vector
  EXPECT_TRUE(seam.get()->empty());
  seam.set(std::vector<int>(64, 0));
  std::atomic<bool> torn{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto v = seam.get();
        for (int x : *v)
          if (x != v->front()) torn = true;
      }
    });
  }
  for (int i = 1; i <= 2000; ++i) seam.set(std::vector<int>(64, i));
  for (auto& r : readers) r.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(seam.get()->front(), 2000);
}

}  // namespace
}  // namespace quorla
