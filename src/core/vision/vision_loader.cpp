/*
 * Finds the shared library on disk, loads it, checks that its table fits the header this program
 * was built with, and keeps the outcome, table or error text, for the rest of the process. Later
 * calls get that stored outcome, so a failed first attempt is not repeated.
 */
#include "core/vision/vision_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

#include <fmt/format.h>

namespace quorla {

namespace fs = std::filesystem;

namespace {

struct Loaded {
  const vision::Module* module = nullptr;
  std::string error;
};

Loaded load() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {nullptr, "the vision module could not be found (the program's folder is unknown)"};
  const auto candidates = vision_module_candidates(exe.parent_path());
  const fs::path* found = nullptr;
  for (const auto& candidate : candidates) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // Points into `candidates`, which stays unchanged until load() returns.
      found = &candidate;
      break;
    }
  }
  if (!found) return {nullptr, fmt::format("the vision module is missing ({})", candidates.front().string())};
  // Local: OpenCV's and Tesseract's symbols stay out of the program's own lookups.
  void* library = ::dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    return {nullptr, fmt::format("the vision module could not be loaded ({})", why ? why : found->string())};
  }
  auto entry = reinterpret_cast<vision::ModuleEntry>(::dlsym(library, vision::kModuleEntry));
  const vision::Module* module = entry ? entry() : nullptr;
  // The size check also refuses a table whose layout changed while its version number did not.
  if (!module || module->version != vision::kModuleVersion || module->size != sizeof(vision::Module)) {
    ::dlclose(library);
    return {nullptr, fmt::format("the vision module {} belongs to another build", found->string())};
  }
  return {module, {}};
}

}  // namespace

std::vector<fs::path> vision_module_candidates(const fs::path& program_folder) {
  // For /opt/q/bin this gives /opt/q/bin/libquorla_vision.so, then /opt/q/lib/libquorla_vision.so.
  return {program_folder / vision::kModuleFile, program_folder.parent_path() / "lib" / vision::kModuleFile};
}

Result<const vision::Module*> vision_module() {
  // A static local is initialised once even when threads arrive together; the others wait for
  // load().
  static const Loaded loaded = load();
  if (!loaded.module) return fail(loaded.error);
  return loaded.module;
}

}  // namespace quorla
