// One window per data folder. The program that holds a data folder's lock
// (main/folder_lock.hpp) also owns a D-Bus name made from the folder's real
// path; a second start on the folder finds the lock taken and asks the owner
// of that name to bring its window forward. Without a session bus, or when
// the lock's holder has no window (tavrello-headless), the second start ends
// with its reason instead.
#pragma once

#include <functional>
#include <string>

#include <gio/gio.h>

#include "shell/gobject_ptr.hpp"

namespace tv::shell {

// "com.tavrello.app.d" and 32 hexadecimal digits of the SHA-256 of `folder`.
std::string instance_id_for(const std::string& folder);

// Asks the program registered for `folder` to bring its window forward; true
// when it answered.
bool bring_forward(const std::string& folder);

// Registers this process as the one of `folder`, so that a later start can
// ask it to show its window; `present` runs on the main thread when one does,
// as long as the returned application lives. Null without a session bus.
GObjectPtr<GApplication> serve_instance(const std::string& folder, std::function<void()> present);

}  // namespace tv::shell
