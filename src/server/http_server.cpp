// The only translation unit that includes httplib.h (a heavy header).
#include "server/http_server.hpp"

#include <httplib.h>

#include <cstdio>
#include <exception>

namespace tv::server {

struct HttpServer::Impl {
    std::unique_ptr<httplib::Server> http;
};

namespace {

void serve(Service& service, const httplib::Request& req, httplib::Response& res) {
    Request request;
    request.method = req.method;
    request.path = req.path;
    request.body = req.body;
    auto auth = req.headers.find("Authorization");
    if (auth != req.headers.end()) request.authorization = auth->second;
    auto key = req.headers.find("Idempotency-Key");
    if (key != req.headers.end()) request.idempotency_key = key->second;
    request.remote_addr = req.remote_addr;
    Reply reply = service.handle(request);
    res.status = reply.status;
    for (auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.status != 204) res.set_content(std::move(reply.body), reply.content_type.c_str());
}

const char* error_text(int status) {
    switch (status) {
        case 413: return R"({"error":"That request is too large.","code":"too_large"})";
        case 414: return R"({"error":"That address is too long.","code":"bad_request"})";
        case 404: return R"({"error":"Not found.","code":"not_found"})";
        default: return R"({"error":"That request couldn't be read.","code":"bad_request"})";
    }
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::bind(Service& service, std::string& error) {
    const Config& config = service.config();
    auto impl = std::make_unique<Impl>();
    if (config.tls_cert && config.tls_key) {
        impl->http = std::make_unique<httplib::SSLServer>(config.tls_cert->c_str(), config.tls_key->c_str());
        if (!impl->http->is_valid()) {
            error = "cannot load the TLS certificate or key";
            return nullptr;
        }
    } else {
        if (!is_loopback_host(config.host)) {
            error = "plain HTTP is only served on loopback addresses: give --tls-cert and --tls-key";
            return nullptr;
        }
        impl->http = std::make_unique<httplib::Server>();
    }
    httplib::Server& http = *impl->http;
    int threads = config.threads;
    // httplib owns and deletes the queue it gets from this factory.
    http.new_task_queue = [threads] {
        return std::make_unique<httplib::ThreadPool>(static_cast<std::size_t>(threads)).release();
    };
    http.set_payload_max_length(config.max_body_bytes);
    // Headers and body go out in separate writes: without NODELAY, Nagle and
    // delayed ACKs hold every answer back by ~40 ms.
    http.set_tcp_nodelay(true);
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, which would let a
    // second service start on a port that is already served.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    http.set_keep_alive_max_count(100000);
    http.set_keep_alive_timeout(5);
    http.set_read_timeout(15);
    http.set_write_timeout(15);
    auto handler = [&service](const httplib::Request& req, httplib::Response& res) {
        serve(service, req, res);
    };
    http.Get(".*", handler);
    http.Post(".*", handler);
    http.Put(".*", handler);
    http.Delete(".*", handler);
    http.Patch(".*", handler);
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) res.set_content(error_text(res.status), "application/json");
    });
    http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavrello-cloud: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "tavrello-cloud: %s %s: unknown exception\n", req.method.c_str(), req.path.c_str());
        }
        res.status = 500;
        res.set_content(R"({"error":"Something went wrong on the server.","code":"internal"})", "application/json");
    });

    int port = config.port;
    if (port == 0) {
        port = http.bind_to_any_port(config.host);
        if (port <= 0) {
            error = "cannot listen on " + config.host;
            return nullptr;
        }
    } else if (!http.bind_to_port(config.host, port)) {
        error = "cannot listen on " + config.host + ":" + std::to_string(port);
        return nullptr;
    }
    return std::make_unique<HttpServer>(std::move(impl), port);
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}
HttpServer::~HttpServer() = default;

bool HttpServer::run() { return impl_->http->listen_after_bind(); }
void HttpServer::stop() { impl_->http->stop(); }
bool HttpServer::is_running() const { return impl_->http->is_running(); }

}  // namespace tv::server
