// The failure of one API request as the client sees it: an HTTP status, a
// machine code and the text shown to the user. Service code returns these as
// values (Outcome<T>); only the HTTP layer turns them into answers.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tv::server {

struct ApiError {
    int status = 500;
    std::string code;
    std::string message;
};

inline ApiError bad_request(std::string message, std::string code = "bad_request") {
    return {400, std::move(code), std::move(message)};
}
inline ApiError unauthorized() {
    return {401, "unauthorized", "Your session has ended. Sign in again."};
}
inline ApiError forbidden(std::string message) { return {403, "forbidden", std::move(message)}; }
inline ApiError not_found(std::string message) { return {404, "not_found", std::move(message)}; }
inline ApiError conflict(std::string code, std::string message) {
    return {409, std::move(code), std::move(message)};
}
inline ApiError too_large(std::string message) { return {413, "too_large", std::move(message)}; }
inline ApiError unprocessable(std::string code, std::string message) {
    return {422, std::move(code), std::move(message)};
}
// A fault of the server or its storage, never of the request: the client
// retries these.
inline ApiError unavailable() {
    return {503, "unavailable", "The server is busy. Your changes are kept and will be sent again."};
}

template <typename T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Outcome(ApiError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & {
        assert(ok());
        return std::get<0>(data_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(data_));
    }
    T* operator->() { return &value(); }
    T& operator*() & { return value(); }
    const ApiError& error() const& {
        assert(!ok());
        return std::get<1>(data_);
    }
    ApiError&& error() && {
        assert(!ok());
        return std::get<1>(std::move(data_));
    }

private:
    std::variant<T, ApiError> data_;
};

struct Done {};
using Status = Outcome<Done>;
inline Status done() { return Done{}; }

}  // namespace tv::server

// Unwraps an Outcome inside a function that returns an Outcome of any type.
#define SV_TRY(expr)                                        \
    __extension__({                                         \
        auto&& sv_try_outcome_ = (expr);                    \
        if (!sv_try_outcome_.ok())                          \
            return std::move(sv_try_outcome_).error();      \
        std::move(sv_try_outcome_).value();                 \
    })
