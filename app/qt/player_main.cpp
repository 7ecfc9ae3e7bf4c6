// kqxplayer: the skinned player window. An optional argument is a module to open and play at
// once, as if chosen in the open dialog. `--screenshot FILE [--screenshot-after MS]` saves what
// the two windows show, over a plain desktop, after MS ms (default 4000) and quits.
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "app/controls.h"
#include "app/qt/control_window.h"
#include "app/qt/embedded_images.h"
#include "app/qt/image_decode.h"
#include "app/qt/skin_window.h"
#include "app/window_logic.h"
#include "audio/audio_output.h"
#include "audio/null_device.h"
#include "audio/portaudio_device.h"
#include "player/player.h"

int main(int argc, char** argv) {
  using namespace kqx;
  QApplication app(argc, argv);
  QApplication::setApplicationName("kqxplayer");
  QGuiApplication::setDesktopFileName("kqxplayer");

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
  controls.onDrop = [&logic](const QString& path) { logic.openPath(path.toStdString()); };

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const QPoint corner(area.center().x() - kSkinWidth / 2, area.center().y() - kSkinHeight / 2);
    skin.move(corner);
    controls.move(corner);
  }
  skin.show();
  controls.show();
  logic.start();
  controls.startTimer();
  QString screenshot, file;
  int screenshotAfterMs = 4000;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--screenshot" && i + 1 < args.size()) {
      screenshot = args[++i];
    } else if (args[i] == "--screenshot-after" && i + 1 < args.size()) {
      screenshotAfterMs = args[++i].toInt();
    } else {
      file = args[i];
    }
  }
  if (!file.isEmpty()) logic.openPath(file.toStdString());
  if (!screenshot.isEmpty()) {
    QTimer::singleShot(screenshotAfterMs, [&] {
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
      shot.save(screenshot);
      QApplication::quit();
    });
  }

  QApplication::exec();
  player.close();  // brings the sound output down cleanly
  return 0;
}
