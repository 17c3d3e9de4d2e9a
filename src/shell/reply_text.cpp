#include "shell/reply_text.hpp"

#include "shell/gobject_ptr.hpp"

namespace tv::shell {

void reply_with_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    // The reply copies the string out when it is handed over, so the context
    // made for it can go at once, its string with it.
    GObjectPtr<JSCContext> own(text.size() >= kOwnContextFrom ? jsc_context_new() : nullptr);
    GObjectPtr<JSCValue> value(jsc_value_new_string(own ? own.get() : context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

}  // namespace tv::shell
