// What the document writers ask of the user's locale, from the POSIX locale variables: the paper
// (US letter or A4), the locale name in the form "en-US" for HTML and EPUB, and the UTC time.
#pragma once

#include <cstdint>
#include <string>

namespace quorla {

// True for letter or legal paper: LC_PAPER's paper height (279 or 356 mm) when that locale loads
// (C, C.UTF-8 and POSIX, and so an empty environment, give A4), else a locale name ending in "-US"
// or "-CA".
bool prefers_letter_paper();

// LC_ALL, else LC_MESSAGES, else LANG, as "pt-BR" ("pt_BR.UTF-8@euro" gives "pt-BR"); "en-US" when
// none is set, for "C" and "POSIX", and for a name with anything but ASCII letters, digits and "-".
std::string get_user_locale_name();

// "YYYY-MM-DDTHH:MM:SSZ" of the given Unix seconds (negative counts as 0), or of now.
std::string format_utc_timestamp(std::int64_t unix_seconds);
std::string format_utc_timestamp();

}  // namespace quorla
