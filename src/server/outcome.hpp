// The failure of one API request as the client sees it: an HTTP status, a
// machine code and the text shown to the user. Service code returns these as
// values (Outcome<T>); only the HTTP layer turns them into answers.
#pragma once

#include <string>
#include <utility>

#include "model/result.hpp"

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
using Outcome = Result<T, ApiError>;

struct Done {};
using Status = Outcome<Done>;
inline Status done() { return Done{}; }

}  // namespace tv::server

