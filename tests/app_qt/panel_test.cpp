// The Qt panel on the offscreen platform: the windows and controls as laid out, a click and a
// timer tick reaching the window logic, and the skin's premultiplication.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <cstdlib>

#include "app/controls.h"
#include "app/qt/control_window.h"
#include "app/qt/embedded_images.h"
#include "app/qt/image_decode.h"
#include "app/qt/skin_window.h"
#include "app/window_logic.h"
#include "audio/offline_output.h"
#include "player/player.h"

namespace kqx {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "panel_test";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Never destroyed: Qt's own statics (the test input devices) outlive any static we make.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

PanelImages panelImages() {
  return {decodePng(assets::close_png, assets::close_png_size),
          decodeJpeg(assets::playing_jpg, assets::playing_jpg_size),
          decodeJpeg(assets::open_jpg, assets::open_jpg_size),
          decodeJpeg(assets::pause_jpg, assets::pause_jpg_size),
          decodeJpeg(assets::stop_jpg, assets::stop_jpg_size)};
}

TEST(Panel, ImagesDecodeToTheirKindsAndSizes) {
  application();
  const QImage skin = decodePng(assets::skin_png, assets::skin_png_size);
  EXPECT_EQ(skin.size(), QSize(849, 290));
  EXPECT_TRUE(skin.hasAlphaChannel());
  EXPECT_EQ(qAlpha(skin.pixel(0, 0)), 0);        // the soft margin fades out
  EXPECT_EQ(qAlpha(skin.pixel(424, 150)), 255);  // the body is opaque
  const PanelImages images = panelImages();
  EXPECT_EQ(images.close.size(), QSize(47, 18));
  EXPECT_EQ(images.playing.size(), QSize(9, 13));
  EXPECT_EQ(images.open.size(), QSize(57, 57));
  EXPECT_EQ(images.pause.size(), QSize(55, 57));
  EXPECT_EQ(images.stop.size(), QSize(57, 57));
  const unsigned char notAnImage[] = {1, 2, 3, 4};
  EXPECT_TRUE(decodePng(notAnImage, sizeof notAnImage).isNull());
  EXPECT_TRUE(decodeJpeg(notAnImage, sizeof notAnImage).isNull());
}

TEST(Panel, SkinIsPremultipliedBelowFullAlpha) {
  application();
  QImage image(4, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(200, 100, 50, 128));
  image.setPixel(1, 0, qRgba(200, 100, 50, 255));  // opaque: untouched
  image.setPixel(2, 0, qRgba(255, 255, 255, 0));
  image.setPixel(3, 0, qRgba(255, 51, 1, 1));
  const QImage done = applyAlphaSkin(image);
  ASSERT_EQ(done.format(), QImage::Format_ARGB32_Premultiplied);
  const auto* px = reinterpret_cast<const QRgb*>(done.constScanLine(0));
  EXPECT_EQ(px[0], qRgba(100, 50, 25, 128));  // 200 x 128/255 = 100.39, 50.2, 25.1
  EXPECT_EQ(px[1], qRgba(200, 100, 50, 255));
  EXPECT_EQ(px[2], qRgba(0, 0, 0, 0));
  EXPECT_EQ(px[3], qRgba(1, 0, 0, 1));  // 255/255 = 1, 0.2 and 0.004 round to 0
  EXPECT_TRUE(applyAlphaSkin(QImage()).isNull());
  EXPECT_TRUE(applyAlphaSkin(QImage(2, 2, QImage::Format_Grayscale8)).isNull());
}

class PanelWindows : public ::testing::Test {
 protected:
  QApplication& app = application();  // before any widget
  OfflineOutput output;
  Player player{output};
  SkinWindow skin;
  ControlWindow controls{&skin, panelImages()};
  WindowLogic logic{player, controls};
};

TEST_F(PanelWindows, ControlsHaveTheirNumbersPlacesAndSizes) {
  EXPECT_EQ(skin.windowTitle(), "Alpha Window");
  EXPECT_EQ(skin.size(), QSize(849, 290));
  EXPECT_EQ(controls.size(), QSize(849, 290));
  EXPECT_TRUE(controls.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(skin.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(controls.parentWidget(), &skin);  // owned by the skin window
  for (const ControlSpec& layout : kControls) {
    QWidget* w = controls.control(layout.number);
    ASSERT_NE(w, nullptr) << layout.name;
    EXPECT_EQ(w->geometry(), QRect(layout.x, layout.y, layout.width, layout.height)) << layout.name;
    EXPECT_EQ(w->objectName(), layout.name);
  }
  EXPECT_NE(qobject_cast<QPushButton*>(controls.control(kPauseButton)), nullptr);
  auto* volume = qobject_cast<QSlider*>(controls.control(kVolumeSlider));
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->orientation(), Qt::Vertical);
  EXPECT_EQ(volume->tickPosition(), QSlider::TicksBothSides);
  EXPECT_EQ(volume->tickInterval(), 5);
  auto* meter = qobject_cast<QProgressBar*>(controls.control(kChannelMeter0 + 15));
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(meter->orientation(), Qt::Vertical);
  EXPECT_EQ(meter->maximum(), 100);
}

TEST_F(PanelWindows, ClicksAndTicksReachTheLogic) {
  std::vector<WindowEvent> seen;
  controls.onEvent = [&](const WindowEvent& e) {
    seen.push_back(e);
    return logic.handle(e);
  };
  skin.show();
  controls.show();
  logic.start();
  auto* status = qobject_cast<QLabel*>(controls.control(kStatusLabel));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), "kqxplay");
  EXPECT_EQ(qobject_cast<QSlider*>(controls.control(kVolumeSlider))->value(), 100);

  QTest::mouseClick(controls.control(kPauseButton), Qt::LeftButton);
  EXPECT_EQ(status->text(), "nothing to play: open a file first");  // no file yet
  // The press was seen (over the button) and the release was the button's click.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, WindowEventKind::LeftPress);
  EXPECT_EQ(seen[1].kind, WindowEventKind::ControlActivated);
  EXPECT_EQ(seen[1].control, kPauseButton);

  // A release elsewhere reaches the logic as a release.
  QTest::mouseClick(&controls, Qt::LeftButton, {}, QPoint(20, 250));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].kind, WindowEventKind::LeftRelease);

  auto* meter = qobject_cast<QProgressBar*>(controls.control(kMasterMeterLeft));
  meter->setValue(50);
  controls.startTimer();
  QTRY_VERIFY_WITH_TIMEOUT(meter->value() == 0, 5000);  // a tick with nothing playing
}

}  // namespace
}  // namespace kqx
