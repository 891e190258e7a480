// Result values: every fallible operation returns one instead of throwing across a module boundary.
// The error side is the user-facing message text, "first line" or "first line\ndetail".
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorla {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

// The first line of a message (what the menu shows) and the rest (the detail), split at the first line feed.
inline std::string message_headline(const std::string& message) {
  auto nl = message.find('\n');
  return nl == std::string::npos ? message : message.substr(0, nl);
}
inline std::string message_detail(const std::string& message) {
  auto nl = message.find('\n');
  return nl == std::string::npos ? std::string() : message.substr(nl + 1);
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  // The error to pass on unchanged from a function with another value type.
  Error take_error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() const { return Error{error_}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace quorla
