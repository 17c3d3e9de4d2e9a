// The one road to the cloud service's REST API: one client per command (or per
// request of the upload task), JSON in and out, and every failure turned into
// a CloudError whose message the page can show as it stands. The client gives
// no status a meaning of its own and retries nothing: its callers decide.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/result.hpp"

namespace tv {

inline constexpr std::string_view kUserAgent = "Tavrello/0.2.1";
inline constexpr long kRequestTimeoutSeconds = 30;
// Request bodies of this size or more are sent gzip-packed (Content-Encoding).
inline constexpr std::size_t kGzipBodiesFrom = 1024;

struct CloudError {
    std::uint16_t status = 0;  // 0 when no answer came
    std::string message;
    nlohmann::json body;  // the answer parsed as JSON; null when none or not JSON
    // Status 0 and the request certainly never left this computer (no
    // connection was made): the cloud cannot have applied it.
    bool unsent = false;
};

using CloudResult = Result<nlohmann::json, CloudError>;

// A request body ready to go: JSON text, gzip-packed from kGzipBodiesFrom
// bytes on. Made once, it can be sent again as it is.
struct RequestBody {
    std::string bytes;
    bool packed = false;
};
RequestBody make_request_body(std::string json_text);

class CloudClient {
public:
    // `origin` is the cloud origin ("https://host[:port]"); requests go to
    // origin + "/api/" + path. Plain http is used only for a loopback origin.
    CloudClient(std::string origin, std::optional<std::string> token);

    // Sends one request; `body`, when given, is written compact with the
    // members of every object in ascending byte order of their names. A
    // non-empty `idempotency_key` goes as the header Idempotency-Key.
    CloudResult send(std::string_view method, std::string_view path,
                     const nlohmann::json* body = nullptr, std::string_view idempotency_key = {}) const;
    // The same with a body made beforehand.
    CloudResult send(std::string_view method, std::string_view path, const RequestBody& body,
                     std::string_view idempotency_key = {}) const;

    const std::string& origin() const { return origin_; }

private:
    CloudResult perform(std::string_view method, std::string_view path, const RequestBody* body,
                        std::string_view idempotency_key) const;

    std::string origin_;
    std::optional<std::string> token_;
};

// The member `code` of a failure's body when it is a string, else "".
std::string read_error_code(const CloudError& error);

// The host name of an origin, as the unreachable message names it.
std::string origin_host(std::string_view origin);

// Whether an origin's host is this machine (127.0.0.0/8, ::1, localhost).
bool is_loopback_origin(std::string_view origin);

// Parses an answer body: null when it is empty, not JSON, or nested deeper
// than the readers accept. Malformed UTF-8 is read as U+FFFD.
nlohmann::json parse_answer_body(std::string_view text);

}  // namespace tv
