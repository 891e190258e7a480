// The usage counters: what the user has done with the program, kept in stats.json beside the
// settings and handed to the pages (the mascot and the thank-you texts are built on them).
// One process-wide object behind one lock; every change is written at once.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/file_kinds.h"
#include "core/log.h"
#include "core/menu_order.h"

namespace quorla {

// settings.json's folder, "stats.json".
std::filesystem::path stats_file_path();

// Any JSON value to a valid counters object: {"actions", "convert", "converted", "kinds" (the 12
// kind keys), "tester", "tools"}, every count a non-negative integer. Pure.
json normalize_stats(const json& value);

// Reads stats.json once at start-up (zeros when missing or unusable) and logs "stats".
void load_stats();

// A job that ended without error while its cancel generation was current. A conversion also counts
// "convert" and the kind, a tool "tools"; anything else only "converted". Saves at once.
void count_conversion(MenuSection section, FileKind kind);

// The same two steps apart, for the job runner: the counts change before the job's result is shown
// (the result carries them) and the file is written after it, off the result's path. The save holds
// the counters' lock like every other save.
void raise_conversion_counts(MenuSection section, FileKind kind);
void save_stats();

// A file action that ended with success. Saves at once.
void count_action_use();

// A copy of the counters; the "quor_stats" command answers it.
json current_stats();

// The "converted" count.
std::uint64_t converted_total();

}  // namespace quorla
