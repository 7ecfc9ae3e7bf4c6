/*
 * Gives the desktop tests their one QApplication and a session bus daemon of their own. The first
 * use of privateBus() runs startBus(): startDaemon() forks dbus-daemon, readAddress() takes the
 * address from its pipe, and the address goes into the environment. application() does this before
 * it creates the application, because session bus connections made later read that variable. A
 * failure is kept as text for privateBusError(), and stopBus() ends the daemon at exit.
 */
#include "tests/desktop/desktop_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusError>
#include <QDBusPendingCall>
#include <QStandardPaths>
#include <QTest>
#include <chrono>
#include <cstdlib>

namespace kqx::test {

namespace {

struct PrivateBus {
  std::string error;
};

pid_t busPid = -1;

void stopBus() {
  // kill() takes -1 as every process it may signal, so it must not run when no daemon was started.
  if (busPid <= 0) return;
  ::kill(busPid, SIGTERM);
  ::waitpid(busPid, nullptr, 0);
}

// The daemon prints its address once it listens.
std::string readAddress(int fd, std::string& error) {
  std::string address;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (address.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
      error = "dbus-daemon printed no address";
      return {};
    }
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // End of file comes once all write ends are closed, which is why startDaemon() closes its own
    // before reading; otherwise an early death of the daemon would cost the full 20 seconds.
    if (n <= 0) {
      error = "dbus-daemon ended without an address";
      return {};
    }
    address.append(chunk, std::size_t(n));
  }
  address.resize(address.find('\n'));
  return address;
}

std::string startDaemon(PrivateBus& bus) {
  const std::string daemon = QStandardPaths::findExecutable("dbus-daemon").toStdString();
  if (daemon.empty()) {
    bus.error = "dbus-daemon is not installed";
    return {};
  }
  int fds[2];
  // dup2() clears close-on-exec on the copy it makes, so the daemon keeps its stdout but not the
  // two original descriptors.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    bus.error = "no pipe for dbus-daemon";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // no daemon outlives a crashed test
    ::execl(daemon.c_str(), "dbus-daemon", "--session", "--nofork", "--print-address",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    bus.error = "could not start dbus-daemon";
    return {};
  }
  busPid = pid;
  std::atexit(stopBus);
  const std::string address = readAddress(fds[0], bus.error);
  ::close(fds[0]);
  return address;
}

PrivateBus startBus() {
  PrivateBus bus;
  const std::string address = startDaemon(bus);
  // Without a bus of our own, none at all: the tests never reach the user's.
  ::setenv("DBUS_SESSION_BUS_ADDRESS",
           address.empty() ? "unix:path=/nonexistent/kqx-test-bus" : address.c_str(), 1);
  return bus;
}

const PrivateBus& privateBus() {
  static const PrivateBus bus = startBus();
  return bus;
}

}  // namespace

const std::string& privateBusError() {
  return privateBus().error;
}

QDBusMessage callAndWait(QDBusConnection& connection, const QDBusMessage& message, int timeoutMs) {
  const QDBusPendingCall pending = connection.asyncCall(message, timeoutMs);
  // The extra second lets the call's own timeout answer first: with 5000 ms the loop gives up
  // after 6000.
  if (!QTest::qWaitFor([&] { return pending.isFinished(); }, timeoutMs + 1000))
    return message.createErrorReply(QDBusError::Timeout, "no reply in time");
  return pending.reply();
}

QApplication& application() {
  // QApplication keeps references to argc and argv, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "desktop_test";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  privateBus();
  // Never destroyed: Qt's own statics (the test input devices) outlive any static we make.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace kqx::test
