// The panel's side of files and settings: several files dropped at once, the remembered values in
// a settings file, and the real program remembering its volume from one run to the next and
// playing the files it was started with in turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDropEvent>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <fstream>
#include <vector>

#include "app/controls.h"
#include "app/qt/control_window.h"
#include "app/qt/embedded_images.h"
#include "app/qt/image_decode.h"
#include "app/qt/mpris.h"
#include "app/qt/settings.h"
#include "app/qt/skin_window.h"
#include "app/window_logic.h"
#include "player/module_writer.h"
#include "player/player.h"
#include "song/offline_output.h"
#include "tests/desktop/desktop_app.h"

namespace kqx {
namespace {

// Half a second per beat.
void writeSong(const QString& path, std::uint32_t beats = 1) {
  Song song;
  song.globalParams = neutralGlobalParams();
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 64, 127};
  song.patches[0] = p;
  // Beats are 96 ticks apart, and a level of 0 ends a note. With beats = 2 the events are on at 0,
  // off at 96, on at 96, off at 192; the release is pushed before the next note that shares its
  // tick.
  for (std::uint32_t beat = 0; beat < beats; ++beat) {
    song.channels[0].notes.push_back({beat * 96, 60, 100});
    song.channels[0].notes.push_back({beat * 96 + 96, 60, 0});
  }
  const std::vector<std::uint8_t> bytes = writeModule(song);
  // The unnamed stream closes at the end of this statement, so the file is complete on disk before
  // the caller opens it.
  std::ofstream(path.toStdString(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(PanelDrop, SeveralKqxFilesDroppedAtOncePlayInTheirOrder) {
  test::application();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The second name is in capitals so that the drop filter is also checked for ignoring case.
  const QString a = dir.filePath("a.kqx"), b = dir.filePath("B.KQX");
  writeSong(a);
  writeSong(b);
  OfflineOutput output;
  Player player(output);
  SkinWindow skin;
  ControlWindow controls(&skin, {decodePng(assets::close_png, assets::close_png_size),
                                 decodeJpeg(assets::playing_jpg, assets::playing_jpg_size),
                                 decodeJpeg(assets::open_jpg, assets::open_jpg_size),
                                 decodeJpeg(assets::pause_jpg, assets::pause_jpg_size),
                                 decodeJpeg(assets::stop_jpg, assets::stop_jpg_size)});
  WindowLogic logic(player, controls);
  logic.start();
  std::vector<QStringList> drops;
  // The list is recorded before it goes to the logic, so the test can check both what the panel
  // let through and what then plays.
  controls.onDrop = [&](const QStringList& files) {
    drops.push_back(files);
    std::vector<std::string> paths;
    for (const QString& file : files) paths.push_back(file.toStdString());
    logic.openPaths(paths);
  };

  // As a drag ends over the panel: it enters, then drops.
  const auto drop = [&](const QList<QUrl>& urls) {
    // The events keep a pointer to this data without owning it, so it has to outlive both of them.
    // sendEvent delivers at once, which also means that onDrop has run by the time the lambda
    // returns.
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(400, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Qt hands a drop to the widget that accepted the enter before it, so a drop sent alone would
    // not reach the panel.
    QApplication::sendEvent(&controls, &enter);
    QDropEvent event(QPointF(400, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&controls, &event);
    return event.isAccepted();
  };
  // Each URL fails for a different reason: the first is local with the wrong suffix, the second
  // has the right suffix but is not a local file. With nothing left, onDrop must not be called,
  // not even with an empty list.
  EXPECT_FALSE(drop(
      {QUrl::fromLocalFile(dir.filePath("notes.txt")), QUrl("https://example.invalid/c.kqx")}));
  EXPECT_TRUE(drops.empty());

  EXPECT_TRUE(drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(dir.filePath("notes.txt")),
                    QUrl::fromLocalFile(b)}));
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0], (QStringList{a, b}));
  EXPECT_EQ(logic.currentPath(), a.toStdString());
  EXPECT_TRUE(player.isPlaying());
  EXPECT_TRUE(logic.next());
  EXPECT_EQ(logic.currentPath(), b.toStdString());
}

TEST(RememberedSettings, ReadBackWithDefaultsForWhatIsMissingOrWrong) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QSettings settings(dir.filePath("kqxplayer.conf"), QSettings::IniFormat);
  EXPECT_EQ(readRemembered(settings), Remembered{});  // a first run

  writeRemembered(settings, {23, "/music/with space/ü"});
  // Within one process, Qt shares the values between QSettings objects on the same file and
  // format, so this one sees the write without a sync. The path has a space and a non-ASCII
  // letter, which must come back unchanged.
  QSettings again(dir.filePath("kqxplayer.conf"), QSettings::IniFormat);
  EXPECT_EQ(readRemembered(again), (Remembered{23, "/music/with space/ü"}));

  struct Case {
    QVariant stored;
    int volume;
  };
  // Text that is no number gives the default of 100, 250 comes back as 100 and -7 as 0, while the
  // string "40" still counts as 40, since an INI file holds its values as text.
  for (const Case& c : {Case{"loud", 100}, Case{250, 100}, Case{-7, 0}, Case{"40", 40}}) {
    again.setValue("volume", c.stored);
    EXPECT_EQ(readRemembered(again).volume, c.volume) << c.stored.toString().toStdString();
  }
}

// The real program on the private bus, its settings and socket in a folder of the test's own
// (never the user's home), asked through the media controls as an applet would.
class ProgramTest : public ::testing::Test {
 protected:
  // Declared first, so that the application exists before the connection and the process below are
  // made.
  QApplication& app = test::application();
  QTemporaryDir dir;
  QDBusConnection client{QString()};
  QProcess program;

  void SetUp() override {
    if (!test::privateBusError().empty()) GTEST_SKIP() << test::privateBusError();
    ASSERT_TRUE(dir.isValid());
    client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "program-test-client");
    ASSERT_TRUE(client.isConnected());
  }
  void TearDown() override {
    // This also runs after a skipped SetUp or a test that stopped halfway, so the program may
    // never have started or may still be running. Waiting after the kill makes sure it is gone
    // before its folder is removed.
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished();
    }
    QDBusConnection::disconnectFromBus("program-test-client");
  }

  // True once the program's media controls answer.
  bool start(const QStringList& arguments) {
    // Starting from this process's own environment passes on the session bus address too, so the
    // program and the client meet on the same bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    environment.insert("HOME", dir.path());
    environment.insert("TMPDIR", dir.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ALSA_CONFIG_PATH", KQX_SOURCE_DIR "/tests/leak/alsa-null.conf");
    program.setProcessEnvironment(environment);
    program.start(KQX_BINARY_DIR "/kqxplayer", arguments);
    if (!program.waitForStarted(10000)) return false;
    // A started process may not have registered on the bus yet. Until it has, get() receives an
    // error reply and returns an invalid value, which makes it usable as the probe here.
    return QTest::qWaitFor([&] { return get("Volume").isValid(); }, 30000);
  }
  QDBusMessage call(const QString& interface, const QString& method,
                    const QVariantList& args = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kMprisService, kMprisPath, interface, method);
    message.setArguments(args);
    return test::callAndWait(client, message);
  }
  QVariant get(const QString& property) {
    const QDBusMessage reply =
        call("org.freedesktop.DBus.Properties", "Get", {kMprisPlayerInterface, property});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // The property arrives wrapped in a D-Bus variant, so the value is unwrapped twice: first from
    // the argument, then from the QDBusVariant.
    return reply.arguments().first().value<QDBusVariant>().variant();
  }
  QString title() { return qdbus_cast<QVariantMap>(get("Metadata"))["xesam:title"].toString(); }
  // Its exit status once it has quit on request.
  int quit() {
    call(kMprisRootInterface, "Quit");
    // On a timeout the program is left running for TearDown to kill; -1 makes the callers'
    // comparison with 0 fail.
    if (!program.waitForFinished(30000)) return -1;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    return program.exitCode();
  }
};

TEST_F(ProgramTest, TheVolumeIsRememberedFromOneRunToTheNext) {
  ASSERT_TRUE(start({}));
  EXPECT_EQ(get("Volume"), QVariant(1.0));  // nothing remembered yet
  call("org.freedesktop.DBus.Properties", "Set",
       {kMprisPlayerInterface, "Volume", QVariant::fromValue(QDBusVariant(0.37))});
  EXPECT_EQ(quit(), 0) << program.readAllStandardError().toStdString();
  // Read after the exit, when the program can no longer write to it. The folder is the
  // XDG_CONFIG_HOME given in start(), and the file holds percent: 0.37 on the bus is 37 here.
  QSettings written(dir.filePath("config/kqxplay/kqxplayer.conf"), QSettings::NativeFormat);
  EXPECT_EQ(readRemembered(written).volume, 37);

  ASSERT_TRUE(start({}));
  // The exact comparison can hold because 37 / 100.0 in double precision is the same value as the
  // literal 0.37; a detour through float would break it.
  EXPECT_EQ(get("Volume"), QVariant(0.37));
  EXPECT_EQ(quit(), 0);
}

TEST_F(ProgramTest, FilesOnTheCommandLinePlayInTurn) {
  const QString a = dir.filePath("a.kqx"), b = dir.filePath("b.kqx");
  writeSong(a, 40);  // twenty seconds of song: time enough to see it first
  writeSong(b);
  ASSERT_TRUE(start({a, b}));
  EXPECT_EQ(title(), "a.kqx");
  EXPECT_EQ(get("CanGoNext"), QVariant(true));
  EXPECT_EQ(get("CanGoPrevious"), QVariant(false));
  // The null sound device takes the song faster than real time; the second follows the first.
  EXPECT_TRUE(QTest::qWaitFor([&] { return title() == "b.kqx"; }, 60000));
  // The second song lasts half a second and may already be over, so these checks need it to stay
  // the current entry after its end.
  EXPECT_EQ(get("CanGoNext"), QVariant(false));
  EXPECT_EQ(get("CanGoPrevious"), QVariant(true));
  call(kMprisPlayerInterface, "Previous");
  // call() waits for the reply, so Previous must have switched the song before it answers. The
  // first song's twenty seconds again leave time to see its title.
  EXPECT_EQ(title(), "a.kqx");
  EXPECT_EQ(get("CanGoNext"), QVariant(true));
  EXPECT_EQ(quit(), 0) << program.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace kqx
