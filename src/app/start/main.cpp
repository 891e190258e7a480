// The program's entry point: start-up runs on the main thread, which then runs the shell's loop
// for the life of the process.
#include "app/start/startup.h"
#include "base/thread.h"

int main() {
  quorla::name_main_thread();
  quorla::run_app_and_exit();
}
