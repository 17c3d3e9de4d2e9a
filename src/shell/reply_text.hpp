// How a command's answer goes back to the page: as a script string, handed
// to WebKit, which copies it into the message for the page's process.
//
// The string belongs to a script context of the main process; it lives until
// that context's garbage collector frees it. The main process runs no script
// of its own, so its collector runs seldom, and a View of tens of megabytes
// (held as two bytes a character once it has one outside ASCII) would stay
// there long after it was sent. So a long answer is made in a context of its
// own, dropped, with its string, as soon as the answer is handed over; short
// answers use the message's context, which costs nothing to reach.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>

namespace tv::shell {

// Answers of this length and more get a context of their own.
inline constexpr std::size_t kOwnContextFrom = std::size_t{1} << 20;

// Answers `reply` with `text` as a string; `context` is the context of the
// message being answered.
void reply_with_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text);

}  // namespace tv::shell
