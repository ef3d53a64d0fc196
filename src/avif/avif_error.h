#pragma once
// Errors of the AVIF layer: the container parser's ContainerError, the layer's
// AvifError, and the small value-or-error type both travel in.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace iw {

// Structural faults of the container and of AV1 sequence headers. Every text
// is a static string.
struct ContainerError {
  enum class Kind : uint8_t { InvalidData, Unsupported, UnexpectedEof, Io, NoMoov, OutOfMemory };
  Kind kind = Kind::InvalidData;
  const char* text = "";  // InvalidData, Unsupported and Io carry their own

  static ContainerError invalid(const char* t) { return {Kind::InvalidData, t}; }
  static ContainerError unsupported(const char* t) { return {Kind::Unsupported, t}; }
  static ContainerError eof() { return {Kind::UnexpectedEof, "EOF"}; }
  static ContainerError out_of_memory() { return {Kind::OutOfMemory, "OOM"}; }
  static ContainerError no_moov() { return {Kind::NoMoov, "Missing Moov box"}; }
};

// The error of the whole AVIF layer (container, AV1 frames, colour conversion,
// alpha merge).
struct AvifError {
  enum class Kind : uint8_t { Io, Av1Decoder, Container, ColorConversion, Unsupported, Usage };
  Kind kind = Kind::Usage;
  const char* text = "";      // Io, ColorConversion, Unsupported, Usage: a static text
  uint8_t av1_code = 0;       // Av1Decoder: errno-style code
  ContainerError container;   // Container

  static AvifError io(const char* t) { return {Kind::Io, t, 0, {}}; }
  static AvifError av1(uint8_t code) { return {Kind::Av1Decoder, "", code, {}}; }
  static AvifError from_container(ContainerError e) { return {Kind::Container, "", 0, e}; }
  static AvifError color_conversion(const char* t) { return {Kind::ColorConversion, t, 0, {}}; }
  static AvifError unsupported(const char* t) { return {Kind::Unsupported, t, 0, {}}; }
  static AvifError usage(const char* t) { return {Kind::Usage, t, 0, {}}; }
};

// The AV1 decoder's name, which starts the Av1Decoder text.
inline constexpr const char* kAv1DecoderName = "dav1d";

// Description of an errno-style AV1 decoder code ("Try again" for 11).
const char* av1_code_description(uint8_t code);

// The text of an error, as it reaches a reply's detail.
std::string avif_error_text(const AvifError& e);

// A value or an error; the error type is ContainerError or AvifError.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// Success or an error.
template <class E>
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(E error) : error_(std::move(error)) {}
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

template <class T>
using ContainerResult = Expected<T, ContainerError>;
template <class T>
using AvifResult = Expected<T, AvifError>;
using AvifStatus = Status<AvifError>;

}  // namespace iw
