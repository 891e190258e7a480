// Views into an argument never outlive it. A function that returns a string_view or span into what
// it was given also declares a deleted overload for an owning temporary (a std::string, vector or
// path about to be destroyed), so handing it one does not compile:
//
//   std::string_view trim_space(std::string_view s);
//   template <OwningTemporary T> void trim_space(T&&) = delete;
//
//   trim_space(line);                     // a named string: fine
//   trim_space(read_line());              // error: use of deleted function
//   const std::string text = read_line();
//   trim_space(text);                     // the owner named first: fine
//
// The deleted template takes the temporary as it is, which beats the conversion to a view, so
// string literals, views and spans still go to the real function.
#pragma once

#include <ranges>
#include <type_traits>

namespace quorla {

// An rvalue of a range that owns its elements (not a view, span or other borrowed range).
template <class T>
concept OwningTemporary = !std::is_lvalue_reference_v<T> && std::ranges::range<T> && !std::ranges::borrowed_range<T>;

}  // namespace quorla
