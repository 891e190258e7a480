/*
 * Builds qpdf command lines, runs them and turns the outcome into a Status or an EncryptionProbe.
 * Callers collect a QpdfArgs list; build_argv flattens it into argv, moving secrets and long texts
 * into temporary files that an ArgFiles object owns, so that object must outlive the run. To keep
 * a source's protection, the order is probe_pdf_encryption, then keep_pdf_encryption, whose result
 * goes as extra to rewrite_pdf_with_qpdf. For a source that is not AES, choose_encrypt_passwords
 * picks the passwords in between and may start qpdf once more through settle_user_password.
 */
#include "pdf/qpdf.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "core/output.h"
#include "core/process.h"
#include "core/vendor.h"
#include "pdf/lib.h"
#include "pdf/qpdf_lib.h"

namespace quorla {
namespace {

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The lines an argument puts into its argument file: an encrypt group one item a line.
std::vector<std::string> arg_lines(const QpdfArg& arg) {
  if (!arg.encrypt) return {arg.text};
  const auto& e = *arg.encrypt;
  const auto& p = e.permissions;
  auto yn = [](bool b) { return b ? "y" : "n"; };
  // qpdf reads an argument file one argument a line, so the order here is the order on a command
  // line, and an empty password still takes up its own empty line. With both print flags set,
  // print_high wins and gives "full".
  return {"--encrypt",
          e.user,
          e.owner,
          "256",
          std::string("--print=") + (p.print_high ? "full" : p.print_low ? "low" : "none"),
          std::string("--extract=") + yn(p.extract_any),
          std::string("--assemble=") + yn(p.modify_assembly),
          std::string("--annotate=") + yn(p.modify_annotations),
          std::string("--form=") + yn(p.modify_forms),
          std::string("--modify-other=") + yn(p.modify_other),
          "--"};
}

// The argument files of one run, deleted when the run is over whatever happened.
struct ArgFiles {
  std::vector<std::filesystem::path> paths;
  ~ArgFiles() {
    for (const auto& p : paths) remove_file_quietly(p);
  }
};

Result<std::filesystem::path> write_arg_file(const std::vector<std::string>& lines, ArgFiles& files) {
  auto path = make_temp_path("txt");
  if (!path) return path.take_error();
  // O_EXCL and O_NOFOLLOW make the open fail if the name already exists, even as a symbolic link,
  // so a password is only written into a file created here.
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("Could not save here.\n" + last_os_error_text());
  // Recorded before the first write, so a file left half written by an error is deleted too; a
  // failed open records nothing.
  files.paths.push_back(*path);
  std::string text;
  // Breaks go between lines only: three lines give two breaks and none at the end.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += lines[i];
  }
  auto written = write_all(fd, text.data(), text.size());
  // A close error counts only when the write succeeded, so the first error is the one reported.
  if (::close(fd) != 0 && written) written = fail(last_os_error_text());
  if (!written) return fail("Could not save here.\n" + written.error());
  return *path;
}

// The argv of a run: secrets and long arguments replaced by "@file".
Result<std::vector<std::string>> build_argv(const QpdfArgs& args, bool fixed_options, ArgFiles& files) {
  std::vector<std::string> argv;
  if (fixed_options) argv = {"--warning-exit-0", "--no-warn"};
  for (const auto& arg : args) {
    const auto lines = arg_lines(arg);
    if (arg.secret || arg.encrypt) {
      // A line break would split the password into two qpdf arguments, so it is refused before any
      // file is written.
      for (const auto& l : lines)
        if (has_line_break(l)) return fail(kBadPasswordText);
      if (arg.encrypt && (arg.encrypt->user.starts_with("-") || arg.encrypt->owner.starts_with("-")))
        return fail(kBadPasswordText);  // the rewrite applies such passwords with libqpdf instead
      auto file = write_arg_file(lines, files);
      if (!file) return file.take_error();
      argv.push_back("@" + absolute_path_arg(*file));
      continue;
    }
    const std::string text = lossy_utf8(arg.text);
    // A text of 4000 bytes stays in argv, one of 4001 moves to a file. Texts with a line break
    // stay in argv whatever their length, since a file would split them.
    if (text.size() > kQpdfArgFileThreshold && !has_line_break(text) && !text.starts_with("@")) {
      auto file = write_arg_file({text}, files);
      if (!file) return file.take_error();
      argv.push_back("@" + absolute_path_arg(*file));
    } else {
      argv.push_back(arg.text);
    }
  }
  return argv;
}

// A report line's value: the first line that, trimmed, begins with `prefix`; the rest trimmed.
std::optional<std::string_view> report_value(std::string_view report, std::string_view prefix) {
  // For the prefix "R =", the line "  R = 3" gives "3". A line with nothing after the prefix gives
  // an empty view, not nullopt, and callers tell the two apart. The view points into the report,
  // which must outlive it.
  while (!report.empty()) {
    auto nl = report.find('\n');
    std::string_view line = report.substr(0, nl);
    report = nl == std::string_view::npos ? std::string_view() : report.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_space(line);
    if (line.starts_with(prefix)) return trim_space(line.substr(prefix.size()));
  }
  return std::nullopt;
}

// The whole text must be digits after at most one plus sign: "+4" gives 4, while "4x", "-1", an
// empty text and a number beyond 32 bits give false.
bool parse_u32(std::string_view s, std::uint32_t& out) {
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool starts_with_dash(const EncryptRequest& e) { return e.user.starts_with("-") || e.owner.starts_with("-"); }

}  // namespace

std::string absolute_path_arg(const std::filesystem::path& path) { return absolute_input(path).string(); }

QpdfArgs qpdf_password_arg(const PdfPassword& password) {
  if (!password || password->empty()) return {};
  return {QpdfArg{"--password=" + *password, true, std::nullopt}};
}

QpdfArgs qpdf_optimize_args(const QpdfArgs& extra) {
  QpdfArgs args;
  // Without encryption arguments the output is written unencrypted; with them, "--decrypt" is left
  // out and they alone decide the protection.
  if (extra.empty()) args.push_back({"--decrypt"});
  for (const char* a : {"--object-streams=generate", "--compress-streams=y", "--recompress-flate", "--compression-level=9"})
    args.push_back({a});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

Status run_qpdf(const QpdfArgs& args, const ProgressSink& sink) {
  auto qpdf = qpdf_path();
  if (!qpdf) return qpdf.take_error();
  // Declared before the run and destroyed on return, so the argument files exist for as long as
  // qpdf may read them.
  ArgFiles files;
  auto argv = build_argv(args, true, files);
  if (!argv) return argv.take_error();
  auto run = run_converter_process(*qpdf, *argv, sink.cancel_flag);
  if (!run) return run.take_error();
  // A run that ended without an exit code counts as -1 and so takes the failure path.
  const int code = run->exit_code.value_or(-1);
  if (code == 0) return {};
  const std::string tail = stderr_tail(*run);
  if (tail.find("invalid password") != std::string::npos) return fail("This PDF has a password.\n" + tail);
  return fail(fmt::format("This PDF could not be read.\nqpdf exit {}: {}", code, tail));
}

Status rewrite_pdf_with_qpdf(const std::filesystem::path& input, const std::filesystem::path& output,
                             const QpdfArgs& extra, const ProgressSink& sink) {
  // An encrypt group whose password begins with "-" cannot travel to qpdf (it reads it as an
  // option): qpdf writes the optimised file without encryption and libqpdf encrypts it.
  const QpdfArg* dash = nullptr;
  // If several groups match, the last one is used.
  for (const auto& a : extra)
    if (a.encrypt && starts_with_dash(*a.encrypt)) dash = &a;
  if (!dash) {
    QpdfArgs args = qpdf_optimize_args(extra);
    args.push_back({absolute_path_arg(input)});
    args.push_back({absolute_path_arg(output)});
    return run_qpdf(args, sink);
  }
  auto plain = make_temp_path("pdf");
  if (!plain) return plain.take_error();
  // The empty list adds "--decrypt", which gives the plain file that encrypt_pdf_with_libqpdf
  // opens without a password.
  QpdfArgs args = qpdf_optimize_args({});
  args.push_back({absolute_path_arg(input)});
  args.push_back({absolute_path_arg(*plain)});
  Status done = run_qpdf(args, sink);
  // The libqpdf step takes no sink, so a cancel is looked for once more before it starts.
  if (done) done = is_cancelled(sink) ? Status(fail(kCancelledText)) : encrypt_pdf_with_libqpdf(*plain, output, *dash->encrypt);
  // Reached after success, failure and cancel alike, because the outcome is held in done instead
  // of being returned early; the unencrypted copy must not stay behind.
  remove_file_quietly(*plain);
  return done;
}

EncryptionProbe parse_show_encryption(std::string_view report, const PdfPassword& password) {
  if (report.find("File is not encrypted") != std::string_view::npos) return std::nullopt;
  auto r = report_value(report, "R =");
  std::uint32_t revision = 0;
  if (!r || !parse_u32(*r, revision)) return std::nullopt;
  PdfEncryption e;
  auto method = report_value(report, "stream encryption method:");
  // "AESv2" and "AESv3" both count; "RC4" does not, which makes keep_pdf_encryption choose new
  // AES-256 encryption.
  e.aes = method && method->size() >= 3 && method->starts_with("AES");
  e.owner_password_given = report.find("Supplied password is owner password") != std::string_view::npos;
  const bool user_given = report.find("Supplied password is user password") != std::string_view::npos;
  // Only the exact value "allowed" grants a permission: "not allowed" or a missing line gives
  // false.
  auto flag = [&](std::string_view label) {
    auto v = report_value(report, fmt::format("{}:", label));
    return v && *v == "allowed";
  };
  auto& p = e.permissions;
  p.print_high = flag("print high resolution");
  p.print_low = flag("print low resolution");
  p.extract_any = flag("extract for any purpose");
  p.extract_accessibility = flag("extract for accessibility");
  p.modify_assembly = flag("modify document assembly");
  p.modify_annotations = flag("modify annotations");
  p.modify_forms = flag("modify forms");
  p.modify_other = flag("modify other");
  // An empty value leaves user_password unset, which tells settle_user_password to ask qpdf.
  if (auto u = report_value(report, "User password ="); u && !u->empty()) e.user_password = std::string(*u);
  const bool given = password && !password->empty();
  if (given) e.password = *password;
  // True only when no password was passed and qpdf still matched the user password, which means
  // that password is empty.
  e.opens_without_password = !given && user_given;
  return e;
}

Result<EncryptionProbe> probe_pdf_encryption(const std::filesystem::path& path, const PdfPassword& password,
                                             const ProgressSink& sink) {
  auto qpdf = qpdf_path();
  if (!qpdf) return qpdf.take_error();
  QpdfArgs args = {{"--show-encryption"}};
  for (auto& a : qpdf_password_arg(password)) args.push_back(a);
  args.push_back({absolute_path_arg(path)});
  ArgFiles files;
  auto argv = build_argv(args, false, files);
  if (!argv) return argv.take_error();
  auto run = run_converter_process(*qpdf, *argv, sink.cancel_flag);
  if (!run) return run.take_error();
  // The added break keeps the last line of stdout from running into the first line of stderr, as
  // report_value works line by line.
  const std::string report = run->stdout_text + "\n" + run->stderr_text;
  // The fixed options are off here, so qpdf can exit with 3 for mere warnings; a report that holds
  // the encryption lines is therefore used whatever the exit code.
  if (run->exit_code.value_or(-1) == 0 || report.find("R =") != std::string::npos ||
      report.find("not encrypted") != std::string::npos)
    return parse_show_encryption(report, password);
  return fail("This PDF could not be read.\nqpdf --show-encryption: " + stderr_tail(*run));
}

std::string make_owner_password() {
  std::uint8_t bytes[32];
  std::size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on from what it
  // has until all 32 are filled.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  // Two digits a byte with the leading zero kept: 10 becomes "0a", so the length is 64 every time.
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

Result<std::optional<std::string>> settle_user_password(const std::filesystem::path& path,
                                                        const PdfEncryption& encryption, const ProgressSink& sink) {
  if (encryption.user_password) return std::optional<std::string>(encryption.user_password);
  auto qpdf = qpdf_path();
  if (!qpdf) return qpdf.take_error();
  auto run = run_converter_process(*qpdf, {"--requires-password", absolute_path_arg(path)}, sink.cancel_flag);
  if (!run) return run.take_error();
  // Exit code 3 of "--requires-password" means encrypted but opened with the password given; none
  // is given here, so the user password is the empty string. Any other code returns none, and
  // choose_encrypt_passwords falls back on the entered password.
  if (run->exit_code.value_or(-1) == 3) return std::optional<std::string>(std::string());
  return std::optional<std::string>();
}

Result<std::pair<std::string, std::string>> choose_encrypt_passwords(const PdfEncryption& e,
                                                                     const std::filesystem::path& source,
                                                                     const ProgressSink& sink) {
  if (e.opens_without_password || !e.password) return std::pair{std::string(), make_owner_password()};
  if (!e.owner_password_given) return std::pair{*e.password, make_owner_password()};
  auto user = settle_user_password(source, e, sink);
  if (!user) return user.take_error();
  // The entered password is the owner's here. If the file opens without one, "abc" gives ("",
  // "abc"); if its user password is unknown, ("abc", "abc").
  return std::pair{user->value_or(*e.password), *e.password};
}

Result<QpdfArgs> qpdf_encrypt_args(const std::string& user, const std::string& owner, const PdfPermissions& perms) {
  if (has_line_break(user) || has_line_break(owner)) return fail(kBadPasswordText);
  return QpdfArgs{QpdfArg{"", true, EncryptRequest{user, owner, perms}}};
}

Result<QpdfArgs> keep_pdf_encryption(const EncryptionProbe& probe, const std::filesystem::path& input,
                                     const ProgressSink& sink) {
  if (!probe) return QpdfArgs{};
  if (probe->aes) {
    QpdfArgs args = {{"--copy-encryption=" + absolute_path_arg(input)}};
    // qpdf opens the file named by "--copy-encryption" separately from its main input, so that
    // file needs its password passed in an option of its own.
    if (probe->password) {
      if (has_line_break(*probe->password)) return fail(kBadPasswordText);
      args.push_back({"--encryption-file-password=" + *probe->password, true, std::nullopt});
    }
    return args;
  }
  auto passwords = choose_encrypt_passwords(*probe, input, sink);
  if (!passwords) return passwords.take_error();
  return qpdf_encrypt_args(passwords->first, passwords->second, probe->permissions);
}

}  // namespace quorla
