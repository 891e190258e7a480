// Semantic versions: the running program's and the ones an update feed offers.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorla {

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release, without the "-"
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; the build metadata is dropped.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: negative, zero or positive as a is lower than, equal to or higher than b. A release
// outranks its pre-releases; pre-release fields compare numerically when both are numbers, a number
// ranks below a word, words by their bytes, and a longer list wins when the shorter is its prefix.
int compare_semver(const SemVer& a, const SemVer& b);

std::string semver_text(const SemVer& v);

}  // namespace quorla
