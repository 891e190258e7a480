// Which recognition languages text recognition uses: a BCP-47 tag named by the caller, or the
// user's languages from the locale variables, each mapped to a Tesseract language code and kept
// only when its data file is installed in the tessdata folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorla {

// RFC 5646 syntax: language, extended language, script, region, variants, extensions, private use.
bool is_well_formed_language_tag(std::string_view tag);

// The Tesseract code of a well-formed tag ("en-US" -> "eng", "zh-Hant" -> "chi_tra"); a three-letter
// language subtag that the table does not know is taken as the code itself. None otherwise.
std::optional<std::string> tesseract_code_for_tag(std::string_view tag);

// The codes of the user's languages, in order and once each: LANGUAGE (a colon list), LC_ALL,
// LC_MESSAGES, LANG; "C" and "POSIX" stand for English, and so does a profile that names nothing.
std::vector<std::string> profile_tesseract_codes();

// TESSDATA_PREFIX when set (Tesseract's own variable: the folder itself), else Debian's folder.
// Tests point it elsewhere; an empty path restores the default.
std::filesystem::path tessdata_dir();
void set_tessdata_dir(std::filesystem::path dir);

bool has_traineddata(std::string_view code);

// The Debian package that installs a code's data: "tesseract-ocr-chi-sim" for "chi_sim".
std::string ocr_package_name(std::string_view code);

}  // namespace quorla
