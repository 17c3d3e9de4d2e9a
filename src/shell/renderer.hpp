// How the web view paints. WebKit picks its painting from the environment of
// its processes, read once when each starts: on a machine without a GPU
// render node its default "accelerated" painting runs on a software GL
// driver, which costs about a second of start-up and doubles the cost of
// every frame, while its own CPU painting (WEBKIT_SKIA_ENABLE_CPU_RENDERING)
// does the same work directly. So before the web context starts any process,
// the program sets that variable when no render node exists.
//
// With CPU painting the page is painted without compositing (see
// src/shell/web_painting.hpp), so WebKit's DMA-BUF renderer, which shows
// composited frames, has nothing to show; yet when it is on, the web context
// starts the GL driver in the program's process to learn what it supports
// (about 100-200 ms with Mesa's software driver) before the page's web process
// is even launched. The program turns it off (WEBKIT_DISABLE_DMABUF_RENDERER)
// whenever the web view paints on the CPU, and the web process starts that
// much earlier.
//
// Rules:
// - A render node is a /dev/dri entry named renderD<N>. A machine with only a
//   display device (card<N>, as a firmware frame buffer gives) has none.
// - A variable the user set, to any value (even empty), is never changed. The
//   web view paints on the CPU when the painting variable ends up set to
//   anything but "0" (see paints_without_compositing), whoever set it.
// - Nothing else of the environment is touched; the sandbox stays as WebKit
//   chooses it. Compositing follows from this choice in the web view's
//   settings (src/shell/web_painting.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/env_setting.hpp"

namespace tv::shell {

// The variables to set, given the entry names of /dev/dri (empty when the
// folder is absent) and the user's environment.
std::vector<EnvSetting> renderer_settings(const std::vector<std::string>& dri_entries, const EnvLookup& user_value);

// The entry names of `folder`; empty when it is absent or cannot be read.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// Reads /dev/dri and the process's environment and sets what
// renderer_settings answers. Call before any thread or WebKit process starts.
void choose_renderer();

}  // namespace tv::shell
