// The program's entry point: start-up runs on the main thread, which then runs the shell's loop
// for the life of the process.
#include "app/start/startup.h"
#include "base/thread.h"
#include "desktop/shell.h"

int main() {
  quorla::prepare_media_environment();
  quorla::name_main_thread();
  quorla::run_app_and_exit();
}
