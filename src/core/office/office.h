// Office documents to PDF through the installed office suite: headless LibreOffice, one conversion
// at a time in the whole process, each in a private profile that is removed afterwards, so a
// conversion never joins or disturbs an office program the user has open.
//
// Word, PowerPoint and Excel stand for the three components that do the work here (Writer,
// Impress, Calc); messages name those programs. office_convert_to_pdf blocks the calling job
// worker; every other function here is quick.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/progress.h"

namespace quorla {

enum class OfficeApp : std::uint8_t { Word = 0, PowerPoint = 1, Excel = 2 };

// "LibreOffice Writer", "LibreOffice Impress", "LibreOffice Calc": the program in messages.
std::string_view office_app_name(OfficeApp app);
// The installed bit: 1 Word, 2 PowerPoint, 4 Excel.
std::uint8_t office_app_bit(OfficeApp app);

// The office program that converts for `app`: `soffice` found on PATH (absolute entries only),
// resolved to its program folder, whose soffice.bin is run when the component's registry file
// (share/.registry/<component>.xcd, or share/registry/) is installed. None otherwise.
std::optional<std::filesystem::path> find_office_server(OfficeApp app);
// The installed mask, probed once at start-up (and by the developer driver).
std::uint8_t detect_installed_office_apps();
// The probe as start-up runs it: `detect` timed, its mask kept for the converters
// (set_installed_office_apps) and logged as "office" {"flags", "ms"}.
std::uint8_t probe_installed_office_apps(const std::function<std::uint8_t()>& detect = detect_installed_office_apps);

// Converts `input` into the PDF `output` (which must not exist yet) with the component of `app`.
// Success: `output` exists, complete. Failure: one message ready to show ("This file has a
// password.", "{name} could not open this file safely.\n...", "{name} took too long and was
// stopped.", "Cancelled.", ...); nothing is left behind, neither output nor profile.
//
// An Office Open XML name on a compound file is an encrypted package, refused at once with "This
// file has a password." unless the caller found it encrypted with the default password only, which
// LibreOffice opens without asking (`default_password`).
enum class OfficeOpening : std::uint8_t { plain, default_password };
Status office_convert_to_pdf(OfficeApp app, const std::filesystem::path& input, const std::filesystem::path& output,
                             const CancelFlag& cancel, OfficeOpening opening = OfficeOpening::plain);

// The two limits a conversion is held to, and the failure it ends with at each: the time limit
// ("{name} took too long and was stopped."), and the memory ceiling of every helper, which holds
// the office program's address space as well ("{name} needed more memory than a conversion may
// take.", then what the program said).
enum class OfficeStop : std::uint8_t { time, memory };
std::string office_stop_text(OfficeApp app, OfficeStop stop);
// What a result made by our own road after such a failure says beside it ("LibreOffice took too
// long, so Quorla made this PDF itself.", `made` being "this PDF"); empty after any other failure.
std::string office_stop_note(std::string_view failure, std::string_view made);

// The clock and the time limit of a conversion (120 s); tests swap in their own.
struct OfficeClock {
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
  std::chrono::milliseconds limit{120'000};
};
void set_office_clock(OfficeClock clock);

}  // namespace quorla
