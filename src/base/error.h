#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace tovik {

// What kind of failure an error is, so callers can ask without parsing text.
enum class Errc {
  kGeneric,
  kNotFound,          // a file or program that does not exist
  kPermission,        // the system refused access
  kCancelled,         // the stop token was triggered
  kDeadlineExceeded,  // a time limit ran out
};

// Extra typed facts an error may carry (an API status, for example).
// Callers recover them with Error::As<T>().
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

// An error value: its full message and, when it wraps another error, the
// cause, so callers can still ask what is underneath.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, Errc code = Errc::kGeneric) : message_(std::move(message)), code_(code) {}

  // The error for a failed system call: the errno text, with the kind taken
  // from the number (ENOENT is kNotFound, EACCES/EPERM are kPermission).
  static Error FromErrno(int errnum, std::string_view context = {});

  const std::string& message() const { return message_; }
  const char* what() const { return message_.c_str(); }
  Errc code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True if this error or any error it wraps has the given kind.
  bool Is(Errc code) const;

  // The first detail of type T in the chain, or nullptr.
  template <typename T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* d = dynamic_cast<const T*>(e->detail_.get())) return d;
    }
    return nullptr;
  }

  Error WithDetail(std::shared_ptr<const ErrorDetail> detail) && {
    detail_ = std::move(detail);
    return std::move(*this);
  }

  // An error whose message is the given text and whose cause is `cause`.
  static Error Wrapping(std::string message, Error cause);

 private:
  std::string message_;
  Errc code_ = Errc::kGeneric;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

// "prefix: cause message", keeping the cause.
Error Wrap(Error cause, std::string_view prefix);

// A new error from a fmt format string.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Value or error. [[nodiscard]] so an ignored failure does not compile.
template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using tl::expected<T, Error>::expected;
  Result(Error e) : tl::expected<T, Error>(tl::unexpect, std::move(e)) {}  // NOLINT: implicit by design
};

// The success value of Result<void>.
inline Result<void> Ok() { return {}; }

}  // namespace tovik
