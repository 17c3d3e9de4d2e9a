// A cloud service stand-in on loopback for tests: records the last request
// and answers every request with the status and body it was told.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tv::testing {

// A loopback server that records the last request and answers as told;
// over TLS when given a certificate and its key.
class FakeCloud {
public:
    FakeCloud() : FakeCloud(std::make_unique<httplib::Server>(), "http") {}
    FakeCloud(const std::filesystem::path& cert, const std::filesystem::path& key)
        : FakeCloud(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()), "https") {}

private:
    FakeCloud(std::unique_ptr<httplib::Server> server, std::string scheme)
        : server_(std::move(server)), scheme_(std::move(scheme)) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            last_ = req;
            res.status = status_;
            if (status_ == 302) res.set_header("Location", "http://127.0.0.1:1/elsewhere");
            if (!body_.empty()) res.set_content(body_, type_.c_str());
        };
        server_->Get(".*", handler);
        server_->Post(".*", handler);
        server_->Put(".*", handler);
        server_->Delete(".*", handler);
        server_->Patch(".*", handler);
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

public:
    ~FakeCloud() {
        server_->stop();
        thread_.join();
    }
    // Every request answers with this status, body and type from now on.
    void answer(int status, std::string body, std::string type = "application/json") {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        type_ = std::move(type);
    }
    std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    httplib::Request last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    httplib::Request last_;
    int status_ = 200;
    std::string body_, type_;
};

}  // namespace tv::testing
