// A loopback HTTP proxy in front of a service that fails on demand: it can
// reset the connection before forwarding, forward and then lose the answer
// (or hold it back until the client goes away), answer 500 or 503 itself, or
// delay the request. One request per connection,
// answered with "Connection: close".
#pragma once

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv::testing {

// Each request's fate, asked of the policy once the whole request has been read; the two status
// faults answer without touching the upstream.
enum class Fault {
    pass,        // forward and relay the answer
    reset,       // close the connection before forwarding anything
    lose_answer, // forward, then close without relaying the answer
    status_500,
    status_503,
    delay,       // wait `delay` before forwarding
    hold_answer, // forward, then answer nothing until the client closes the connection
};

// One accept thread hands each connection to a worker thread of its own, which reads one request,
// asks the policy for a fault and then answers, forwards or cuts the connection; the workers are
// kept and joined only when the proxy goes.
class FaultProxy {
public:
    // Decides the fault of each request from its method and target.
    using Policy = std::function<Fault(const std::string& method, const std::string& target)>;

    // Port 0 lets the system pick a free loopback port, read back by getsockname; the accept
    // thread starts only after port_ is set.
    explicit FaultProxy(int upstream_port, std::chrono::milliseconds delay = std::chrono::milliseconds(50))
        : upstream_port_(upstream_port), delay_(delay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~FaultProxy() {
        // The accept thread is joined before the workers are taken, so no worker can be added
        // after the swap; workers waiting in hold_answer see stopping_ within 100 ms.
        stopping_ = true;
        thread_.join();
        ::close(listener_);
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& w : workers) w.join();
    }
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // A request already past its policy lookup keeps the policy it copied.
    void policy(Policy p) {
        std::lock_guard lock(mutex_);
        policy_ = std::move(p);
    }
    // Every request fails the same way (pass heals the network).
    void always(Fault f) {
        policy([f](const std::string&, const std::string&) { return f; });
    }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Counts sends to the upstream, whether or not it answered.
    std::size_t forwarded() const { return forwarded_; }
    std::size_t failed() const { return failed_; }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            // The 20 ms wait bounds how long stopping_ goes unseen.
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // Reads one request: the head up to the blank line, then Content-Length
    // bytes of body. Bounded in size and time.
    static bool read_request(int fd, std::string& head, std::string& body) {
        std::string data;
        char buf[8192];
        std::size_t want = std::string::npos;
        // At most 1000 reads of 8192 bytes, each waited for up to 5 s; a peer that closes or goes
        // quiet fails the read.
        for (int rounds = 0; rounds < 1000; ++rounds) {
            if (want == std::string::npos) {
                const std::size_t end = data.find("\r\n\r\n");
                if (end != std::string::npos) {
                    head = data.substr(0, end + 4);
                    std::size_t length = 0;
                    std::string lower = head;
                    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    // Searching from a line break skips the request line, and 17 is the length of
                    // this marker; a blank line found at 96 with Content-Length 20 gives want 120.
                    const std::size_t at = lower.find("\r\ncontent-length:");
                    if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
                    want = end + 4 + length;
                }
            }
            if (want != std::string::npos && data.size() >= want) {
                body = data.substr(head.size(), want - head.size());
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<std::size_t>(n));
        }
        return false;
    }

    static void write_all(int fd, const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            // MSG_NOSIGNAL turns a send to a closed client into an error return instead of
            // SIGPIPE; any error ends the write quietly.
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    static void reset(int fd) {
        // Zero linger makes the worker's later close send a reset instead of an orderly close, so
        // the client sees the connection torn.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

    static std::string answer(int status, const std::string& content_type, const std::string& body) {
        // The reason phrase is always Status; Connection: close matches the one request each
        // connection carries.
        return "HTTP/1.1 " + std::to_string(status) + " Status" +
               "\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    void serve(int fd) {
        std::string head, body;
        if (!read_request(fd, head, body)) return;
        // The request line splits at its first two spaces: POST /cards HTTP/1.1 gives method POST
        // and target /cards.
        const std::size_t sp1 = head.find(' ');
        const std::size_t sp2 = head.find(' ', sp1 + 1);
        const std::string method = head.substr(0, sp1);
        const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        Policy p;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock so the policy can be called without holding it while a test
            // swaps in another.
            p = policy_;
        }
        const Fault fault = p ? p(method, target) : Fault::pass;
        // Delay still forwards and relays, so only the faults that keep the real answer from the
        // client count as failed.
        if (fault != Fault::pass && fault != Fault::delay) ++failed_;
        switch (fault) {
        case Fault::reset: reset(fd); return;
        case Fault::status_500: write_all(fd, answer(500, "text/html", "<html>boom</html>")); return;
        case Fault::status_503: write_all(fd, answer(503, "application/json", R"({"error":"busy"})")); return;
        case Fault::delay: std::this_thread::sleep_for(delay_); break;
        case Fault::pass:
        case Fault::lose_answer:
        case Fault::hold_answer: break;
        }
        // A fresh client per request; the upstream gets 5 s to connect and 10 s to answer.
        httplib::Client upstream("127.0.0.1", upstream_port_);
        upstream.set_connection_timeout(5);
        upstream.set_read_timeout(10);
        httplib::Headers headers;
        std::string content_type = "application/json";
        // Header lines are read from after the request line up to the blank line; only the four
        // listed headers are passed on, and Content-Type is held back to be set with a body,
        // defaulting to JSON.
        for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
            const std::size_t end = head.find("\r\n", at);
            if (end == at || end == std::string::npos) break;
            const std::string line = head.substr(at, end - at);
            at = end + 2;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "content-type") content_type = value;
            else if (lower == "authorization" || lower == "user-agent" || lower == "idempotency-key" ||
                     lower == "content-encoding")
                headers.emplace(name, value);
        }
        httplib::Request req;
        req.method = method;
        req.path = target;
        req.headers = headers;
        if (!body.empty()) {
            req.body = body;
            req.set_header("Content-Type", content_type);
        }
        // For lose_answer and hold_answer the upstream still receives and handles the request;
        // only its answer is kept from the client.
        auto res = upstream.send(req);
        ++forwarded_;
        if (fault == Fault::hold_answer) {
            // Until the client is gone (killed), bounded.
            pollfd client{fd, POLLIN, 0};
            // 600 polls of 100 ms bound the hold at a minute; readable data or a hangup from the
            // client ends it early.
            for (int waited = 0; waited < 600 && !stopping_; ++waited) {
                if (::poll(&client, 1, 100) > 0) break;
            }
            reset(fd);
            return;
        }
        // An upstream that could not be reached is passed on as a reset too.
        if (fault == Fault::lose_answer || !res) {
            reset(fd);
            return;
        }
        const std::string type = res->get_header_value("Content-Type");
        write_all(fd, answer(res->status, type.empty() ? "application/json" : type, res->body));
    }

    int upstream_port_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    // Atomic, since tests read the counts while workers change them.
    std::atomic<std::size_t> forwarded_{0};
    std::atomic<std::size_t> failed_{0};
    std::thread thread_;
    // Guards workers_ and policy_.
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    Policy policy_;
};

}  // namespace tv::testing
