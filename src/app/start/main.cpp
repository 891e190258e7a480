// The program's entry point: start-up runs on the main thread, which then runs the shell's loop
// for the life of the process.
#include "app/start/startup.h"
#include "base/thread.h"
#include "desktop/shell.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak check at the program's end (run_app_and_exit) tells the libraries' own leaks
// (tests/sanitizers/lsan.supp) from ours by the functions on the allocation's stack. GTK, GLib and
// the libraries under them are built without frame pointers, where the fast unwinder stops at
// g_malloc and every leak through them looks alike: the sanitized program unwinds in full.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

int main() {
  quorla::prepare_media_environment();
  quorla::name_main_thread();
  quorla::run_app_and_exit();
}
