// One player per user: hand-overs between two instances (in this process and from a second start
// of the real program), a name left behind by a crash, and what the listener does with garbage.
#include "app/qt/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstring>

#include "tests/desktop/desktop_app.h"

namespace kqx {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  QApplication& app = test::application();
  QTemporaryDir dir;
  // The player's socket name, but under a folder of the test's own: never the user's socket.
  QString name = dir.filePath(SingleInstance::defaultServerName());
  SingleInstance first{name};
  QSignalSpy opened{&first, &SingleInstance::openRequested};
  QSignalSpy raised{&first, &SingleInstance::raiseRequested};

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::Ours);
    ASSERT_TRUE(first.isListening());
  }

  // The paths of the `count`th open request, once it has come (none when it does not).
  QStringList opening(qsizetype count) {
    if (!QTest::qWaitFor([&] { return opened.size() >= count; })) return {};
    return opened.at(count - 1).at(0).toStringList();
  }
};

TEST_F(SingleInstanceTest, LaterInstancesHandTheirPathsOrARaiseToTheFirst) {
  struct Case {
    QStringList given, received;  // received none: a raise request
  };
  const Case cases[] = {
      {{"/music/plain.kqx"}, {"/music/plain.kqx"}},
      {{"/music/a b/Ünïcode ♪.kqx"}, {"/music/a b/Ünïcode ♪.kqx"}},
      {{"/music/line\nbreak.kqx"}, {"/music/line\nbreak.kqx"}},  // no newline framing
      {{"relative/song.kqx"}, {QDir::current().absoluteFilePath("relative/song.kqx")}},
      {{"/music/one.kqx", "two.kqx", "/music/three.kqx"},
       {"/music/one.kqx", QDir::current().absoluteFilePath("two.kqx"), "/music/three.kqx"}},
      {{}, {}},
      {{""}, {}},
  };
  for (const Case& c : cases) {
    SingleInstance later(name);
    const qsizetype opens = opened.size(), raises = raised.size();
    ASSERT_EQ(later.claim(c.given), SingleInstance::Claim::HandedOver)
        << c.given.join(',').toStdString();
    EXPECT_FALSE(later.isListening());
    if (c.received.isEmpty()) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return raised.size() == raises + 1; }));
      EXPECT_EQ(opened.size(), opens);
    } else {
      EXPECT_EQ(opening(opens + 1), c.received);
      EXPECT_EQ(raised.size(), raises);
    }
  }
}

TEST_F(SingleInstanceTest, GarbageIsDroppedAndTheListenerKeepsServing) {
  const auto frame = [](const QByteArray& payload) {
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(payload.size()), bytes.data());
    return bytes + payload;
  };
  QLocalSocket client;
  client.connectToServer(name);
  ASSERT_TRUE(client.waitForConnected(2000));
  // Well-framed but meaningless: each is skipped, the connection stays.
  client.write(frame("play\n/music/x.kqx"));
  client.write(frame("open\n/music/\xff\xfe.kqx"));  // not UTF-8
  client.write(frame("open\nrelative.kqx"));
  client.write(frame("open\n"));
  const char oneBadPath[] = "open\n/music/fine.kqx\0relative.kqx";
  client.write(frame(QByteArray(oneBadPath, sizeof oneBadPath - 1)));
  // A good one, a byte at a time.
  for (const char byte : SingleInstance::openMessage({"/music/good.kqx"})) {
    client.write(&byte, 1);
    client.flush();
    QTest::qWait(1);
  }
  EXPECT_EQ(opening(1), QStringList{"/music/good.kqx"});
  EXPECT_EQ(opened.size(), 1);
  EXPECT_EQ(raised.size(), 0);

  // A length no path has: the listener hangs up.
  client.write(QByteArray("\x7f\xff\xff\xff", 4) + "open\n/music/never.kqx");
  client.flush();
  EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }));

  SingleInstance later(name);
  ASSERT_EQ(later.claim({"/music/after.kqx"}), SingleInstance::Claim::HandedOver);
  EXPECT_EQ(opening(2), QStringList{"/music/after.kqx"});
  EXPECT_EQ(opened.size(), 2);
}

TEST(SingleInstance, ANameLeftByACrashedInstanceIsTakenOver) {
  test::application();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString name = dir.filePath("stale");
  // A socket bound and never removed, as a killed process leaves it: nobody accepts on it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = name.toLocal8Bit();
  ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(name));

  SingleInstance revived(name);
  EXPECT_EQ(revived.claim({"/music/first.kqx"}), SingleInstance::Claim::Ours);
  EXPECT_TRUE(revived.isListening());
  QSignalSpy opened(&revived, &SingleInstance::openRequested);
  SingleInstance later(name);
  EXPECT_EQ(later.claim({"/music/second.kqx"}), SingleInstance::Claim::HandedOver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened.first().at(0).toStringList(), QStringList{"/music/second.kqx"});
}

// The real program, started while "another" runs: the child gets the test's folder as TMPDIR,
// where the fixture's instance listens under the player's socket name.
TEST_F(SingleInstanceTest, ASecondStartOfThePlayerHandsOverAndEnds) {
  struct Case {
    QStringList arguments, received;  // received none: a raise request
  };
  for (const Case& c :
       {Case{{"songs/any.kqx"}, {dir.filePath("songs/any.kqx")}},
        Case{{"b.kqx", "/music/a.kqx"}, {dir.filePath("b.kqx"), "/music/a.kqx"}}, Case{{}, {}}}) {
    const qsizetype opens = opened.size(), raises = raised.size();
    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", dir.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    player.setProcessEnvironment(environment);
    player.setWorkingDirectory(dir.path());
    player.start(KQX_BINARY_DIR "/kqxplayer", c.arguments);
    ASSERT_TRUE(player.waitForStarted(10000));
    // Waited for in the event loop, so that this instance can take the message meanwhile.
    const bool ended =
        QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 30000);
    if (!ended) {
      player.kill();
      player.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the second start kept running";
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    if (c.received.isEmpty()) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return raised.size() == raises + 1; }));
      EXPECT_EQ(opened.size(), opens);
    } else {
      EXPECT_EQ(opening(opens + 1), c.received);
      EXPECT_EQ(raised.size(), raises);
    }
  }
}

}  // namespace
}  // namespace kqx
