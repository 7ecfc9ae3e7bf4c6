// The panel's side of files and settings: several files dropped at once, the remembered values in
// a settings file, and the real program remembering its volume from one run to the next.
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "audio/offline_output.h"
#include "player/module_writer.h"
#include "player/player.h"
#include "tests/desktop/desktop_app.h"

namespace kqx {
namespace {

void writeSong(const QString& path) {
  Song song;
  song.globalParams = neutralGlobalParams();
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 64, 127};
  song.patches[0] = p;
  song.channels[0].notes = {{0, 60, 100}, {96, 60, 0}};
  const std::vector<std::uint8_t> bytes = writeModule(song);
  std::ofstream(path.toStdString(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(PanelDrop, SeveralKqxFilesDroppedAtOncePlayInTheirOrder) {
  test::application();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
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
  controls.onDrop = [&](const QStringList& files) {
    drops.push_back(files);
    std::vector<std::string> paths;
    for (const QString& file : files) paths.push_back(file.toStdString());
    logic.openPaths(paths);
  };

  // As a drag ends over the panel: it enters, then drops.
  const auto drop = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(400, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&controls, &enter);
    QDropEvent event(QPointF(400, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&controls, &event);
    return event.isAccepted();
  };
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
  QSettings again(dir.filePath("kqxplayer.conf"), QSettings::IniFormat);
  EXPECT_EQ(readRemembered(again), (Remembered{23, "/music/with space/ü"}));

  struct Case {
    QVariant stored;
    int volume;
  };
  for (const Case& c : {Case{"loud", 100}, Case{250, 100}, Case{-7, 0}, Case{"40", 40}}) {
    again.setValue("volume", c.stored);
    EXPECT_EQ(readRemembered(again).volume, c.volume) << c.stored.toString().toStdString();
  }
}

// The player started twice with its settings in a folder of the test's own (never the user's
// home), its volume set over the private bus in between.
TEST(RememberedSettings, ThePlayerKeepsItsVolumeFromOneRunToTheNext) {
  test::application();
  if (!test::privateBusError().empty()) GTEST_SKIP() << test::privateBusError();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDBusConnection client =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, "remembered-test-client");
  ASSERT_TRUE(client.isConnected());
  const auto properties = [&](const QString& method, const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        kMprisService, kMprisPath, "org.freedesktop.DBus.Properties", method);
    message.setArguments(args);
    return client.call(message, QDBus::Block, 5000);
  };
  const auto volume = [&]() -> QVariant {
    const QDBusMessage reply = properties("Get", {kMprisPlayerInterface, "Volume"});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  };

  // Each run: start, wait for the media controls, read the volume, maybe set it, quit.
  const auto run = [&](double setTo) -> QVariant {
    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    environment.insert("HOME", dir.path());
    environment.insert("TMPDIR", dir.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    player.setProcessEnvironment(environment);
    player.start(KQX_BINARY_DIR "/kqxplayer", {});
    if (!player.waitForStarted(10000)) return {};
    QVariant before;
    if (!QTest::qWaitFor([&] { return (before = volume()).isValid(); }, 30000)) {
      player.kill();
      player.waitForFinished();
      ADD_FAILURE() << "no media controls: " << player.readAllStandardError().toStdString();
      return {};
    }
    if (setTo >= 0.0)
      properties("Set",
                 {kMprisPlayerInterface, "Volume", QVariant::fromValue(QDBusVariant(setTo))});
    client.call(
        QDBusMessage::createMethodCall(kMprisService, kMprisPath, kMprisRootInterface, "Quit"),
        QDBus::Block, 5000);
    if (!player.waitForFinished(30000)) player.kill();
    player.waitForFinished();
    EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    return before;
  };
  EXPECT_EQ(run(0.37), QVariant(1.0));  // nothing remembered yet: full volume
  QSettings written(dir.filePath("config/kqxplay/kqxplayer.conf"), QSettings::NativeFormat);
  EXPECT_EQ(readRemembered(written).volume, 37);
  EXPECT_EQ(run(-1.0), QVariant(0.37));
  QDBusConnection::disconnectFromBus("remembered-test-client");
}

}  // namespace
}  // namespace kqx
