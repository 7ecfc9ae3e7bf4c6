// The media controls on a private session bus, asked through a second connection as a desktop
// applet would: the real panel, window logic and player on an offline output behind them.
#include "app/qt/mpris.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/controls.h"
#include "app/qt/control_window.h"
#include "app/qt/embedded_images.h"
#include "app/qt/image_decode.h"
#include "app/qt/skin_window.h"
#include "app/window_logic.h"
#include "player/module_writer.h"
#include "player/player.h"
#include "song/offline_output.h"
#include "tests/desktop/desktop_app.h"

namespace kqx {
namespace {

constexpr const char* kSongName = "kqx mpris song.kqx";  // the space must survive the URI

// Eight seconds of one note per beat.
std::string writeSong() {
  Song song;
  song.globalParams = neutralGlobalParams();
  Patch p;
  p.oscillators[0] = {1, 0, 64, 64, 64, 127};
  p.channelVolume = 127;
  song.patches[0] = p;
  // A beat is 96 ticks. Beat 3, for example, puts a note at tick 288 and its entry with a last
  // value of 0 at tick 368, before the next note at 384. Sixteen beats in eight seconds make half
  // a second each.
  for (std::uint32_t beat = 0; beat < 16; ++beat) {
    song.channels[0].notes.push_back({beat * 96, 60, 100});
    song.channels[0].notes.push_back({beat * 96 + 80, 60, 0});
  }
  // A folder per process: the tests run in parallel.
  const std::string folder = ::testing::TempDir() + "kqx-mpris-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + kSongName;
  const std::vector<std::uint8_t> bytes = writeModule(song);
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before its path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

PanelImages panelImages() {
  // The braces fill PanelImages by position, so the order of the pictures here must follow the
  // order of its fields.
  return {decodePng(assets::close_png, assets::close_png_size),
          decodeJpeg(assets::playing_jpg, assets::playing_jpg_size),
          decodeJpeg(assets::open_jpg, assets::open_jpg_size),
          decodeJpeg(assets::pause_jpg, assets::pause_jpg_size),
          decodeJpeg(assets::stop_jpg, assets::stop_jpg_size)};
}

// PropertiesChanged of the player interface, as an applet receives it.
class ChangeLog : public QObject {
  Q_OBJECT

 public:
  std::vector<QVariantMap> changes;

  // Searches everything received so far, not just the latest change, so a test that needs a fresh
  // announcement has to clear the list first. Without a value, the default invalid QVariant makes
  // any change of the property count, as in saw("Metadata").
  bool saw(const QString& property, const QVariant& value = {}) const {
    for (const QVariantMap& change : changes)
      if (change.contains(property) && (!value.isValid() || change[property] == value)) return true;
    return false;
  }

 public Q_SLOTS:
  // The tests connect this slot by its text signature through SLOT(), so a change to the
  // parameters compiles but makes connect() fail at run time. The signal also carries the name of
  // the interface that changed, and changes of other interfaces are dropped.
  void changed(const QString& interface, const QVariantMap& properties, const QStringList&) {
    if (interface == kMprisPlayerInterface) changes.push_back(properties);
  }
};

// Builds the whole player for each test. The order of the members matters: each one is handed
// references to those above it, and destruction runs the other way, so the bus service goes before
// the logic, player and panel it uses. The widgets also need the application to exist first. The
// client connection starts out unconnected and gets its real value in SetUp().
class MprisTest : public ::testing::Test {
 protected:
  QApplication& app = test::application();  // the private bus comes first
  OfflineOutput output;
  Player player{output};
  SkinWindow skin;
  ControlWindow controls{&skin, panelImages()};
  WindowLogic logic{player, controls};
  Mpris mpris{logic, player, controls};
  QDBusConnection client{QString()};
  const std::string song = writeSong();
  const QString songUri = QUrl::fromLocalFile(QString::fromStdString(song)).toString();

  void SetUp() override {
    // This check comes before anything touches the bus: without a private daemon the tests are
    // skipped, not failed.
    if (!test::privateBusError().empty()) GTEST_SKIP() << test::privateBusError();
    // Panel events reach the logic through this callback; the test that clicks the pause button
    // depends on it.
    controls.onEvent = [this](const WindowEvent& e) { return logic.handle(e); };
    logic.start();
    ASSERT_TRUE(mpris.registerOn(QDBusConnection::sessionBus()));
    // A named connection separate from sessionBus(), so requests and signals travel through the
    // daemon as they would between two programs.
    client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "mpris-test-client");
    ASSERT_TRUE(client.isConnected());
  }

  // Calls wait in an event loop: the service answers from this same thread.
  QDBusMessage call(const QString& interface, const QString& method,
                    const QVariantList& args = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kMprisService, kMprisPath, interface, method);
    message.setArguments(args);
    const QDBusMessage reply = test::callAndWait(client, message);
    // EXPECT, not ASSERT, because the function has to return a value. An error reply therefore
    // marks the test as failed and goes on, and the callers below check for missing arguments
    // before they take the first one.
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
  }
  QDBusMessage control(const QString& method, const QVariantList& args = {}) {
    return call(kMprisPlayerInterface, method, args);
  }
  // Properties.Get wraps its result in a D-Bus variant, which is taken off here so that tests can
  // compare the plain value. With no arguments in the reply the result is an invalid QVariant.
  QVariant get(const QString& property, const QString& interface = kMprisPlayerInterface) {
    const QDBusMessage reply =
        call("org.freedesktop.DBus.Properties", "Get", {interface, property});
    if (reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  }
  QVariantMap getAll(const QString& interface) {
    const QDBusMessage reply = call("org.freedesktop.DBus.Properties", "GetAll", {interface});
    if (reply.arguments().isEmpty()) return {};
    // A map of variants arrives still marshalled, as a QDBusArgument, and qdbus_cast turns it into
    // a QVariantMap. The map inside the Metadata property needs the same step in metadata().
    return qdbus_cast<QVariantMap>(reply.arguments().first());
  }
  QVariantMap metadata() { return qdbus_cast<QVariantMap>(get("Metadata")); }
  // The value is wrapped in a QDBusVariant because Properties.Set takes two strings and a variant;
  // a bare double would give the call another signature.
  void setVolume(double volume) {
    call("org.freedesktop.DBus.Properties", "Set",
         {kMprisPlayerInterface, "Volume", QVariant::fromValue(QDBusVariant(volume))});
  }
  // Plays the given number of stereo frames, two floats each, and throws the sound away. Song time
  // moves by what is pulled and not by the clock: 44100 frames are one second, so tests can expect
  // exact positions.
  void pull(int frames) {
    std::vector<float> block(2 * std::size_t(frames));
    output.pull(block.data(), frames);
  }
  QString statusText() const {
    return qobject_cast<QLabel*>(controls.control(kStatusLabel))->text();
  }
  int sliderVolume() const {
    return qobject_cast<QSlider*>(controls.control(kVolumeSlider))->value();
  }
};

TEST_F(MprisTest, DescribesThePlayerWithTheBusTypes) {
  const QVariantMap root = getAll(kMprisRootInterface);
  EXPECT_EQ(root["Identity"], QVariant("kqxplayer"));
  EXPECT_EQ(root["DesktopEntry"], QVariant("kqxplayer"));
  EXPECT_EQ(root["SupportedUriSchemes"], QVariant(QStringList{"file"}));
  EXPECT_EQ(root["SupportedMimeTypes"], QVariant(QStringList{"audio/x-kqx"}));
  for (const auto& [name, value] :
       {std::pair{"CanQuit", true}, std::pair{"CanRaise", true}, std::pair{"HasTrackList", false}})
    EXPECT_EQ(root[name], QVariant(value)) << name;

  const QVariantMap playerProperties = getAll(kMprisPlayerInterface);
  for (const auto& [name, value] :
       {std::pair{"CanPlay", true}, std::pair{"CanPause", true}, std::pair{"CanSeek", true},
        std::pair{"CanControl", true}, std::pair{"CanGoNext", false},
        std::pair{"CanGoPrevious", false}})
    EXPECT_EQ(playerProperties[name], QVariant(value)) << name;
  for (const char* rate : {"Rate", "MinimumRate", "MaximumRate"})
    EXPECT_EQ(playerProperties[rate], QVariant(1.0)) << rate;
  EXPECT_EQ(playerProperties["PlaybackStatus"], QVariant("Stopped"));
  EXPECT_EQ(playerProperties["Volume"], QVariant(1.0));  // the slider starts at 100
  EXPECT_EQ(playerProperties["Position"], QVariant(qlonglong(0)));

  // Nothing open yet: the track is the "no track" path.
  const QVariantMap nothing = metadata();
  // The type is checked as well as the text: the track id has to travel as an object path, and a
  // plain string with the same characters would not do.
  ASSERT_EQ(nothing["mpris:trackid"].userType(), qMetaTypeId<QDBusObjectPath>());
  EXPECT_EQ(nothing["mpris:trackid"].value<QDBusObjectPath>().path(), kMprisNoTrack);

  int raises = 0;
  mpris.onRaise = [&raises] { ++raises; };
  call(kMprisRootInterface, "Raise");
  // No waiting is needed here: call() returns after the reply, and the service has run the
  // callback by then.
  EXPECT_EQ(raises, 1);
}

// Walks through one long chain of commands in which each row starts from the state the row before
// left behind, so rows cannot be reordered or removed alone. After each command the pause flag,
// the panel's label and the bus property are compared, which shows that all three agree on what
// happened.
TEST_F(MprisTest, PlayPauseAndStopActAsTheirButtons) {
  control("OpenUri", {songUri});
  pull(44100);
  const QString name = kSongName;
  struct Step {
    const char* method;
    bool paused;
    QString status, playback;
  };
  const Step steps[] = {
      {"PlayPause", true, "pause: " + name, "Paused"},
      {"PlayPause", false, "now playing: " + name, "Playing"},
      {"Pause", true, "pause: " + name, "Paused"},
      {"Pause", true, "pause: " + name, "Paused"},  // not a toggle
      {"Play", false, "now playing: " + name, "Playing"},
      {"Play", false, "now playing: " + name, "Playing"},  // nor this one
      {"Stop", false, "playback stopped", "Stopped"},
      {"Pause", false, "playback stopped", "Stopped"},          // nothing open to pause
      {"PlayPause", false, "now playing: " + name, "Playing"},  // the file again, from the start
      {"Stop", false, "playback stopped", "Stopped"},
      {"Play", false, "now playing: " + name, "Playing"},
      {"Pause", true, "pause: " + name, "Paused"},
      {"Stop", true, "playback stopped", "Stopped"},  // Stop leaves the pause flag as it is
      {"Play", false, "now playing: " + name, "Playing"},
  };
  for (const Step& step : steps) {
    // Read before the command, because the audio pulled afterwards for the fade may move the
    // player on. The pause position has to be the moment of the request, not the end of the fade.
    const std::int32_t before = player.positionMs();
    const bool wasPaused = logic.isPaused();
    control(step.method);
    pull(4410);  // the pause's fade
    EXPECT_EQ(logic.isPaused(), step.paused) << step.method;
    EXPECT_EQ(statusText(), step.status) << step.method;
    EXPECT_EQ(get("PlaybackStatus"), QVariant(step.playback)) << step.method;
    // Checked just where the flag goes from clear to set. A second Pause in a row, or a Stop while
    // paused, also ends with the flag set but starts no new pause.
    if (step.paused && !wasPaused) {
      EXPECT_EQ(logic.pausePositionMs(), before) << step.method;
    }
    if (step.playback == "Stopped") {
      EXPECT_EQ(get("Position"), QVariant(qlonglong(0))) << step.method;
    }
  }
  // Paused, and the pause cleared by a click elsewhere on the panel: Play still plays on.
  control("Pause");
  pull(4410);
  logic.handle({WindowEventKind::LeftRelease});
  ASSERT_FALSE(logic.isPaused());
  // The flag is clear here while the bus still says Paused, so the status cannot rest on the flag
  // alone, and neither can the decision of Play to go on.
  EXPECT_EQ(get("PlaybackStatus"), QVariant("Paused"));
  control("Play");
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(statusText(), "now playing: " + name);
}

// Tries a missing file and one with the right ending but no song in it. Each time a good song is
// opened and paused first, so that there is a title, a length, a position and a pause that the
// failure has to clear.
TEST_F(MprisTest, AFileThatCannotBeOpenedIsStoppedWithoutMetadata) {
  ChangeLog log;
  ASSERT_TRUE(client.connect(kMprisService, kMprisPath, "org.freedesktop.DBus.Properties",
                             "PropertiesChanged", &log,
                             SLOT(changed(QString, QVariantMap, QStringList))));
  const QString folder = QFileInfo(QString::fromStdString(song)).path();
  const QString text = folder + "/not a module.kqx";
  { std::ofstream(text.toStdString()) << "Just words.\n"; }
  for (const QString& bad : {folder + "/missing.kqx", text}) {
    control("OpenUri", {songUri});
    pull(44100);
    control("Pause");  // a pause does not outlive the failure
    ASSERT_EQ(get("PlaybackStatus"), QVariant("Paused"));
    // Drops what opening and pausing the good song announced, and in the second round also the
    // Stopped of the first, which would otherwise satisfy the wait below.
    log.changes.clear();
    control("OpenUri", {QUrl::fromLocalFile(bad).toString()});
    const QString name = QFileInfo(bad).fileName();
    // Only the start of the label is compared, since the reason after the colon depends on how the
    // file failed.
    EXPECT_TRUE(statusText().startsWith("cannot open " + name + ": "))
        << statusText().toStdString();
    EXPECT_EQ(qobject_cast<QLabel*>(controls.control(kTotalTimeLabel))->text(), "( 00:00 )");
    EXPECT_EQ(get("PlaybackStatus"), QVariant("Stopped"));
    EXPECT_EQ(get("Position"), QVariant(qlonglong(0)));
    const QVariantMap track = metadata();
    EXPECT_EQ(track["mpris:trackid"].value<QDBusObjectPath>().path(), kMprisNoTrack);
    EXPECT_FALSE(track.contains("xesam:title"));
    EXPECT_FALSE(track.contains("mpris:length"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.saw("PlaybackStatus", "Stopped"); }));
    // Not waited for: the new metadata must have arrived by the time Stopped did, in the same
    // signal or an earlier one.
    EXPECT_TRUE(log.saw("Metadata"));
  }
}

// Polled as an applet would while the song runs out: the position stays inside the song, and the
// end is announced as a stop.
TEST_F(MprisTest, PositionStaysInsideTheSongAndTheEndIsAStop) {
  ChangeLog log;
  ASSERT_TRUE(client.connect(kMprisService, kMprisPath, "org.freedesktop.DBus.Properties",
                             "PropertiesChanged", &log,
                             SLOT(changed(QString, QVariantMap, QStringList))));
  control("OpenUri", {songUri});
  const qlonglong lengthUs = qlonglong(player.lengthMs()) * 1000;
  // Makes sure that the seven seconds pulled next end inside the song, so the loop starts before
  // the end.
  ASSERT_GT(lengthUs, 7'000'000);
  pull(44100 * 7);
  bool sawTheEnd = false;
  // Thirty steps of 4410 frames add three seconds to the seven already played, ten in all, which
  // carries an eight-second song past its end in steps of a tenth of a second. No audio is pulled
  // between the two requests of a step, so position and status describe the same moment.
  for (int step = 0; step < 30; ++step) {
    pull(4410);
    const qlonglong at = get("Position").toLongLong();
    const QString status = get("PlaybackStatus").toString();
    EXPECT_LE(at, lengthUs) << step;
    if (status == "Stopped") {
      EXPECT_EQ(at, 0) << step;
      sawTheEnd = true;
    }
  }
  // Without this the loop would also pass if the status stayed Playing throughout.
  EXPECT_TRUE(sawTheEnd);
  EXPECT_GT(player.positionMs(), player.lengthMs());  // the tail still renders
  EXPECT_TRUE(QTest::qWaitFor([&] { return log.saw("PlaybackStatus", "Stopped"); }));

  control("Play");  // the song again
  EXPECT_TRUE(player.isPlaying());
  // Less than a second shows that Play began again from the start; going on from the tail would
  // give a position beyond the song's length.
  EXPECT_LT(player.positionMs(), 1000);
  EXPECT_EQ(get("PlaybackStatus"), QVariant("Playing"));
}

TEST_F(MprisTest, NextAndPreviousMoveThroughTheFiles) {
  ChangeLog log;
  ASSERT_TRUE(client.connect(kMprisService, kMprisPath, "org.freedesktop.DBus.Properties",
                             "PropertiesChanged", &log,
                             SLOT(changed(QString, QVariantMap, QStringList))));
  // A copy under another name is enough, because the steps tell the files apart by path and title.
  const std::string other = QFileInfo(QString::fromStdString(song)).path().toStdString() + "/b.kqx";
  std::filesystem::copy_file(song, other, std::filesystem::copy_options::overwrite_existing);
  control("Next");  // nothing to move through: nothing happens
  EXPECT_FALSE(player.isOpen());

  logic.openPaths({song, other});
  // Opened from the panel, not over the bus: the poll announces it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return log.saw("CanGoNext", true); }));
  struct Step {
    const char* method;
    const std::string& path;
    bool canGoNext, canGoPrevious;
  };
  // The first row has no method and checks the state left by openPaths(). With two files, Next
  // moves to the second and then stays there, and Previous moves back and then stays on the first;
  // the repeated rows show that neither wraps around and that playback goes on.
  const Step steps[] = {
      {nullptr, song, true, false},    {"Next", other, false, true},
      {"Next", other, false, true},  // at the end already
      {"Previous", song, true, false}, {"Previous", song, true, false},
  };
  for (const Step& step : steps) {
    if (step.method != nullptr) control(step.method);
    const char* name = step.method != nullptr ? step.method : "start";
    EXPECT_EQ(logic.currentPath(), step.path) << name;
    EXPECT_TRUE(player.isPlaying()) << name;
    EXPECT_EQ(get("CanGoNext"), QVariant(step.canGoNext)) << name;
    EXPECT_EQ(get("CanGoPrevious"), QVariant(step.canGoPrevious)) << name;
    EXPECT_EQ(metadata()["xesam:title"],
              QVariant(QFileInfo(QString::fromStdString(step.path)).fileName()))
        << name;
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return log.saw("CanGoPrevious", true); }));
  // The log is not cleared during the test, so this finds the change made by the first Next, even
  // though CanGoNext has become true again since.
  EXPECT_TRUE(log.saw("CanGoNext", false));
}

TEST_F(MprisTest, OpenUriPositionAndMetadataFollowThePlayer) {
  // An address that is not a local file is ignored, yet the caller still gets a normal reply,
  // which call() checks.
  control("OpenUri", {"http://example.invalid/remote.kqx"});
  EXPECT_TRUE(logic.currentPath().empty());
  EXPECT_FALSE(player.isOpen());

  control("OpenUri", {songUri});
  EXPECT_EQ(logic.currentPath(), song);
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(statusText(), QString("now playing: ") + kSongName);
  pull(44100 + 22050);
  ASSERT_GT(player.positionMs(), 0);
  // The player counts in milliseconds and the bus in microseconds: the second and a half pulled
  // above, 1500 ms, has to read as 1500000.
  EXPECT_EQ(get("Position"), QVariant(qlonglong(player.positionMs()) * 1000));

  const QVariantMap track = metadata();
  ASSERT_GT(player.lengthMs(), 0);
  EXPECT_EQ(track["mpris:length"], QVariant(qlonglong(player.lengthMs()) * 1000));
  EXPECT_EQ(track["xesam:title"], QVariant(kSongName));
  ASSERT_EQ(track["mpris:trackid"].userType(), qMetaTypeId<QDBusObjectPath>());
  EXPECT_NE(track["mpris:trackid"].value<QDBusObjectPath>().path(), kMprisNoTrack);
}

// Where a seek lands depends on the song's events; a second player told to play from the
// expected time shows where that is.
TEST_F(MprisTest, SeekAndSetPositionClampToTheSong) {
  // The reference has an output of its own, so asking it for a landing point does not disturb the
  // player under test.
  OfflineOutput referenceOutput;
  Player reference(referenceOutput);
  ASSERT_TRUE(reference.loadFile(song));
  const auto landingOf = [&](std::int32_t ms) {
    reference.playFrom(ms);
    return reference.positionMs();
  };

  control("OpenUri", {songUri});
  pull(44100);
  ASSERT_EQ(player.positionMs(), 1000);
  const std::int32_t length = player.lengthMs();
  const QDBusObjectPath track = metadata()["mpris:trackid"].value<QDBusObjectPath>();

  // Seek is relative: from 1000 ms, 2500000 microseconds lead to 3500 ms. The next one goes back a
  // whole hour and has to stop at the start.
  control("Seek", {qlonglong(2'500'000)});
  EXPECT_EQ(player.positionMs(), landingOf(3500));
  EXPECT_TRUE(player.isPlaying());
  control("Seek", {qlonglong(-3'600'000'000)});
  EXPECT_EQ(player.positionMs(), landingOf(0));
  control("SetPosition", {QVariant::fromValue(track), qlonglong(4'200'000)});
  EXPECT_EQ(player.positionMs(), landingOf(4200));
  // 35 days: more milliseconds than the player's 32 bits hold.
  control("SetPosition", {QVariant::fromValue(track), qlonglong(3'000'000'000'000)});
  // The request is 3000000000 ms, above the 32-bit limit of 2147483647. Cut down to 32 bits before
  // the clamp it would wrap to -1294967296 and land at the start instead of the end.
  EXPECT_EQ(player.positionMs(), landingOf(length));
  // Meant for another track: ignored.
  control("SetPosition", {QVariant::fromValue(track), qlonglong(2'000'000)});
  // Taken after a move to two seconds, so that obeying the foreign request for position 0 would
  // show.
  const std::int32_t kept = player.positionMs();
  control("SetPosition",
          {QVariant::fromValue(QDBusObjectPath("/org/kqxplayer/track/other")), qlonglong(0)});
  EXPECT_EQ(player.positionMs(), kept);
}

TEST_F(MprisTest, VolumeMovesTheSliderAndTheOutput) {
  control("OpenUri", {songUri});
  struct Case {
    double set;
    int slider;
  };
  // The slider holds whole percents, and the volume read back comes from it: 0.333 becomes 33 and
  // reads as 0.33. 0.996 is 99.6 percent and has to give 100, so the value is rounded, not cut
  // off. 1.7 and -0.5 stop at the ends of the range.
  for (const Case& c :
       {Case{0.25, 25}, Case{0.333, 33}, Case{1.7, 100}, Case{-0.5, 0}, Case{0.996, 100}}) {
    setVolume(c.set);
    EXPECT_EQ(sliderVolume(), c.slider) << c.set;
    EXPECT_FLOAT_EQ(output.volume(), float(c.slider) / 100.0f) << c.set;
    EXPECT_EQ(get("Volume"), QVariant(c.slider / 100.0)) << c.set;
  }
}

TEST_F(MprisTest, ChangesAreAnnounced) {
  ChangeLog log;
  ASSERT_TRUE(client.connect(kMprisService, kMprisPath, "org.freedesktop.DBus.Properties",
                             "PropertiesChanged", &log,
                             SLOT(changed(QString, QVariantMap, QStringList))));
  control("OpenUri", {songUri});
  EXPECT_TRUE(QTest::qWaitFor([&] { return log.saw("Metadata"); }));
  // Checked without another wait, so the status must come no later than the metadata.
  EXPECT_TRUE(log.saw("PlaybackStatus", "Playing"));
  setVolume(0.5);
  EXPECT_TRUE(QTest::qWaitFor([&] { return log.saw("Volume", 0.5); }));
  // A click on the panel, not a bus request: announced all the same.
  qobject_cast<QPushButton*>(controls.control(kPauseButton))->click();
  ASSERT_TRUE(logic.isPaused());
  EXPECT_TRUE(QTest::qWaitFor([&] { return log.saw("PlaybackStatus", "Paused"); }));
}

TEST_F(MprisTest, ASecondPlayerOnTheBusStaysQuietlyOff) {
  QDBusConnection other =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, "mpris-test-second");
  Mpris second(logic, player, controls);
  // Both ways of failing, a name already owned and a connection that is not open, are reported as
  // false, and the object can stay around unused.
  EXPECT_FALSE(second.registerOn(other));  // the name is taken
  Mpris unconnected(logic, player, controls);
  EXPECT_FALSE(unconnected.registerOn(QDBusConnection(QString())));
  EXPECT_EQ(get("Identity", kMprisRootInterface), QVariant("kqxplayer"));  // the first still serves
  QDBusConnection::disconnectFromBus("mpris-test-second");
}

}  // namespace
}  // namespace kqx

#include "mpris_test.moc"
