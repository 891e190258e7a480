// The text helpers that hand back a view into their argument refuse an owning temporary when the
// program is compiled, and still take named strings, literals and views.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/path_text.h"
#include "base/text.h"

namespace quorla {
namespace {

template <class T>
concept splits_extension = requires(T&& t) { split_extension(std::forward<T>(t)); };
template <class T>
concept takes_last_component = requires(T&& t) { last_component(std::forward<T>(t)); };
template <class T>
concept trims_space = requires(T&& t) { trim_space(std::forward<T>(t)); };
template <class T>
concept takes_utf8_prefix = requires(T&& t) { utf8_prefix(std::forward<T>(t), 3); };

template <template <class> class Takes>
constexpr bool refuses_only_temporaries() {
  return Takes<std::string&>::value && Takes<const std::string&>::value && Takes<std::string_view>::value &&
         Takes<const char (&)[6]>::value && Takes<const char*>::value && !Takes<std::string>::value &&
         !Takes<const std::string>::value;
}

template <class T>
struct SplitsExtension : std::bool_constant<splits_extension<T>> {};
template <class T>
struct TakesLastComponent : std::bool_constant<takes_last_component<T>> {};
template <class T>
struct TrimsSpace : std::bool_constant<trims_space<T>> {};
template <class T>
struct TakesUtf8Prefix : std::bool_constant<takes_utf8_prefix<T>> {};

static_assert(refuses_only_temporaries<SplitsExtension>());
static_assert(refuses_only_temporaries<TakesLastComponent>());
static_assert(refuses_only_temporaries<TrimsSpace>());
static_assert(refuses_only_temporaries<TakesUtf8Prefix>());
// A path's own string, taken as a temporary, is the case that read freed memory.
static_assert(!splits_extension<decltype(std::filesystem::path().filename().string())>);

TEST(BorrowedViews, NamedOwnersStillSplit) {
  const std::string name = std::filesystem::path("/tmp/a-name-longer-than-sixteen.DOCX").filename().string();
  auto [stem, ext] = split_extension(name);
  EXPECT_EQ(stem, "a-name-longer-than-sixteen");
  EXPECT_EQ(ext, "DOCX");
  EXPECT_EQ(last_component("/tmp/folder/"), "folder");
  EXPECT_EQ(trim_space("  x "), "x");
}

}  // namespace
}  // namespace quorla
