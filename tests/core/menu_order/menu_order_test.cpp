// The menu's offers, default order, hidden filter, ring order, tool pages and output suffixes.
#include "core/menu_order.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/print.h"

namespace quorla {

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using Hidden = std::vector<std::string>;

// Written in ring order, clockwise or not: the first label is the top, and the next in priority
// sit alternately at the end and after the top. By priority this is Remove background, Upscale,
// Erase, Crop, Edit, Mark up, Compress, Metadata.
const Labels kPhotoRing = {"Remove background", "Erase", "Edit", "Compress", "Metadata", "Mark up", "Crop", "Upscale"};

TEST(BubbleGroups, DefaultOrderHoldsEveryOffer) {
  auto groups = bubble_groups();
  std::vector<std::string> keys;
  // Section and group are joined as in the keys of hidden items, such as "tools:image:Erase".
  for (const auto& g : groups) keys.push_back(std::string(g.section) + ":" + std::string(g.group));
  const std::vector<std::string> expected = {
      "convert:image", "convert:video", "convert:audio", "convert:gif",   "convert:pdf",   "convert:doc",
      "convert:slides", "convert:sheet", "convert:subtitle", "convert:archive", "tools:image", "tools:video",
      "tools:audio",   "tools:pdf",     "tools:archive", "actions:all"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(groups[0].labels, Labels({"JPG", "PNG", "WEBP", "HEIC", "TIFF", "AVIF", "BMP", "PDF"}));
  EXPECT_EQ(groups[3].labels, convert_targets("a.gif"));  // gif has no own format: the full list
  // Groups list actions by priority while actions_menu gives ring order, hence the conversion. The
  // variant with the terminal is used so that this item can be hidden too.
  EXPECT_EQ(groups.back().labels, to_priority_order(actions_menu(true)));

  // Every offer the menu can make has a bubble in its group, so it can be hidden, and every tool but
  // "Edit" names its output with a suffix of its own.
  auto group_of = [&](std::string_view section, FileKind kind) -> const Labels& {
    // The kind is mapped to its group first, because svg files share the group of images. An
    // absent group gives the static empty list, which keeps the returned reference valid and makes
    // the searches below fail.
    for (const auto& g : groups) {
      if (g.section == section && g.group == menu_group(kind)) return g.labels;
    }
    static const Labels none;
    return none;
  };
  for (const char* name : {"a.png", "a.bmp", "a.svg", "a.mp3", "a.mp4", "a.gif", "a.pdf", "a.docx", "a.pptx",
                           "a.csv", "a.srt", "a.zip", "a.tar.gz"}) {
    FileKind kind = kind_of_path(name);
    for (auto label : convert_targets(name)) {
      EXPECT_NE(std::ranges::find(group_of("convert", kind), label), group_of("convert", kind).end())
          << name << " " << label;
    }
    // One file and several files of a kind get different tools, so both are tried; naming the same
    // path twice is enough for the second.
    for (const Paths& paths : {Paths{name}, Paths{name, name}}) {
      for (auto label : tools_for_selection(paths)) {
        EXPECT_NE(std::ranges::find(group_of("tools", kind), label), group_of("tools", kind).end())
            << name << " " << label;
        // " edited" is also what tool_suffix gives for a label it does not know, so any other tool
        // ending up with it has no suffix of its own.
        EXPECT_TRUE(label == "Edit" || tool_suffix(label) != " edited") << label;
      }
    }
  }
}

TEST(ToolsForSelection, Table) {
  struct Case {
    Paths paths;
    Labels ring;
  };
  // The first path decides the kind, and only paths of that kind count. A png followed by three
  // PDFs gets the ring of a single photo, while the same PDFs placed first get the tools for
  // several PDFs. Rows using top_first list their labels by priority; the others are written as
  // the ring itself.
  const Case cases[] = {
      {{}, {}},
      {{"/p/a.png"}, kPhotoRing},
      {{"a.bmp"}, {"Remove background", "Erase", "Edit", "Mark up", "Crop", "Upscale"}},
      {{"a.bmp", "b.BMP"}, top_first({"Remove background", "Upscale", "Crop", "Make PDF", "Collage"})},
      {{"a.jpg", "b.jpg"},
       {"Remove background", "Crop", "Remove metadata", "Collage", "Make PDF", "Compress", "Upscale"}},
      {{"IMG_1.CR2"}, {}},
      {{"IMG_1.cr2", "IMG_2.cr2"}, {}},
      {{"a.svg"}, {}},
      {{"a.svg", "b.svg"}, {"Make PDF", "Collage"}},
      {{"a.png", "b.svg"}, kPhotoRing},  // an svg is not of the photo's kind
      {{"a.png", "b.pdf", "c.pdf", "d.pdf"}, kPhotoRing},
      {{"b.pdf", "c.pdf", "d.pdf", "a.png"}, top_first({"Merge", "Compress", "Split pages", "Remove metadata"})},
      {{"a.pdf"}, top_first({"Pages", "Compress", "Metadata"})},
      {{"a.mp3"}, top_first({"Trim", "Sound", "Compress", "Bleep", "Visualize", "Metadata"})},
      {{"a.mp3", "b.wav"}, top_first({"Compress", "Normalize", "Remove metadata"})},
      {{"a.mov"}, top_first({"Trim", "Edit", "Compress", "Frames", "Redact", "Metadata"})},
      {{"a.mov", "b.mp4"}, top_first({"Compress", "Join", "Mute", "Remove metadata"})},
      {{"a.zip"}, {"Extract"}},
      {{"a.zip", "b.rar", "c.tar.gz"}, {"Extract"}},
      {{"a.gif"}, {}},
      {{"a.docx"}, {}},
      {{"a.pptx"}, {}},
      {{"a.xlsx"}, {}},
      {{"a.srt"}, {}},
      {{"a.7z", "b.7z"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tools_for_selection(c.paths), c.ring) << (c.paths.empty() ? "none" : c.paths[0].string());
  }
}

TEST(ActionsMenu, RingOrderWithOptionalTerminal) {
  // Terminal has the lowest priority, so it lands furthest from the top and leaving it out moves
  // none of the other labels.
  EXPECT_EQ(actions_menu(false), Labels({"Open with", "Zip", "Move to", "Print", "Copy path", "Copy to"}));
  EXPECT_EQ(actions_menu(true),
            Labels({"Open with", "Zip", "Move to", "Terminal", "Print", "Copy path", "Copy to"}));
}

TEST(VisibleMenuItems, Table) {
  struct Case {
    const char* name;
    std::string_view section;
    FileKind kind;
    Labels items;
    Hidden hidden;
    Labels expected;
  };
  // A file is not offered its own format, so PNG is absent from this list and from the expected
  // row that uses it.
  const Labels png_convert = convert_targets("a.png");
  // In the tools section a hidden label is removed from the priority order and the ring is laid
  // out again. Without Erase the order is Remove background, Upscale, Crop, Edit, Mark up,
  // Compress, Metadata, so Crop moves up beside the top. Convert items just close the gap.
  const Case cases[] = {
      {"nothing hidden", "tools", FileKind::image, kPhotoRing, {}, kPhotoRing},
      {"tools close up around the top", "tools", FileKind::image, kPhotoRing, {"tools:image:Erase"},
       {"Remove background", "Crop", "Mark up", "Metadata", "Compress", "Edit", "Upscale"}},
      {"convert keeps its order", "convert", FileKind::image, png_convert, {"convert:image:WEBP", "x"},
       {"JPG", "HEIC", "TIFF", "AVIF", "BMP", "PDF"}},
      {"svg uses the image group", "tools", FileKind::svg, {"Make PDF", "Collage"}, {"tools:image:Collage"},
       {"Make PDF"}},
      {"svg convert keys are image keys", "convert", FileKind::svg, convert_targets("a.svg"),
       {"convert:svg:PNG", "convert:image:JPG"}, {"PNG", "WEBP", "HEIC", "TIFF", "AVIF", "BMP", "PDF"}},
      {"actions use the group all", "actions", FileKind::pdf, actions_menu(true), {"actions:all:Terminal"},
       actions_menu(false)},
      {"actions ignore the kind's group", "actions", FileKind::pdf, actions_menu(false), {"actions:pdf:Zip"},
       actions_menu(false)},
      {"other sections, groups and letter case change nothing", "tools", FileKind::image, kPhotoRing,
       {"tools:Image:Erase", "convert:image:Erase", "tools:video:Erase", "tools:image:erase", "tools:image:Erase "},
       kPhotoRing},
      {"hiding everything empties the section", "tools", FileKind::archive, {"Extract"}, {"tools:archive:Extract"},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_menu_items(c.section, c.kind, c.items, c.hidden), c.expected) << c.name;
}

TEST(DropHiddenItems, ExactKeysInPlace) {
  Labels labels = {"A", "B", "C", "B"};
  // Only the first key matches, and it removes both "B" entries. The others differ by letter case,
  // by a trailing colon or by lacking a label, and must do nothing. The rest keeps its order.
  drop_hidden_items(labels, "tools", "pdf", Hidden{"tools:pdf:B", "tools:pdf:c", "tools:pdf:A:", "tools:pdf"});
  EXPECT_EQ(labels, Labels({"A", "C"}));
}

TEST(TopFirst, AlternatesAroundTheTopAndIsUndone) {
  // Even positions come first in rising order, then odd ones in falling order, so p1 and p2 end up
  // on either side of p0 when the list is read as a circle.
  EXPECT_EQ(top_first({"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"}),
            Labels({"p0", "p2", "p4", "p6", "p7", "p5", "p3", "p1"}));
  // With an odd count the last item still belongs to the rising half: p6 comes before p5.
  EXPECT_EQ(top_first({"p0", "p1", "p2", "p3", "p4", "p5", "p6"}),
            Labels({"p0", "p2", "p4", "p6", "p5", "p3", "p1"}));
  EXPECT_EQ(top_first({"p0", "p1"}), Labels({"p0", "p1"}));
  static const std::string_view names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
  // Sizes 0 to 12 cover the empty list and both parities. Each size is checked in both directions,
  // since each function must undo the other.
  for (std::size_t n = 0; n <= std::size(names); ++n) {
    Labels list(names, names + n);
    EXPECT_EQ(to_priority_order(top_first(list)), list) << n;
    EXPECT_EQ(top_first(to_priority_order(list)), list) << n;
  }
}

TEST(ToolId, Table) {
  struct Case {
    FileKind kind;
    std::string_view label;
    std::optional<std::string_view> page;
  };
  // The page depends on kind and label together: Edit has a page for images and another for
  // videos, but none for documents or audio. Compress and Metadata use one page name without a
  // kind in it. No value means the tool has no page for that kind, and "edit" shows that letter
  // case counts.
  const Case cases[] = {
      {FileKind::image, "Edit", "photo-edit"},       {FileKind::video, "Edit", "video-edit"},
      {FileKind::image, "Mark up", "photo-markup"},  {FileKind::svg, "Collage", "photo-collage"},
      {FileKind::image, "Collage", "photo-collage"}, {FileKind::pdf, "Compress", "compress"},
      {FileKind::audio, "Metadata", "metadata"},     {FileKind::audio, "Trim", "audio-trim"},
      {FileKind::video, "Trim", "video-trim"},       {FileKind::audio, "Visualize", "audio-visualize"},
      {FileKind::video, "Frames", "video-frames"},   {FileKind::pdf, "Merge", "pdf-merge"},
      {FileKind::svg, "Make PDF", std::nullopt},     {FileKind::svg, "Compress", std::nullopt},
      {FileKind::gif, "Compress", std::nullopt},     {FileKind::doc, "Edit", std::nullopt},
      {FileKind::image, "Upscale", std::nullopt},    {FileKind::image, "Remove background", std::nullopt},
      {FileKind::pdf, "Split pages", std::nullopt},  {FileKind::archive, "Extract", std::nullopt},
      {FileKind::image, "edit", std::nullopt},       {FileKind::audio, "Edit", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_id(c.kind, c.label), c.page) << kind_key(c.kind) << " " << c.label;
  }
}

TEST(ToolSuffix, Table) {
  // An empty suffix is a real answer for Make PDF and Extract and differs from the fallback "
  // edited", which "Annotate", the empty label and the lower-case "edit" receive.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Remove background", " (no background)"}, {"Mark up", " marked up"}, {"Metadata", " clean"},
      {"Remove metadata", " clean"},              {"Visualize", " visualizer"}, {"Frames", " frame"},
      {"Split", " parts"},                        {"Split pages", " pages"},    {"Make PDF", ""},
      {"Extract", ""},                            {"Annotate", " edited"},      {"", " edited"},
      {"edit", " edited"},
  };
  for (const auto& [label, suffix] : cases) EXPECT_EQ(tool_suffix(label), suffix) << label;
  // The cut-out test recognises the suffix its tool writes.
  EXPECT_TRUE(is_cutout("cat" + std::string(tool_suffix("Remove background")) + ".png"));
}

}  // namespace
}  // namespace quorla
