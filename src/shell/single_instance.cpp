#include "shell/single_instance.hpp"

#include <algorithm>

namespace tv::shell {
namespace {

// GApplication's object path for an application id.
std::string object_path_for(const std::string& id) {
    std::string path = "/" + id;
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    return path;
}

}  // namespace

std::string instance_id_for(const std::string& folder) {
    GCharPtr digest(
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), static_cast<gssize>(folder.size())));
    return "com.tavrello.app.d" + std::string(digest.get()).substr(0, 32);
}

bool bring_forward(const std::string& folder) {
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    const std::string id = instance_id_for(folder);
    GVariantBuilder no_platform_data;
    g_variant_builder_init(&no_platform_data, G_VARIANT_TYPE("a{sv}"));
    // Answered once the running program has handled it; an error (nobody owns
    // the name, or its owner is gone) means there is no window to show.
    GErrorOut error;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), id.c_str(), object_path_for(id).c_str(), "org.freedesktop.Application", "Activate",
        g_variant_new("(a{sv})", &no_platform_data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
        error.out());
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

GObjectPtr<GApplication> serve_instance(const std::string& folder, std::function<void()> present) {
    const std::string id = instance_id_for(folder);
    if (!g_application_id_is_valid(id.c_str())) return nullptr;
    GObjectPtr<GApplication> app(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GErrorOut error;
    if (!g_application_register(app.get(), nullptr, error.out())) return nullptr;
    // Without a bus it registers as a plain local application; remote only
    // when another start holds the name for a moment: either way this process
    // keeps its folder and goes on without the name.
    if (g_application_get_dbus_connection(app.get()) == nullptr || g_application_get_is_remote(app.get()))
        return nullptr;
    auto* callback = new std::function<void()>(std::move(present));
    g_signal_connect_data(
        app.get(), "activate",
        G_CALLBACK(+[](GApplication*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }), callback,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
    return app;
}

}  // namespace tv::shell
