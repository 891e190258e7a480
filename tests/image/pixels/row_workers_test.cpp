// Row workers: band tables, the three forms, a failing worker that does not end the process, and
// the eraser's region resize.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "image/pixels/row_workers.h"

namespace quorla {
namespace {

// Replaces the processor count for one scope. The seam is shared by the whole process, so the
// destructor has to reset it, also when an assertion leaves the test early.
struct ProcessorCount {
  explicit ProcessorCount(std::size_t n) { processor_count_seam().set([n] { return n; }); }
  ~ProcessorCount() { processor_count_seam().reset(); }
};

TEST(RowWorkers, BandsFollowProcessorCountAndRows) {
  struct Case {
    std::size_t processors, rows, workers, height, bands, last;
  };
  // Workers follow the processors, with 32 as the cap for 64 and 4 as the answer to a count of 0.
  // The height is rows / workers rounded up, and at least 1 even for no rows. With 100 rows on 8
  // workers it is 13, so seven full bands leave 9 rows for the last. With 10 rows it is 2, which
  // fills only five bands.
  const Case cases[] = {
      {8, 0, 8, 1, 0, 0},  {8, 100, 8, 13, 8, 9}, {8, 10, 8, 2, 5, 2},
      {64, 33, 32, 2, 17, 1}, {0, 9, 4, 3, 3, 3},  {1, 5, 1, 5, 1, 5},
  };
  for (const Case& c : cases) {
    ProcessorCount count(c.processors);
    EXPECT_EQ(row_worker_count(), c.workers) << c.processors;
    const std::size_t b = row_band_height(c.rows, row_worker_count());
    EXPECT_EQ(b, c.height) << c.rows;
    const auto bands = row_bands(c.rows, b);
    ASSERT_EQ(bands.size(), c.bands) << c.rows;
    if (!bands.empty()) EXPECT_EQ(bands.back().count, c.last);
  }
  EXPECT_GE(row_worker_count(), 1u);  // the real count, through sched_getaffinity
}

TEST(RowWorkers, SplitFormHandsEachBandItsOwnRows) {
  ProcessorCount count(8);
  std::vector<int> out(100 * 3, -1);
  std::mutex mu;
  std::set<std::thread::id> threads;
  // Each worker gets its own slice and needs no lock to write it. Since start counts rows of the
  // whole output, start * 3 + i is the value's index in the full vector. Only the shared set of
  // thread ids needs the mutex.
  run_rows_split<int>(100, out, 3, [&](std::span<int> part, std::size_t start, std::size_t n) {
    ASSERT_EQ(part.size(), n * 3);
    for (std::size_t i = 0; i < part.size(); ++i) part[i] = static_cast<int>(start * 3 + i);
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<int>(i));
  // Eight bands ran on eight different threads, and the calling thread was none of them.
  EXPECT_EQ(threads.size(), 8u);
  EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

TEST(RowWorkers, RangeAndCollectingForms) {
  ProcessorCount count(8);
  // Counters rather than flags, so a row handed to two bands shows up as 2.
  std::vector<std::atomic<int>> seen(10);
  run_rows_range(10, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) seen[i]++;
  });
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);

  // Results come back in band order whatever order the workers finish in.
  auto ranges = run_rows_collect<std::pair<std::size_t, std::size_t>>(7, 3, [](std::size_t a, std::size_t b) {
    // The sleeps are 30, 20 and 10 ms for bands 0, 1 and 2, so the workers tend to finish in
    // reverse.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 - 10 * static_cast<int>(a / 3)));
    return std::pair{a, b};
  });
  EXPECT_EQ(ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {3, 6}, {6, 7}}));
  // No band table can be made with a height of 0, so this has to fail at once.
  EXPECT_THROW(run_rows_collect<int>(7, 0, [](std::size_t, std::size_t) { return 0; }), Panic);
}

TEST(RowWorkers, FailingBandLetsTheOthersFinishThenFails) {
  // Five rows on five workers make bands of one row, so start 2 is exactly the third band.
  ProcessorCount count(5);
  std::vector<std::uint8_t> out(5 * 4, 0);
  try {
    run_rows_split<std::uint8_t>(5, out, 4, [](std::span<std::uint8_t> part, std::size_t start, std::size_t) {
      if (start == 2) throw std::runtime_error("band 3 broke");
      // The delay keeps the other bands busy when the third throws. Their rows must still be
      // filled afterwards, which shows that the call waits for all of them before it fails.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (auto& b : part) b = 1;
    });
    FAIL() << "no failure";
  } catch (const ScopedThreadPanic& e) {
    // The caller sees this fixed message and not the text of the worker's own exception.
    EXPECT_STREQ(e.what(), "a scoped thread panicked");
  }
  for (std::size_t row = 0; row < 5; ++row)
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[row * 4 + i], row == 2 ? 0 : 1) << row;
}

TEST(RowWorkers, RegionResize) {
  // 16-bit RGBA whose alpha is 0 everywhere: colour and alpha 0.
  PixelImage clear = new_pixel_image(4, 4, 4, true);
  for (std::size_t i = 0; i < 16 * 4; ++i) write_sample(clear, i, i % 4 == 3 ? 0 : 60000);
  auto cols = collect_resize_weights(2.0, 4, 0, 2);
  auto rows = collect_resize_weights(2.0, 4, 0, 2);
  RegionResize job{&clear, &cols, &rows, 0, 0, 2};
  // The colours are weighted by an alpha sum of 0 here, so a plain division would be 0 / 0. The
  // answer must be zeros, with no trace of the 60000.
  EXPECT_EQ(resize_region(job, 2), std::vector<std::uint8_t>(2 * 2 * 4, 0));

  // 16-bit grey: three equal colours, the weighted sum / 257, rounded.
  PixelImage grey = new_pixel_image(4, 1, 1, true);
  for (std::size_t i = 0; i < 4; ++i) write_sample(grey, i, 1000 * (i + 1));
  auto gcols = collect_resize_weights(2.0, 4, 0, 2);
  auto grows = collect_resize_weights(1.0, 1, 0, 1);
  // The numbers are the first column, the first row and the column count, so only output column 1
  // is made. It averages samples 2 and 3: (3000 + 4000) / 2 = 3500, and 3500 / 257 is about 13.6,
  // which rounds to 14.
  RegionResize gjob{&grey, &gcols, &grows, 1, 0, 1};
  const auto out = resize_region(gjob, 1);
  const auto expect = static_cast<std::uint8_t>(std::lround(3500.0 / 257.0));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{expect, expect, expect}));

  // 8-bit RGBA: colour weighted by alpha; an empty tap list gives 0.
  PixelImage rgba = new_pixel_image(2, 1, 4, false);
  const std::uint8_t px[] = {200, 0, 0, 255, 0, 200, 0, 0};
  std::copy(std::begin(px), std::end(px), rgba.pixels.begin());
  WeightTable c2 = {{{0, 0.5f}, {1, 0.5f}}, {}};
  WeightTable r1 = {{{0, 1.0f}}};
  RegionResize rjob{&rgba, &c2, &r1, 0, 0, 2};
  // The green pixel has alpha 0 and adds no colour, so red stays 200 and is not halved. Alpha is
  // the plain average, 127.5, rounded to 128.
  EXPECT_EQ(resize_region(rjob, 1), (std::vector<std::uint8_t>{200, 0, 0, 128, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace quorla
