// Cutting a slide's SVG into layers around its stand-in pictures.
#include "slides/svg_layers.h"

#include <charconv>
#include <cmath>
#include <numbers>

namespace quorla {

namespace {
namespace svg_cut {

using Matrix = std::array<double, 6>;

constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};
// A PNG of one white pixel (grey, 8 bits).
constexpr std::string_view kWhitePixel =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGP4DwABAQEAsTj2FAAAAABJRU5ErkJggg==";
// Deeper nesting than our writer makes is left whole.
constexpr std::size_t kMaxDepth = 256;

// a then b applied to a point: the product a x b of SVG's matrices.
Matrix multiply(const Matrix& a, const Matrix& b) {
  return {a[0] * b[0] + a[2] * b[1],        a[1] * b[0] + a[3] * b[1],        a[0] * b[2] + a[2] * b[3],
          a[1] * b[2] + a[3] * b[3],        a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5]};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<double> read_number(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

struct Attribute {
  std::string_view name, value;
};

// One tag: its name, its attributes, whether it closes itself or is an end tag, and where it ends.
struct Tag {
  std::string_view name;
  std::vector<Attribute> attributes;
  bool end = false, self_closing = false;
  std::size_t begin = 0, past = 0;
};

// The tag starting at `at` (a '<'); nothing for markup other than plain start and end tags.
std::optional<Tag> read_tag(std::string_view s, std::size_t at) {
  Tag tag;
  tag.begin = at;
  std::size_t i = at + 1;
  if (i < s.size() && s[i] == '/') {
    tag.end = true;
    ++i;
  }
  const std::size_t name_begin = i;
  while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  tag.name = s.substr(name_begin, i - name_begin);
  if (tag.name.empty() || tag.name[0] == '!' || tag.name[0] == '?') return std::nullopt;
  while (true) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '>') {
      tag.past = i + 1;
      return tag;
    }
    if (s[i] == '/') {
      if (tag.end || i + 1 >= s.size() || s[i + 1] != '>') return std::nullopt;
      tag.self_closing = true;
      tag.past = i + 2;
      return tag;
    }
    if (tag.end) return std::nullopt;
    const std::size_t attr_begin = i;
    while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
    const std::string_view name = s.substr(attr_begin, i - attr_begin);
    while (i < s.size() && is_space(s[i])) ++i;
    if (name.empty() || i >= s.size() || s[i] != '=') return std::nullopt;
    ++i;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return std::nullopt;
    const char quote = s[i++];
    const std::size_t close = s.find(quote, i);
    if (close == std::string_view::npos) return std::nullopt;
    tag.attributes.push_back({name, s.substr(i, close - i)});
    i = close + 1;
  }
}

const Attribute* find_attribute(const Tag& tag, std::string_view name) {
  for (const auto& a : tag.attributes)
    if (a.name == name) return &a;
  return nullptr;
}

struct Open {
  std::string_view name, start_tag;
  std::size_t content_begin = 0;
  Matrix matrix = kIdentity;  // from this element's user space to the slide's
};

// Whether a slice holds anything drawn: a start tag other than a group's (groups alone draw nothing).
bool draws_anything(std::string_view slice) {
  for (std::size_t at = slice.find('<'); at != std::string_view::npos; at = slice.find('<', at + 1)) {
    if (at + 1 >= slice.size() || slice[at + 1] == '/') continue;
    const bool group = slice[at + 1] == 'g' && at + 2 < slice.size() && (slice[at + 2] == '>' || is_space(slice[at + 2]));
    if (!group) return true;
  }
  return false;
}

}  // namespace svg_cut
}  // namespace

std::optional<std::array<double, 6>> parse_svg_transform(std::string_view text) {
  using namespace svg_cut;
  Matrix m = kIdentity;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (is_space(text[i]) || text[i] == ',')) ++i;
  };
  skip();
  while (i < text.size()) {
    const std::size_t name_begin = i;
    while (i < text.size() && text[i] >= 'a' && text[i] <= 'z') ++i;
    while (i < text.size() && (text[i] == 'X' || text[i] == 'Y')) ++i;
    const std::string_view name = text.substr(name_begin, i - name_begin);
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '(') return std::nullopt;
    const std::size_t close = text.find(')', i);
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<double> args;
    std::string_view inside = text.substr(i + 1, close - i - 1);
    std::size_t j = 0;
    while (j < inside.size()) {
      while (j < inside.size() && (is_space(inside[j]) || inside[j] == ',')) ++j;
      if (j >= inside.size()) break;
      std::size_t k = j;
      while (k < inside.size() && !is_space(inside[k]) && inside[k] != ',') ++k;
      auto v = read_number(inside.substr(j, k - j));
      if (!v || args.size() == 6) return std::nullopt;
      args.push_back(*v);
      j = k;
    }
    i = close + 1;
    const std::size_t n = args.size();
    Matrix step = kIdentity;
    if (name == "matrix" && n == 6) {
      step = {args[0], args[1], args[2], args[3], args[4], args[5]};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      step = {1, 0, 0, 1, args[0], n == 2 ? args[1] : 0};
    } else if (name == "scale" && (n == 1 || n == 2)) {
      step = {args[0], 0, 0, n == 2 ? args[1] : args[0], 0, 0};
    } else if (name == "rotate" && (n == 1 || n == 3)) {
      const double r = args[0] * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
      step = {c, s, -s, c, 0, 0};
      if (n == 3) step = multiply(multiply({1, 0, 0, 1, args[1], args[2]}, step), {1, 0, 0, 1, -args[1], -args[2]});
    } else if (name == "skewX" && n == 1) {
      step = {1, 0, std::tan(args[0] * std::numbers::pi / 180), 1, 0, 0};
    } else if (name == "skewY" && n == 1) {
      step = {1, std::tan(args[0] * std::numbers::pi / 180), 0, 1, 0, 0};
    } else {
      return std::nullopt;
    }
    m = multiply(m, step);
    skip();
  }
  for (double v : m)
    if (!std::isfinite(v)) return std::nullopt;
  return m;
}

std::optional<std::vector<SvgLayer>> split_slide_layers(std::string_view s, const StandInLookup& lookup) {
  using namespace svg_cut;
  // The root start tag, then the definitions every layer repeats.
  if (s.substr(0, 4) != "<svg") return std::nullopt;
  auto root = read_tag(s, 0);
  if (!root || root->name != "svg" || root->self_closing) return std::nullopt;
  const std::string_view root_tag = s.substr(0, root->past);
  std::size_t at = root->past;
  std::string_view defs;
  if (s.substr(at, 5) == "<defs") {
    auto first = read_tag(s, at);
    if (!first || first->name != "defs") return std::nullopt;
    std::size_t i = first->past, depth = first->self_closing ? 0 : 1;
    while (depth > 0) {
      const std::size_t lt = s.find('<', i);
      if (lt == std::string_view::npos) return std::nullopt;
      auto tag = read_tag(s, lt);
      if (!tag) return std::nullopt;
      // A stand-in among the definitions (a tile, a filter's input) would be drawn as the stand-in.
      if (tag->name == "image") {
        const Attribute* href = find_attribute(*tag, "xlink:href");
        if (!href) href = find_attribute(*tag, "href");
        if (href && lookup(href->value)) return std::nullopt;
      }
      if (tag->end) --depth;
      else if (!tag->self_closing && ++depth > kMaxDepth) return std::nullopt;
      i = tag->past;
    }
    defs = s.substr(at, i - at);
    at = i;
  }
  std::string header = std::string(root_tag) + std::string(defs);

  std::vector<Open> stack;
  std::vector<SvgLayer> layers;
  std::size_t cut = at;                 // where the slice being gathered begins
  std::vector<Open> stack_at_cut;       // the elements open there
  std::size_t output_bytes = 0, pictures = 0;
  // Every layer repeats the definitions: a slide whose layers would make the renderer read it more
  // than twice over (large definitions, a tile's picture among them) is drawn whole.
  const std::size_t output_limit = 2 * s.size() + (1u << 20);

  auto document = [&](const std::vector<Open>& reopen, std::string_view middle, const std::vector<Open>& close) {
    std::string doc = header;
    for (const auto& open : reopen) doc += open.start_tag;
    doc += middle;
    for (auto it = close.rbegin(); it != close.rend(); ++it) {
      doc += "</";
      doc += it->name;
      doc += '>';
    }
    doc += "</svg>";
    output_bytes += doc.size();
    return doc;
  };

  std::size_t body_end = std::string_view::npos;
  for (std::size_t i = at; body_end == std::string_view::npos;) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) return std::nullopt;
    auto tag = read_tag(s, lt);
    if (!tag) return std::nullopt;
    i = tag->past;
    if (tag->end) {
      if (stack.empty()) {
        if (tag->name != "svg") return std::nullopt;
        body_end = lt;
        break;
      }
      if (stack.back().name != tag->name) return std::nullopt;
      stack.pop_back();
      continue;
    }
    const Attribute* href = nullptr;
    if (tag->name == "image") {
      href = find_attribute(*tag, "xlink:href");
      if (!href) href = find_attribute(*tag, "href");
    }
    const std::optional<std::uint32_t> picture = href ? lookup(href->value) : std::nullopt;
    if (!picture) {
      if (tag->self_closing) continue;
      if (stack.size() >= kMaxDepth) return std::nullopt;
      Open open{tag->name, s.substr(lt, tag->past - lt), tag->past, stack.empty() ? kIdentity : stack.back().matrix};
      if (const Attribute* t = find_attribute(*tag, "transform")) {
        auto m = parse_svg_transform(t->value);
        if (!m) return std::nullopt;
        open.matrix = multiply(open.matrix, *m);
      }
      stack.push_back(open);
      continue;
    }

    // A stand-in: painted apart only where only groups that move or clip it hold it.
    if (!tag->self_closing || ++pictures > kSlideLayerPictures) return std::nullopt;
    for (std::size_t k = 0; k < stack.size(); ++k) {
      const Open& open = stack[k];
      if (open.name != "g") return std::nullopt;
      auto group = read_tag(open.start_tag, 0);
      if (!group) return std::nullopt;
      for (const auto& a : group->attributes) {
        if (a.name == "transform" || a.name == "clip-path") continue;
        // An opacity fades the picture alone only on its own wrapper, holding nothing else.
        const bool wrapper = k + 1 == stack.size() && open.content_begin == lt && s.substr(tag->past, 4) == "</g>";
        if (a.name == "opacity" && wrapper) continue;
        return std::nullopt;
      }
    }
    SvgPictureLayer layer;
    layer.picture = *picture;
    layer.matrix = stack.empty() ? kIdentity : stack.back().matrix;
    // The coverage draws a white picture where the picture is, so that the renderer clips it exactly
    // as it would clip the picture (its rectangle included).
    std::string rect = "<image";
    bool stretched = false;  // drawn to its rectangle (without it, kept in proportion)
    for (const auto& a : tag->attributes) {
      double* into = a.name == "x" ? &layer.x : a.name == "y" ? &layer.y : a.name == "width" ? &layer.width
                   : a.name == "height" ? &layer.height : nullptr;
      if (into) {
        auto v = read_number(a.value);
        if (!v) return std::nullopt;
        *into = *v;
        rect += ' ';
        rect += a.name;
        rect += "=\"";
        rect += a.value;
        rect += '"';
      } else if (a.name == "preserveAspectRatio") {
        if (a.value != "none") return std::nullopt;
        stretched = true;
      } else if (&a != href) {
        return std::nullopt;
      }
    }
    if (!stretched || !(layer.width > 0 && layer.height > 0)) return std::nullopt;
    rect += " preserveAspectRatio=\"none\" xlink:href=\"" + std::string(kWhitePixel) + "\"/>";
    const std::string_view slice = s.substr(cut, lt - cut);
    if (draws_anything(slice)) layers.push_back({document(stack_at_cut, slice, stack), std::nullopt});
    layer.coverage_svg = document(stack, rect, stack);
    layers.push_back({std::string(), std::move(layer)});
    cut = tag->past;
    stack_at_cut = stack;
    if (output_bytes > output_limit) return std::nullopt;
  }
  if (pictures == 0) return std::nullopt;
  const std::string_view slice = s.substr(cut, body_end - cut);
  if (draws_anything(slice)) layers.push_back({document(stack_at_cut, slice, {}), std::nullopt});
  if (output_bytes > output_limit) return std::nullopt;
  return layers;
}

}  // namespace quorla
