// The seam between the command handler and whatever hosts it: the desktop
// window (src/shell) or the headless runner. Nothing here knows a toolkit, so
// the handler, the state and sync run unchanged in tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "main/view.hpp"
#include "model/result.hpp"

namespace tv {

// A command's answer: JSON text, or a View that the host writes in its own
// form (whole for the headless runner, as a change to the page's copy in the
// window, see ViewChannel).
struct Answer {
    std::string text;
    std::optional<View> view;

    // The answer as JSON text, a View written whole.
    std::string into_text() &&;
};

// Delivers one command's answer, or the text of its rejection exactly as the
// page must show it. Called exactly once, from any thread; the host brings it
// to its own thread. Made from a function of Result<Answer>, or of
// Result<std::string> for hosts that take every answer as text.
class Reply {
public:
    Reply() = default;
    template <typename F>
        requires std::is_invocable_v<F&, Result<Answer>>
    Reply(F fn) : fn_(std::move(fn)) {}  // NOLINT: implicit
    template <typename F>
        requires(!std::is_invocable_v<F&, Result<Answer>> && std::is_invocable_v<F&, Result<std::string>>)
    Reply(F fn)  // NOLINT: implicit
        : fn_([fn = std::move(fn)](Result<Answer> answer) mutable {
              if (!answer) return fn(Result<std::string>(std::move(answer).error()));
              fn(Result<std::string>(std::move(answer).value().into_text()));
          }) {}

    void operator()(Error error) const { fn_(Result<Answer>(std::move(error))); }
    void operator()(Result<std::string> text) const;
    void operator()(Result<View> view) const;
    void operator()(Result<std::optional<View>> view) const;
    explicit operator bool() const { return static_cast<bool>(fn_); }

private:
    std::function<void(Result<Answer>)> fn_;
};

// Pushes events to the page.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Callable from any thread; `payload_json` is the event's JSON text.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Pushes `view` as `tv-view`; callable from any thread. Written whole
    // unless the host knows better.
    virtual void emit_view(View view) { emit("tv-view", serialize_view(view)); }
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
