// The program's entry point. Until start-up proper lands, it brings up the log, writes the
// first record and ends.
#include <unistd.h>

#include "app/version.h"
#include "core/log.h"
#include "platform/thread.h"

int main() {
  using namespace quorla;
  name_main_thread();
  start_log_writer(true);
  write_log_record("start", json{{"pid", ::getpid()},
                                 {"log", log_file_path().string()},
                                 {"version", kAppVersion},
                                 {"log_rotated", log_rotated()},
                                 {"package", nullptr}});
  drain_log(std::chrono::seconds(2));
  return 0;
}
