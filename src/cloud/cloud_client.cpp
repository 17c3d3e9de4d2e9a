#include "cloud/cloud_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "model/gzip.hpp"
#include "model/json/doc.hpp"
#include "model/text.hpp"

namespace tv {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlHeaders = std::unique_ptr<curl_slist, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

CloudError unreachable(std::string_view origin, bool unsent = true) {
    return CloudError{0, "Can't reach " + origin_host(origin) + ". Check your internet connection.", nullptr, unsent};
}

// Failures that come before any byte of the request is sent.
bool before_sending(CURLcode code) {
    return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_COULDNT_CONNECT || code == CURLE_SSL_CONNECT_ERROR;
}

}  // namespace

std::string origin_host(std::string_view origin) {
    global_init();
    CurlUrl url(curl_url());
    char* host = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(origin).c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return std::string(origin);
    std::string result(host);
    curl_free(host);
    return result;
}

bool is_loopback_origin(std::string_view origin) {
    const std::string host = origin_host(origin);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "localhost" || host == "[::1]";
}

nlohmann::json parse_answer_body(std::string_view text) {
    // Read where it lies; only an answer with bytes that are not UTF-8 is
    // copied, with those bytes replaced.
    std::string clean;
    if (!is_valid_utf8(text)) text = clean = replace_invalid_utf8(text);
    // The parser would otherwise follow a hostile answer as deep as it goes.
    if (std::uint32_t at = 0; json::nests_too_deep(text, at)) return nullptr;
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

std::string read_error_code(const CloudError& error) {
    if (error.body.is_object()) {
        auto it = error.body.find("code");
        if (it != error.body.end() && it->is_string()) return it->get<std::string>();
    }
    return "";
}

CloudClient::CloudClient(std::string origin, std::optional<std::string> token)
    : origin_(std::move(origin)), token_(std::move(token)) {
    global_init();
}

RequestBody make_request_body(std::string json_text) {
    // Boards are large and repetitive JSON: they go out packed.
    if (json_text.size() >= kGzipBodiesFrom) {
        std::string packed = gzip_compress(json_text);
        if (!packed.empty()) return RequestBody{std::move(packed), true};
    }
    return RequestBody{std::move(json_text), false};
}

CloudResult CloudClient::send(std::string_view method, std::string_view path, const nlohmann::json* body,
                              std::string_view idempotency_key) const {
    if (!body) return perform(method, path, nullptr, idempotency_key);
    const RequestBody made = make_request_body(body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return perform(method, path, &made, idempotency_key);
}

CloudResult CloudClient::send(std::string_view method, std::string_view path, const RequestBody& body,
                              std::string_view idempotency_key) const {
    return perform(method, path, &body, idempotency_key);
}

CloudResult CloudClient::perform(std::string_view method, std::string_view path, const RequestBody* body,
                                 std::string_view idempotency_key) const {
    while (path.starts_with('/')) path.remove_prefix(1);
    const std::string url = origin_ + "/api/" + std::string(path);

    CurlHandle curl(curl_easy_init());
    if (!curl) return unreachable(origin_);
    CURL* h = curl.get();

    CurlHeaders headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return false;
        (void)headers.release();  // the same list, now one longer
        headers.reset(grown);
        return true;
    };
    if (token_) {
        // A token that would break the header line cannot be sent.
        if (token_->find_first_of("\r\n") != std::string::npos) return unreachable(origin_);
        if (!add_header("Authorization: Bearer " + *token_)) return unreachable(origin_);
    }
    if (!idempotency_key.empty()) {
        if (idempotency_key.find_first_of("\r\n") != std::string_view::npos) return unreachable(origin_);
        if (!add_header("Idempotency-Key: " + std::string(idempotency_key))) return unreachable(origin_);
    }
    const std::string method_text(method);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    // HEAD's answer has no body: without NOBODY curl would wait for one
    // until the time limit.
    const bool head = method == "HEAD";
    if (head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    static const std::string kEmpty;
    const std::string& payload = body ? body->bytes : kEmpty;
    if (body) {
        if (!add_header("Content-Type: application/json")) return unreachable(origin_);
        if (body->packed && !add_header("Content-Encoding: gzip")) return unreachable(origin_);
    } else if (method != "GET" && !head) {
        // An empty body, announced by length only: curl would otherwise add a
        // form content type.
        if (!add_header("Content-Type:")) return unreachable(origin_);
    }
    if (body || (method != "GET" && !head)) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    }
    // Ask for gzip answers; curl unpacks them.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");

    std::string text;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A redirect would carry the bearer token elsewhere: never follow one.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, is_loopback_origin(origin_) ? "http,https" : "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &text);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) return unreachable(origin_, before_sending(code));
    // The head arrived but the body did not come whole: the body is empty.
    if (code != CURLE_OK) text.clear();

    nlohmann::json value = parse_answer_body(text);
    if (status >= 200 && status <= 299) return value;

    CloudError error{static_cast<std::uint16_t>(status), {}, value};
    auto message = value.is_object() ? value.find("error") : value.end();
    if (value.is_object() && message != value.end() && message->is_string())
        error.message = message->get<std::string>();
    else
        error.message = "The server returned an error (" + std::to_string(status) + ").";
    return error;
}

}  // namespace tv
