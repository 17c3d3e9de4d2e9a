// The headless host: runs the command handler with no window, one JSON request
// a line on an input stream and one JSON line per answer or pushed event on an
// output stream. Integration tests drive the real state, files and sync
// through it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <istream>
#include <mutex>
#include <ostream>

#include "main/host.hpp"

namespace tv {

class HeadlessHost final : public EventSink {
public:
    explicit HeadlessHost(std::ostream& out) : out_(out) {}

    // Writes {"event": <name>, "payload": <payload>}.
    void emit(std::string_view event, std::string payload_json) override;
    // Writes {"event": "tv-view", "payload": <the View whole>}.
    void emit_view(View view) override;

    // Reads requests {"id": <any>, "cmd": <name>, "args": <object>} until the
    // end of `in`, answering each with {"id": <id>, "ok": <value>} or
    // {"id": <id>, "err": <text>}; then waits for the answers still to come.
    void serve(std::istream& in, CommandHandler& handler);

private:
    // Writes `line` and a line break (added to it) under the lock, in one write.
    void write_line(std::string& line);

    std::ostream& out_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::size_t pending_ = 0;
};

}  // namespace tv
