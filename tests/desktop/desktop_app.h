// The one QApplication of the desktop tests, on the offscreen platform and a private session bus
// of their own, so that nothing reaches the user's desktop.
#pragma once

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <string>

namespace kqx::test {

// Starts the private bus (once) before the application exists.
QApplication& application();
// Why there is no private bus; empty when there is one.
const std::string& privateBusError();
// Sends a method call and runs this thread's events until the reply comes or the time is up (an
// error message then). Qt's own blocking call with events can miss a quick reply and wait forever.
QDBusMessage callAndWait(QDBusConnection& connection, const QDBusMessage& message,
                         int timeoutMs = 5000);

}  // namespace kqx::test
