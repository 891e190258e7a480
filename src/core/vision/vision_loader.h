// Opening the vision module (vision_module.h) on the first picture decode, face search or text
// recognition. The module is looked for beside the running program, then in the "lib" folder beside
// the program's folder (the build's bin/ and lib/, or an installed prefix's). Opened once per process;
// a missing or unusable module is an error every caller turns into its own message.
#pragma once

#include <filesystem>
#include <vector>

#include "base/result.h"
#include "core/vision/vision_module.h"

namespace quorla {

// The module's table. Error: a short description for the second line of a message ("the vision
// module could not be loaded (...)").
Result<const vision::Module*> vision_module();

// Where the module is looked for, in order, for a program in `program_folder`.
std::vector<std::filesystem::path> vision_module_candidates(const std::filesystem::path& program_folder);

}  // namespace quorla
