// Tesseract parallelises inside one recognition with OpenMP; with several jobs reading text at once
// that oversubscribes the processor many times over. The GNU OpenMP runtime reads OMP_THREAD_LIMIT
// only while it loads, before main, so every program that links text recognition starts with
// OMP_THREAD_LIMIT=1 already in its environment: an entry of the executable's pre-initialisation
// array, which runs before any library's constructor, starts the program again with the variable
// set when it is missing or different.
#pragma once

namespace quorla {

// True when the running program has OMP_THREAD_LIMIT=1. Calling it also keeps the pre-initialisation
// entry linked into the program.
bool openmp_threads_pinned();

}  // namespace quorla
