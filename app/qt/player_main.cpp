// kqxplayer: the skinned player window. Arguments are modules to play in turn, the first at once
// as if chosen in the open dialog; when the user's player already runs, they are handed to it
// instead (without any, it is brought to the front) and this start ends. The volume and the
// open dialog's folder are remembered between runs.
// `--screenshot FILE [--screenshot-after MS]` saves what the two windows show, over a plain
// desktop, after MS ms (default 4000) and quits; such a run stands alone and remembers nothing.
#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/controls.h"
#include "app/qt/control_window.h"
#include "app/qt/embedded_images.h"
#include "app/qt/image_decode.h"
#include "app/qt/mpris.h"
#include "app/qt/settings.h"
#include "app/qt/single_instance.h"
#include "app/qt/skin_window.h"
#include "app/window_logic.h"
#include "audio/audio_output.h"
#include "audio/null_device.h"
#include "audio/portaudio_device.h"
#include "player/player.h"

namespace kqx::assets {
extern const unsigned char kqxplayer_png[];
extern const std::size_t kqxplayer_png_size;
}  // namespace kqx::assets

namespace {

using namespace kqx;

struct Options {
  QStringList files;
  QString screenshot;
  int screenshotAfterMs = 4000;
};

Options parseOptions(const QStringList& args) {
  Options options;
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--screenshot" && i + 1 < args.size()) {
      options.screenshot = args[++i];
    } else if (args[i] == "--screenshot-after" && i + 1 < args.size()) {
      options.screenshotAfterMs = args[++i].toInt();
    } else {
      options.files << args[i];
    }
  }
  return options;
}

std::vector<std::string> toPaths(const QStringList& files) {
  std::vector<std::string> paths;
  for (const QString& file : files) paths.push_back(file.toStdString());
  return paths;
}

void centre(SkinWindow& skin, ControlWindow& controls) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const QPoint corner(area.center().x() - kSkinWidth / 2, area.center().y() - kSkinHeight / 2);
    skin.move(corner);
    controls.move(corner);
  }
}

void bringToFront(SkinWindow& skin, ControlWindow& controls) {
  skin.setWindowState(skin.windowState() & ~Qt::WindowMinimized);
  skin.show();
  skin.raise();
  controls.show();
  controls.raise();
  controls.activateWindow();
}

void saveScreenshot(const SkinWindow& skin, ControlWindow& controls, const QString& file) {
  const int border = 24;
  QImage shot(kSkinWidth + 2 * border, kSkinHeight + 2 * border,
              QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&shot);
  QLinearGradient desktop(0, 0, 0, shot.height());
  desktop.setColorAt(0, QColor(58, 96, 140));
  desktop.setColorAt(1, QColor(24, 40, 66));
  painter.fillRect(shot.rect(), desktop);
  painter.drawImage(border, border, skin.skin());
  painter.drawPixmap(border, border, controls.grab());
  painter.end();
  shot.save(file);
}

}  // namespace

int main(int argc, char** argv) {
  // The panel's small repaints cost less sent through the X socket than through shared-memory
  // images (measured under Xvfb); a setting of the user's own is kept.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  QApplication app(argc, argv);
  QApplication::setApplicationName("kqxplayer");
  QApplication::setOrganizationName("kqxplay");  // the settings: ~/.config/kqxplay/kqxplayer.conf
  QGuiApplication::setDesktopFileName("kqxplayer");
  const Options options = parseOptions(QApplication::arguments());

  SingleInstance instance;
  if (options.screenshot.isEmpty() &&
      instance.claim(options.files) == SingleInstance::Claim::HandedOver)
    return 0;

  QApplication::setWindowIcon(
      QIcon(QPixmap::fromImage(decodePng(assets::kqxplayer_png, assets::kqxplayer_png_size))));
  // Without a sound card the player keeps real time on the null device.
  AudioOutput output(&makePortAudioDevice, &makeNullDevice);
  Player player(output);

  SkinWindow skin;
  skin.setSkin(applyAlphaSkin(decodePng(assets::skin_png, assets::skin_png_size)));
  const PanelImages images{decodePng(assets::close_png, assets::close_png_size),
                           decodeJpeg(assets::playing_jpg, assets::playing_jpg_size),
                           decodeJpeg(assets::open_jpg, assets::open_jpg_size),
                           decodeJpeg(assets::pause_jpg, assets::pause_jpg_size),
                           decodeJpeg(assets::stop_jpg, assets::stop_jpg_size)};
  ControlWindow controls(&skin, images);
  WindowLogic logic(player, controls);
  controls.onEvent = [&logic](const WindowEvent& event) { return logic.handle(event); };
  controls.onDrop = [&logic](const QStringList& files) { logic.openPaths(toPaths(files)); };

  std::optional<QSettings> settings;
  if (options.screenshot.isEmpty()) settings.emplace();
  const Remembered remembered = settings ? readRemembered(*settings) : Remembered{};

  centre(skin, controls);
  skin.show();
  controls.show();
  logic.start(remembered);
  controls.startTimer();

  // Written when they change, so that a run ended by a signal keeps them too.
  Remembered saved = remembered;
  const auto save = [&] {
    if (!settings || logic.remembered() == saved) return;
    saved = logic.remembered();
    writeRemembered(*settings, saved);
  };
  QTimer saveTimer;
  QObject::connect(&saveTimer, &QTimer::timeout, save);
  saveTimer.start(1000);

  const auto toFront = [&skin, &controls] { bringToFront(skin, controls); };
  QObject::connect(&instance, &SingleInstance::openRequested, &controls,
                   [&logic](const QStringList& files) { logic.openPaths(toPaths(files)); });
  QObject::connect(&instance, &SingleInstance::raiseRequested, &controls, toFront);
  Mpris mpris(logic, player, controls);
  mpris.onRaise = toFront;
  mpris.registerOn(QDBusConnection::sessionBus());  // without a session bus: no media controls

  if (!options.files.isEmpty()) logic.openPaths(toPaths(options.files));
  if (!options.screenshot.isEmpty()) {
    QTimer::singleShot(options.screenshotAfterMs, [&] {
      saveScreenshot(skin, controls, options.screenshot);
      QApplication::quit();
    });
  }

  QApplication::exec();
  save();
  player.close();  // brings the sound output down cleanly
  return 0;
}
