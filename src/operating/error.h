// Errors as values: an Error carries a text (and, for system failures, the
// errno it came from); Result<T> is a value or an Error; Status is success or
// an Error. Both test true on success and are [[nodiscard]], so an ignored
// failure is a compile error in CI; drop one on purpose with (void) and a
// word why.
//
// Status is also how an outcome is kept as data (a record's field, a getter
// over recorded state): every stored success-or-failure tests true on
// success, so no reader must remember two polarities. Only hxlog::Fatal's
// optional cause is a std::optional<Error>: a cause that may be absent, not
// an outcome.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace operating {

class Error {
 public:
  explicit Error(std::string message, int errnum = 0) : message_(std::move(message)), errnum_(errnum) {}

  // A wrapped error reads as its own message, ": " and the cause's text; the
  // errno of the cause is kept so that callers can still test it.
  static Error Wrap(const Error& cause, const std::string& message) {
    Error wrapped(message + ": " + cause.Message(), cause.Errnum());
    return wrapped;
  }

  const std::string& Message() const { return message_; }
  // The system error number behind this error, or 0 when it has none.
  int Errnum() const { return errnum_; }

 private:
  std::string message_;
  int errnum_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;                                // success
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The failure; only on a status that is not ok().
  const Error& error() const { return error_.value(); }

 private:
  std::optional<Error> error_;
};

inline Status Ok() { return Status(); }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : data_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(data_); }
  const T& value() const& { return std::get<T>(data_); }
  T&& value() && { return std::get<T>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<Error>(data_); }

 private:
  std::variant<T, Error> data_;
};

}  // namespace operating
