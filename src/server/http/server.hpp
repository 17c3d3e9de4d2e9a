// The HTTP(S) transport of the service: binds the listening socket and hands
// every request to Service::handle on a pool of worker threads.
#pragma once

#include <memory>
#include <string>

#include "model/result.hpp"
#include "server/service.hpp"

namespace tv::server {

// host:port, an IPv6 host in brackets, as a URL or a message writes it.
std::string address_text(const std::string& host, int port);

class HttpServer {
public:
    // Binds to the configured host and port (TLS when a certificate is set);
    // the error says what failed, for the address: why.
    [[nodiscard]] static Result<std::unique_ptr<HttpServer>> bind(Service& service);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    // Serves until stop(), or until drain() has ended; returns false when
    // serving failed.
    bool run();
    // Ends serving at once: requests in flight are not answered.
    void stop();
    // Ends serving in order: no new connection is accepted; every request
    // that has begun, or waits for a worker, is answered (its connection
    // closed after it), then run() returns. After Config::grace, whatever
    // remains is closed.
    void drain();
    bool is_running() const;

    struct Impl;
    HttpServer(std::unique_ptr<Impl> impl, int port);

private:
    std::unique_ptr<Impl> impl_;
    int port_;
};

}  // namespace tv::server
