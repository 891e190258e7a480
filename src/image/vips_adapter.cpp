// The rewrites for vips 8.14, each one line of the command; see vips_adapter.h for why.
#include "image/vips_adapter.h"

#include <cstdint>

namespace quorla {

namespace {

// The length test leaves out the bare word "save"; "jpegsave" and "pngsave" pass.
bool is_save_operation(std::string_view op) {
  return op.size() > 4 && op.substr(op.size() - 4) == "save";
}

// "out.jpg[Q=92,keep=none]": the same load/save option inside square brackets.
std::string rewrite_bracket_keep(const std::string& arg, bool& keeps_only_icc) {
  // The last opening bracket is used, so brackets earlier in the path stay part of the file name.
  const auto open = arg.rfind('[');
  if (open == std::string::npos || arg.back() != ']') return arg;
  std::string options = arg.substr(open + 1, arg.size() - open - 2);
  std::string rebuilt;
  std::size_t start = 0;
  // Each option is copied, replaced or left out. "out.jpg[Q=92,keep=none]" becomes
  // "out.jpg[Q=92,strip]"; "out.png[keep=icc]" becomes "out.png" with the flag set, as an empty
  // list loses its brackets too.
  while (start <= options.size()) {
    auto comma = options.find(',', start);
    if (comma == std::string::npos) comma = options.size();
    std::string option = options.substr(start, comma - start);
    if (option.rfind("keep=", 0) == 0) {
      const std::string value = option.substr(5);
      if (value == "none") option = "strip";
      else if (value == "icc") keeps_only_icc = true, option.clear();
      else option.clear();
    }
    if (!option.empty()) rebuilt += (rebuilt.empty() ? "" : ",") + option;
    start = comma + 1;
  }
  return arg.substr(0, open) + (rebuilt.empty() ? "" : "[" + rebuilt + "]");
}

}  // namespace

// All three numbers are required, so "vips-8.14" gives nothing; whatever follows the third is
// ignored.
std::optional<VipsVersion> parse_vips_version(std::string_view text) {
  constexpr std::string_view kPrefix = "vips-";
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  VipsVersion v;
  int* parts[] = {&v.major, &v.minor, &v.micro};
  for (int i = 0; i < 3; ++i) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    // Digits are taken only while `n` is below 100000, so it ends at 999999 at most and cannot
    // overflow. Digits left over in the first two numbers then fail the test for a dot.
    int n = 0;
    while (!text.empty() && text[0] >= '0' && text[0] <= '9' && n < 100000) n = n * 10 + (text[0] - '0'), text.remove_prefix(1);
    *parts[i] = n;
    if (i < 2) {
      if (text.empty() || text[0] != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  return v;
}

VipsDialect vips_dialect_for(const std::optional<VipsVersion>& version) {
  // An unknown helper is treated as the oldest one we ship against: the rewrites stay valid on
  // newer versions (strip is still accepted), the reverse is not true.
  if (!version) return VipsDialect::v8_14;
  // 8.15 and 9.0 are current; 8.14 and 7.42 get the rewrites.
  if (version->major > 8 || (version->major == 8 && version->minor >= 15)) return VipsDialect::current;
  return VipsDialect::v8_14;
}

VipsCommand adapt_vips_command(VipsDialect dialect, std::vector<std::string> args) {
  VipsCommand command;
  if (dialect == VipsDialect::current || args.empty()) {
    command.args = std::move(args);
    return command;
  }
  const std::string op = args[0];
  std::vector<std::string> out;
  out.reserve(args.size());
  bool bitdepth_8 = false, palette = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The value may be the next argument, which is then consumed as well. For "icc" no option is
    // written; the flag asks the run to prepare the input instead.
    if ((a == "--keep" || a.rfind("--keep=", 0) == 0) && is_save_operation(op)) {
      std::string value = a == "--keep" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(7);
      if (value == "none") out.push_back("--strip");
      else if (value == "icc") command.input_keeps_only_icc = true;
      // Any other set keeps more than the profile; 8.14 keeps everything, which is the nearest.
      continue;
    }
    // Only noted here: the option and its value are still copied to `out`, each in its own turn.
    if (a == "--bitdepth" && i + 1 < args.size() && args[i + 1] == "8") bitdepth_8 = true;
    if (a == "--bitdepth=8") bitdepth_8 = true;
    if (a == "--palette" || a == "--palette=true") palette = true;
    // PNG options inside the brackets must be noted before the branch below, which ends the turn
    // for an argument that also holds "keep=".
    if (i >= 1 && a.find(".png[") != std::string::npos && a.back() == ']' &&
        (a.find("bitdepth=8") != std::string::npos || a.find("palette") != std::string::npos))
      bitdepth_8 = true;
    if (i >= 1 && a.find("keep=") != std::string::npos) {
      bool icc = false;
      out.push_back(rewrite_bracket_keep(a, icc));
      command.input_keeps_only_icc = command.input_keeps_only_icc || icc;
      continue;
    }
    out.push_back(a);
  }
  // "copy" counts too, since its output name can carry PNG options. The size test makes sure there
  // is an input at index 1.
  if ((op == "pngsave" || op == "copy") && (bitdepth_8 || palette) && out.size() >= 2) command.input_to_8_bit = true;
  if (op == "autorot" && out.size() >= 3) command.reset_output_orientation = true;
  command.args = std::move(out);
  return command;
}

// The two known 16-bit interpretations, the ones vfile_interpretation gives, go through a colour
// space conversion. Others are multiplied by 255/65535, so 65535 becomes 255 and 257 becomes 1,
// and `--uchar` makes the samples 8-bit.
std::vector<std::string> vips_to_8_bit_arguments(std::uint32_t interpretation, const std::string& in,
                                                 const std::string& out) {
  if (interpretation == 25) return {"colourspace", in, out, "srgb"};  // rgb16
  if (interpretation == 26) return {"colourspace", in, out, "b-w"};   // grey16
  // Anything else 16-bit: scale 0..65535 onto 0..255.
  return {"linear", in, out, "0.0038910505836575876", "0", "--uchar"};
}

// The "exif-" prefix covers the separate EXIF entries beside the "exif-data" blob. A name not
// listed, such as "icc-profile-data", gives false and so counts as one to keep.
bool is_non_profile_metadata_field(std::string_view name) {
  return name == "exif-data" || name == "xmp-data" || name == "iptc-data" || name == "photoshop-data" ||
         name == "jpeg-thumbnail-data" ||
         name == "orientation" || name == "image-description" || name.substr(0, 5) == "exif-";
}

}  // namespace quorla
