#pragma once
// The error value every fallible stage returns, and the reply message built from it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace iw {

enum class ErrorKind : uint8_t {
  UnsupportedFormat,
  Animated,
  LimitExceeded,
  DecodeFailed,
  EncodeFailed,
  InvalidOptions,
  Internal,
};

// Wire codes, in their own order (it differs from ErrorKind's).
enum class ErrorCode : uint8_t {
  UnsupportedFormat,
  LimitExceeded,
  DecodeFailed,
  EncodeFailed,
  Internal,
  Animated,
  InvalidOptions,
};

// The most Unicode scalar values a reply message holds, prefix included.
inline constexpr size_t MAX_ERROR_MESSAGE_CHARS = 1000;

struct CoreError {
  ErrorKind kind;
  std::string message;  // without the kind's prefix
};

inline CoreError make_error(ErrorKind kind, std::string message) {
  return CoreError{kind, std::move(message)};
}

ErrorCode error_code_of(ErrorKind kind);
std::string_view error_code_name(ErrorCode code);

// The final reply message: the kind's prefix filled with the text, cut to the
// first MAX_ERROR_MESSAGE_CHARS scalar values (never inside a character).
std::string error_message(const CoreError& error);

// Cuts UTF-8 text after its first `max_chars` scalar values.
std::string_view cut_to_scalar_values(std::string_view text, size_t max_chars);

// A small expected-like result: a value or a CoreError.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(CoreError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  CoreError& error() & { return std::get<1>(v_); }
  CoreError&& error() && { return std::get<1>(std::move(v_)); }
  const CoreError& error() const& { return std::get<1>(v_); }

 private:
  std::variant<T, CoreError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CoreError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  CoreError& error() & { return error_; }
  CoreError&& error() && { return std::move(error_); }
  const CoreError& error() const& { return error_; }

 private:
  CoreError error_{ErrorKind::Internal, {}};
  bool failed_ = false;
};

}  // namespace iw
