// Tesseract parallelises inside one recognition with OpenMP; with several jobs reading text at once
// that oversubscribes the processor many times over. Each recognition therefore runs on the thread
// that asked for it: just before it, that thread's OpenMP setting "max active levels" is made 0, so
// every parallel region Tesseract opens on it runs with that one thread. The setting belongs to the
// calling thread in the GNU runtime, which is why it is made per recognition and not once.
#pragma once

namespace quorla {

// Pins the calling thread's OpenMP parallel regions to that thread. True when the runtime took it
// (false only when no OpenMP runtime is loaded, and then nothing runs in parallel anyway). Opens the
// vision module, which brings the runtime with Tesseract.
bool pin_openmp_threads();

}  // namespace quorla
