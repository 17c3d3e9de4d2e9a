// How the web view paints its page, set in its settings against WebKit's
// defaults.
//
// When the web view paints on the CPU it paints without compositing (WebKit's
// hardware acceleration policy "never"): the page is drawn into one surface
// instead of layers composed by a GL driver. With CPU painting that driver is
// Mesa's software one, and the layers' tiles, their copies as textures and
// the driver's own working memory held about 70 MiB in the web process
// whatever the board; without them an edit's next frame takes longer (about
// 65 ms against 35-40 on every board size), still well under the 100 ms in
// which an edit reads as instant.
//
// Rules:
// - The web view paints on the CPU when WEBKIT_SKIA_ENABLE_CPU_RENDERING is
//   set to anything but "0" (by the program on a machine without a render
//   node, or by the user), as WebKit reads it. With GPU painting nothing is
//   set: WebKit's defaults stay.
// - Without compositing, WebKit answers a request made for after the next
//   frame (its snapshots, and with them WebDriver screenshots) only once
//   something repaints; the program itself never makes one.
#pragma once

namespace tv::shell {

// Whether the web view paints without compositing, given
// WEBKIT_SKIA_ENABLE_CPU_RENDERING's value (nullptr when unset).
bool paints_without_compositing(const char* cpu_painting);

}  // namespace tv::shell
