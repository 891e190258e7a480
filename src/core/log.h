// The program's one diagnostic log: quorla.log in the state folder, one compact JSON object per
// line ({"ev": kind, "t": ms since the log started, ...fields}, keys sorted). Any thread writes
// through write_log_record, which never blocks on the disk and never fails towards its caller;
// the "quorla-log" thread appends each line to the file and copies it to standard error.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorla {

using json = nlohmann::json;

// Log files at start are moved aside to quorla.log.1 above this size.
inline constexpr std::uintmax_t kLogRotateBytes = 5'242'880;

// Queues one record. An object's members become the line's members (a "t" or "ev" among them
// replaces the record's own), null adds nothing, any other value goes under "data".
void write_log_record(std::string_view kind, const json& fields);
void write_log_record(std::string_view kind);  // a record without fields

// Starts the writer thread and installs the panic hook. Only a first instance rotates a large log.
void start_log_writer(bool first_instance);

std::filesystem::path log_file_path();

// True when this process moved the old log aside at start.
bool log_rotated();

// The text of one record as it is written (without the line feed); used by the writer and tests.
std::string format_log_record(std::uint64_t t_ms, std::string_view kind, const json& fields);

// Waits until every queued line has been written, at most `max`. Only for programs that end on
// their own (the developer driver, tests): the running program never drains its log.
bool drain_log(std::chrono::milliseconds max);

// Durations in records: milliseconds to a tenth (seconds * 10,000 rounded half away from zero, / 10).
double duration_ms(std::chrono::nanoseconds elapsed);

// Dumps a JSON value the way every outgoing text is written: compact, invalid UTF-8 replaced.
std::string dump_json(const json& value);

}  // namespace quorla
