// Cost of one helper run, and how long a cancel takes to end a running helper (target: about 50 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "core/process.h"

namespace {

void BM_RunTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto r = quorla::run_converter_process("/bin/true", {}, quorla::make_cancel_flag());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMillisecond);

// Manual time: from setting the flag to the runner's answer.
void BM_CancelLatency(benchmark::State& state) {
  for (auto _ : state) {
    auto cancel = quorla::make_cancel_flag();
    std::chrono::steady_clock::time_point set_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      set_at = std::chrono::steady_clock::now();
      cancel->store(true);
    });
    auto r = quorla::run_converter_process("/bin/sleep", {"300"}, cancel);
    auto answered = std::chrono::steady_clock::now();
    canceller.join();
    if (r.ok()) state.SkipWithError("not cancelled");
    state.SetIterationTime(std::chrono::duration<double>(answered - set_at).count());
  }
}
BENCHMARK(BM_CancelLatency)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
