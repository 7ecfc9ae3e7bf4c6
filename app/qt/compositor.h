// Whether the desktop blends translucent windows. On X11 that takes a compositing manager; the
// other platforms Qt runs on here (Wayland, offscreen) always blend.
#pragma once

namespace kqx {

bool desktopBlendsWindows();

}  // namespace kqx
