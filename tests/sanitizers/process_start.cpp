// Linked into every program of a sanitized build (CMakeLists.txt): what it does runs before any
// library the program is linked with starts.
//
// GLib keeps GObjects, list nodes and other small blocks in its slice allocator, where the leak
// check cannot tell a lost one from a free one: the allocator is told to use malloc for each
// (G_SLICE=always-malloc, read once, by GLib's own start), and freed blocks are cleared so that
// what they pointed to is not kept alive by them (G_DEBUG=gc-friendly). `make asan` sets both; a
// test program run by hand gets them here.
//
// What the linked libraries allocate in their own constructors is theirs: they run before any code
// of ours, and a constructor of GLib's keeps the first block of its quark names in a way the check
// takes for lost once the process makes its 2,048th quark (GLib drops that block on purpose then;
// its frames have no names to match). So the check leaves alone what the process allocates until
// the libraries have started, and looks at everything after: the program's own static
// initializers, and every module it opens later (our vision module, ONNX Runtime, LibRaw, pdfium),
// constructors and all.
#if defined(__SANITIZE_ADDRESS__)
#include <cstdlib>

#include <sanitizer/lsan_interface.h>

namespace {

void before_the_libraries() {
  ::setenv("G_SLICE", "always-malloc", 0);
  ::setenv("G_DEBUG", "gc-friendly", 0);
  __lsan_disable();
}

// The sanitizer's own start comes first in the array (the compiler links it before the objects).
[[gnu::section(".preinit_array"), gnu::used]] void (*const g_before_the_libraries)() = before_the_libraries;

// The first of the program's own initializers: the libraries' have all run.
[[gnu::constructor(101)]] void after_the_libraries() { __lsan_enable(); }

}  // namespace
#endif
