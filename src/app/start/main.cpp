// The program's entry point: start-up runs on the main thread, which then runs the shell's loop
// for the life of the process.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/start/startup.h"
#include "base/thread.h"
#include "core/log.h"

int main() {
  using namespace quorla;
  name_main_thread();
  int code;
  try {
    code = app_main();
  } catch (...) {
    report_current_panic();
    code = kPanicExitCode;
  }
  // Give the last records a moment to reach the file; threads still running end with the process,
  // without static destructors pulling things out from under them.
  drain_log(std::chrono::milliseconds(300));
  std::fflush(nullptr);
  std::_Exit(code);
}
