// The seam between the command handler and whatever hosts it: the desktop
// window (src/shell) or the headless runner. Nothing here knows a toolkit, so
// the handler, the state and sync run unchanged in tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace tv {

// Delivers one command's answer: the JSON text of its value, or the text of its
// rejection exactly as the page must show it. Called exactly once, from any
// thread; the host brings it to its own thread.
using Reply = std::function<void(Result<std::string>)>;

// Pushes events to the page.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Callable from any thread; `payload_json` is the event's JSON text.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Handles the program's own commands.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    // Called on the host's main thread for each command the page invokes, with
    // the JSON text of its arguments. Answers through `reply`, at once for the
    // local commands or later, from a worker, for the cloud commands.
    virtual void invoke(std::string_view command, std::string_view args_json, Reply reply) = 0;
};

}  // namespace tv
