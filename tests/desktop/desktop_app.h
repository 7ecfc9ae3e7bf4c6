// The one QApplication of the desktop tests, on the offscreen platform and a private session bus
// of their own, so that nothing reaches the user's desktop.
#pragma once

#include <QApplication>
#include <string>

namespace kqx::test {

// Starts the private bus (once) before the application exists.
QApplication& application();
// Why there is no private bus; empty when there is one.
const std::string& privateBusError();

}  // namespace kqx::test
