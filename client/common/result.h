// Errors are values: a Result<T> holds either a value or an Error whose text is
// the user-facing sentence. No exception crosses a module boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vpn {

enum class ErrorKind {
    plain,
    notFound,   // text is "file does not exist"
    transport,  // no reply at all from a peer (connect, TLS, time-out, cancel)
};

struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::plain;

    Error() = default;
    explicit Error(std::string t, ErrorKind k = ErrorKind::plain) : text(std::move(t)), kind(k) {}

    bool isNotFound() const { return kind == ErrorKind::notFound; }
    bool isTransport() const { return kind == ErrorKind::transport; }
};

inline Error notFoundError() { return Error("file does not exist", ErrorKind::notFound); }

// "outer: inner", keeping the inner error's kind so callers can still test it.
inline Error wrap(std::string_view outer, const Error& inner) {
    std::string t(outer);
    t += ": ";
    t += inner.text;
    return Error(std::move(t), inner.kind);
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
    Result(Error e) : error_(std::move(e)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }

    const Error& error() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : failed_(true), error_(std::move(e)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    bool failed_ = false;
    Error error_;
};

using Status = Result<void>;

}  // namespace vpn
