// Errors as values: every operation that can fail for a reason the user should
// see returns Result<T>, which holds either the value or the message text that
// the caller hands on unchanged. Exceptions are kept for programming errors.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tv {

// The failure side of a Result: the user-facing message.
struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

// A value or the failure `E`: the message text, or a richer record where a
// caller needs more than the text (a cloud request's status and body).
template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(data_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(data_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(data_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    const E& error() const& {
        assert(!ok());
        return std::get<1>(data_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(data_));
    }
    const std::string& message() const { return error().message; }

private:
    std::variant<T, E> data_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;

    Result() = default;
    Result(E error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const { assert(ok_); }

    const E& error() const& {
        assert(!ok_);
        return error_;
    }
    E&& error() && {
        assert(!ok_);
        return std::move(error_);
    }
    const std::string& message() const { return error().message; }

private:
    E error_;
    bool ok_ = true;
};

inline Result<void> success() { return {}; }


}  // namespace tv

// Unwraps a Result inside a function that itself returns a Result: yields the
// value, or returns the error to the caller.
#define TV_TRY(expr)                                          \
    __extension__({                                           \
        auto&& tv_try_result_ = (expr);                       \
        if (!tv_try_result_.ok())                             \
            return std::move(tv_try_result_).error();         \
        std::move(tv_try_result_).value();                    \
    })
