/*
 * Builds and inspects chains of errors. FromErrno turns an errno into an Error with a kind and
 * lower-cased text; Wrapping and Wrap put a new message on top of a cause. Is walks that chain, so
 * a caller still sees the underlying kind through any number of wraps.
 */
#include "base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tovik {

Error Error::FromErrno(int errnum, std::string_view context) {
  Errc code = Errc::kGeneric;
  if (errnum == ENOENT) code = Errc::kNotFound;
  if (errnum == EACCES || errnum == EPERM) code = Errc::kPermission;
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (context.empty()) return Error(text, code);
  return Error(fmt::format("{}: {}", context, text), code);
}

bool Error::Is(Errc code) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->code_ == code) return true;
  }
  return false;
}

Error Error::Wrapping(std::string message, Error cause) {
  // The wrapper itself is kGeneric, but Is still finds the cause's kind by following cause_.
  Error e(std::move(message), Errc::kGeneric);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Wrap(Error cause, std::string_view prefix) {
  std::string message = fmt::format("{}: {}", prefix, cause.message());
  return Error::Wrapping(std::move(message), std::move(cause));
}

}  // namespace tovik
