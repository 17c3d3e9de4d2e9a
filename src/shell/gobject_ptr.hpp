// Owners for GLib resources, so each GObject ref, GError, GLib string and
// WebKit reply has exactly one owner and is released on every path.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace tv::shell {

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a reference in addition to the caller's.
template <typename T>
GObjectPtr<T> add_ref(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
// A GVariant with its floating reference sunk: calls that only borrow a value
// (webkit_web_view_call_async_javascript_function among them) never free it.
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
inline GVariantPtr sink(GVariant* value) { return GVariantPtr(g_variant_ref_sink(value)); }

struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

// Collects a GError out-parameter: `GErrorOut e; f(..., e.out()); if (e) ...`.
class GErrorOut {
public:
    GError** out() { return &raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    const char* message() const { return raw_ != nullptr ? raw_->message : ""; }
    ~GErrorOut() {
        if (raw_ != nullptr) g_error_free(raw_);
    }
    GErrorOut() = default;
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;

private:
    GError* raw_ = nullptr;
};

// Runs `fn` on the main thread: at once when called from the running main
// loop, else queued to it. Never on the calling thread otherwise, not even
// while nobody runs the loop yet (before it starts, the main context is free
// for any thread to take). `fn` may be move-only; it is destroyed on the main
// thread.
template <typename F>
void post_to_main(F fn) {
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
        return;
    }
    auto box = std::make_unique<F>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<F*>(p))();
            return G_SOURCE_REMOVE;
        },
        box.release(), [](gpointer p) { std::unique_ptr<F> owned(static_cast<F*>(p)); });
}

}  // namespace tv::shell
