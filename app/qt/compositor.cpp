/*
 * Asks the X server, over Qt's own connection, whether a client owns the compositing manager
 * selection of the screen named in DISPLAY; without xcb or a connection the answer is true.
 */
#include "app/qt/compositor.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

namespace kqx {

bool desktopBlendsWindows() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return true;
  // The compositing manager of screen N owns the selection _NET_WM_CM_SN.
  const char* display = std::getenv("DISPLAY");
  std::string screen = "0";
  if (display != nullptr) {
    const std::string d = display;
    const std::size_t dot = d.rfind('.');
    // The colon has to come before the dot, so a dot in a host name is not read as a screen:
    // ":0.1" gives "1", while "my.host:0" keeps "0".
    if (dot != std::string::npos && d.find(':') < dot) screen = d.substr(dot + 1);
  }
  const std::string name = "_NET_WM_CM_S" + screen;
  // The 1 looks up an existing atom without creating it; a name nobody has interned has no owner.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.c_str()), nullptr);
  if (atom == nullptr) return false;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

}  // namespace kqx
