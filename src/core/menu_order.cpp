// The menu's offers, default order, hidden filter, ring order, tool pages and output suffixes.
#include "core/menu_order.h"

#include <algorithm>
#include <utility>

namespace quorla {
namespace {

constexpr std::string_view kActions = "actions";
constexpr std::string_view kConvert = "convert";

// The views are stored as given, so the texts must be literals or otherwise outlive the menu.
Labels labels(std::initializer_list<std::string_view> list) { return Labels(list); }

// One-file and many-file tool offers of a kind, in priority order.
Labels tool_offers(FileKind kind, bool many, std::string_view ext) {
  switch (kind) {
    case FileKind::image: {
      // `ext` is expected in lower case, as tools_for_selection passes it. It is the first file's
      // extension, so a camera raw file in front leaves the whole selection without tools.
      if (std::ranges::find(camera_raw_extensions(), ext) != camera_raw_extensions().end()) return {};
      Labels out = many ? labels({"Remove background", "Upscale", "Crop", "Compress", "Remove metadata", "Make PDF",
                                  "Collage"})
                        : labels({"Remove background", "Upscale", "Erase", "Crop", "Edit", "Mark up", "Compress",
                                  "Metadata"});
      // A BMP has no compressed form and no metadata block to work on.
      if (ext == "bmp") {
        // The metadata tool has a different label in each list, so the one to remove depends on
        // `many`.
        std::erase_if(out, [&](std::string_view l) {
          return l == "Compress" || l == (many ? "Remove metadata" : "Metadata");
        });
      }
      return out;
    }
    case FileKind::svg:
      return many ? labels({"Make PDF", "Collage"}) : Labels{};
    case FileKind::audio:
      return many ? labels({"Compress", "Normalize", "Remove metadata"})
                  : labels({"Trim", "Sound", "Compress", "Bleep", "Visualize", "Metadata"});
    case FileKind::video:
      return many ? labels({"Compress", "Join", "Mute", "Remove metadata"})
                  : labels({"Trim", "Edit", "Compress", "Frames", "Redact", "Metadata"});
    case FileKind::pdf:
      return many ? labels({"Merge", "Compress", "Split pages", "Remove metadata"})
                  : labels({"Pages", "Compress", "Metadata"});
    case FileKind::archive:
      return labels({"Extract"});
    // Kinds without a case of their own have no tools, and the section stays empty.
    default:
      return {};
  }
}

// One bit per kind, which holds as long as the enum's values stay below the number of bits in an
// unsigned.
constexpr unsigned bit(FileKind k) { return 1u << static_cast<unsigned>(k); }

struct ToolPage {
  std::string_view label;
  std::string_view page;
  unsigned kinds;  // bits of the kinds that open this page
};

// A label may have several rows, as "Edit" and "Trim" do, provided their kinds don't overlap:
// tool_id takes the first row that fits. Labels offered without a row, such as "Upscale" or
// "Mute", open no page. A new tool with a window needs its row here as well as its place in
// tool_offers.
constexpr ToolPage kToolPages[] = {
    {"Edit", "photo-edit", bit(FileKind::image)},
    {"Crop", "photo-crop", bit(FileKind::image)},
    {"Erase", "photo-erase", bit(FileKind::image)},
    {"Mark up", "photo-markup", bit(FileKind::image)},
    {"Collage", "photo-collage", bit(FileKind::image) | bit(FileKind::svg)},
    {"Compress", "compress", bit(FileKind::image) | bit(FileKind::audio) | bit(FileKind::video) | bit(FileKind::pdf)},
    {"Metadata", "metadata", bit(FileKind::image) | bit(FileKind::audio) | bit(FileKind::video) | bit(FileKind::pdf)},
    {"Trim", "audio-trim", bit(FileKind::audio)},
    {"Sound", "audio-sound", bit(FileKind::audio)},
    {"Bleep", "audio-bleep", bit(FileKind::audio)},
    {"Visualize", "audio-visualize", bit(FileKind::audio)},
    {"Edit", "video-edit", bit(FileKind::video)},
    {"Trim", "video-trim", bit(FileKind::video)},
    {"Join", "video-join", bit(FileKind::video)},
    {"Frames", "video-frames", bit(FileKind::video)},
    {"Redact", "video-redact", bit(FileKind::video)},
    {"Pages", "pdf-pages", bit(FileKind::pdf)},
    {"Merge", "pdf-merge", bit(FileKind::pdf)},
};

// "Make PDF" and "Extract" are listed with an empty text on purpose: without a row they would get
// the " edited" that tool_suffix returns for unknown labels.
constexpr std::pair<std::string_view, std::string_view> kSuffixes[] = {
    {"Edit", " edited"},
    {"Crop", " cropped"},
    {"Erase", " erased"},
    {"Mark up", " marked up"},
    {"Upscale", " upscaled"},
    {"Remove background", " (no background)"},
    {"Collage", " collage"},
    {"Compress", " compressed"},
    {"Metadata", " clean"},
    {"Remove metadata", " clean"},
    {"Trim", " trimmed"},
    {"Sound", " sound"},
    {"Bleep", " bleeped"},
    {"Visualize", " visualizer"},
    {"Normalize", " normalized"},
    {"Frames", " frame"},
    {"Redact", " redacted"},
    {"Join", " joined"},
    {"Mute", " muted"},
    {"Split", " parts"},  // the folder of parts the video trimmer writes; no menu item
    {"Pages", " pages"},
    {"Split pages", " pages"},
    {"Merge", " merged"},
    {"Make PDF", ""},
    {"Extract", ""},
};

}  // namespace

// Each tools group joins the one-file and many-file labels of tool_offers, and the image group
// also covers those of svg. Labels must be spelled the same in both places, because hidden keys
// are compared byte by byte; a tool added to tool_offers belongs here too.
std::vector<MenuOrderEntry> bubble_groups() {
  return {
      {"convert", "image", labels({"JPG", "PNG", "WEBP", "HEIC", "TIFF", "AVIF", "BMP", "PDF"})},
      {"convert", "video", labels({"MP4", "MOV", "MKV", "WEBM", "AVI", "WMV", "GIF", "MP3"})},
      {"convert", "audio", labels({"MP3", "M4A", "WAV", "FLAC", "OGG", "OPUS", "AIFF", "WMA"})},
      {"convert", "gif", labels({"MP4", "MOV", "MKV", "WEBM", "AVI", "WMV"})},
      {"convert", "pdf", labels({"JPG", "PNG", "TXT"})},
      {"convert", "doc", labels({"DOCX", "PDF", "MD", "TXT", "HTML", "EPUB", "JPG", "PNG"})},
      {"convert", "slides", labels({"PDF", "JPG", "PNG"})},
      {"convert", "sheet", labels({"XLSX", "ODS", "CSV", "TSV", "PDF"})},
      {"convert", "subtitle", labels({"SRT", "VTT", "TXT"})},
      {"convert", "archive", labels({"ZIP", "TAR", "GZIP"})},
      {"tools", "image", labels({"Remove background", "Upscale", "Erase", "Crop", "Edit", "Mark up", "Compress",
                                 "Metadata", "Remove metadata", "Make PDF", "Collage"})},
      {"tools", "video", labels({"Trim", "Edit", "Compress", "Frames", "Redact", "Metadata", "Join", "Mute",
                                 "Remove metadata"})},
      {"tools", "audio", labels({"Trim", "Sound", "Compress", "Bleep", "Visualize", "Metadata", "Normalize",
                                 "Remove metadata"})},
      {"tools", "pdf", labels({"Pages", "Compress", "Metadata", "Merge", "Split pages", "Remove metadata"})},
      {"tools", "archive", labels({"Extract"})},
      {"actions", "all", labels({"Open with", "Copy to", "Zip", "Copy path", "Move to", "Print", "Terminal"})},
  };
}

// Sharing the group means that a hidden "tools:image:Collage" removes Collage for svg files as
// well.
std::string_view menu_group(FileKind kind) { return kind == FileKind::svg ? kind_key(FileKind::image) : kind_key(kind); }

Labels tools_for_selection(std::span<const std::filesystem::path> paths) {
  if (paths.empty()) return {};
  FileKind kind = kind_of_path(paths.front());
  // The first file counts itself, so more than one means at least one other file of its kind. Two
  // images and a video give the many-image tools when an image comes first, but the one-file video
  // tools when the video does.
  auto same = std::ranges::count_if(paths, [&](const auto& p) { return kind_of_path(p) == kind; });
  return top_first(tool_offers(kind, same > 1, lowercase_extension(paths.front())));
}

Labels actions_menu(bool show_terminal) {
  // "Terminal" is last in priority, so top_first puts it in the middle of the ring, opposite the
  // top. The six others keep their order around it whether it is shown or not.
  Labels out = labels({"Open with", "Copy to", "Zip", "Copy path", "Move to", "Print"});
  if (show_terminal) out.push_back("Terminal");
  return top_first(out);
}

Labels visible_menu_items(std::string_view section, FileKind kind, Labels items, std::span<const std::string> hidden) {
  if (hidden.empty()) return items;
  std::string_view group = section == kActions ? std::string_view("all") : menu_group(kind);
  // Convert items are a plain list and not a ring, so removing entries in place is enough.
  if (section == kConvert) {
    drop_hidden_items(items, section, group, hidden);
    return items;
  }
  // Removing straight from the ring would lose the alternation. Priority A B C D is the ring A C D
  // B; with B hidden, plain removal would leave A C D, while going through priority order A C D
  // gives the ring A D C, with C again next to the top on the counter-clockwise side. This needs
  // `items` to come in the order top_first makes.
  Labels priority = to_priority_order(items);
  drop_hidden_items(priority, section, group, hidden);
  return top_first(priority);
}

void drop_hidden_items(Labels& labels, std::string_view section, std::string_view group,
                       std::span<const std::string> hidden) {
  // Builds keys such as "tools:image:Crop" and looks each up in the whole list. Entries that match
  // no label, for instance those of other groups, have no effect.
  std::erase_if(labels, [&](std::string_view label) {
    std::string key;
    // The 2 is for the two colons.
    key.reserve(section.size() + group.size() + label.size() + 2);
    key.append(section).append(":").append(group).append(":").append(label);
    return std::ranges::find(hidden, key) != hidden.end();
  });
}

Labels top_first(const Labels& priority) {
  const std::size_t n = priority.size();
  Labels ring(n);
  std::size_t front = 0, back = n;
  // Even positions fill the ring from the front, odd ones from the back. Five items 1 2 3 4 5
  // become 1 3 5 4 2: 2 goes to the last slot, beside 1 once the ring closes. The two indexes meet
  // after n steps, so each slot is written once, and an empty list stays empty.
  for (std::size_t k = 0; k < n; ++k) {
    if (k % 2 == 0) ring[front++] = priority[k];
    else ring[--back] = priority[k];
  }
  return ring;
}

Labels to_priority_order(const Labels& ring) {
  const std::size_t n = ring.size();
  Labels priority(n);
  // Reads back the slots top_first wrote: even k from the front at k / 2, odd k from the back. In
  // the ring 1 3 5 4 2, k = 3 reads index 5 - 1 - 1 = 3, which is 4. The two formulas must change
  // together.
  for (std::size_t k = 0; k < n; ++k) priority[k] = k % 2 == 0 ? ring[k / 2] : ring[n - 1 - (k - 1) / 2];
  return priority;
}

std::optional<std::string_view> tool_id(FileKind kind, std::string_view label) {
  for (const auto& entry : kToolPages) {
    // Both the label and the kind have to fit: "Trim" gives "audio-trim" for audio, "video-trim"
    // for video and nothing for a PDF.
    if (entry.label == label && (entry.kinds & bit(kind)) != 0) return entry.page;
  }
  return std::nullopt;
}

std::string_view tool_suffix(std::string_view label) {
  for (const auto& [name, suffix] : kSuffixes) {
    if (name == label) return suffix;
  }
  return " edited";
}

std::string_view section_text(MenuSection section) {
  switch (section) {
    case MenuSection::Tools: return "tools";
    case MenuSection::Actions: return "actions";
    // Leaves the switch for the return below, which also answers for a value outside the enum.
    case MenuSection::Convert: break;
  }
  return "convert";
}

// The inverse of section_text, matched exactly: "Tools" with a capital names no section.
std::optional<MenuSection> section_from_text(std::string_view text) {
  if (text == "convert") return MenuSection::Convert;
  if (text == "tools") return MenuSection::Tools;
  if (text == "actions") return MenuSection::Actions;
  return std::nullopt;
}

}  // namespace quorla
