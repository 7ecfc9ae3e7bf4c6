// kqxplayer: the skinned player window. An optional first argument is a module to open and play
// at once, as if chosen in the open dialog.
#include <QApplication>
#include <QScreen>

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
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) logic.openPath(args.at(1).toStdString());

  QApplication::exec();
  player.close();  // brings the sound output down cleanly
  return 0;
}
