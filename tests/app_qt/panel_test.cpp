// The Qt panel on the offscreen platform: the windows and controls as laid out, a click and a
// timer tick reaching the window logic, the skin's premultiplication, the sliders under the mouse,
// what a tick repaints, and the window's shape where the desktop does not blend.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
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

// Ten seconds of silent records every 125 ms (note offs), then one short note: while it plays the
// position moves and the meters stay at 0.
std::string quietSongPath() {
  static const std::string path = [] {
    Song song;
    song.globalParams = neutralGlobalParams();
    Patch p;
    p.oscillators[0] = {1, 0, 64, 64, 64, 100};
    song.patches[0] = p;
    auto& notes = song.channels[0].notes;
    for (std::uint32_t tick = 0; tick < 1920; tick += 24) notes.push_back({tick, 60, 0});
    notes.push_back({1920, 60, 100});  // 96 ticks to a 0.5 s beat: 10 s
    notes.push_back({1940, 60, 0});
    const std::string file = ::testing::TempDir() + "kqx_panel_quiet.kqx";
    const std::vector<std::uint8_t> bytes = writeModule(song);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return file;
  }();
  return path;
}

// Counts the paint events of every control.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(const ControlWindow& controls) {
    for (const ControlSpec& layout : kControls)
      controls.control(layout.number)->installEventFilter(this);
  }
  int of(const QWidget* control) const {
    auto it = paints_.find(control);
    return it == paints_.end() ? 0 : it->second;
  }
  // "Name:count" for every control that painted.
  std::string painted() const {
    std::string names;
    for (const auto& [control, count] : paints_)
      names += control->objectName().toStdString() + ":" + std::to_string(count) + " ";
    return names;
  }
  void clear() { paints_.clear(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_[static_cast<QWidget*>(watched)];
    return false;
  }

 private:
  std::map<const QWidget*, int> paints_;
};

class PanelWindows : public ::testing::Test {
 protected:
  explicit PanelWindows(bool desktopBlends = true)
      : controls{&skin, panelImages(), desktopBlends} {}

  void show() {
    controls.onEvent = [this](const WindowEvent& e) { return logic.handle(e); };
    skin.show();
    controls.show();
    logic.start();
  }
  QSlider* slider(int number) const { return qobject_cast<QSlider*>(controls.control(number)); }

  QApplication& app = application();  // before any widget
  OfflineOutput output;
  Player player{output};
  SkinWindow skin;
  ControlWindow controls;
  WindowLogic logic{player, controls};
};

class PanelWithoutCompositor : public PanelWindows {
 protected:
  PanelWithoutCompositor() : PanelWindows(false) {}
};

// What a control paints, over nothing.
QImage painted(QWidget* control) {
  QImage image(control->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  control->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Where a slider's knob is along its length, found in what it paints: the middle of the painted
// run on a line beside the groove, which only the knob reaches. -1 when there is no single run.
int knobCentre(QSlider* slider) {
  const QImage image = painted(slider);
  const bool vertical = slider->orientation() == Qt::Vertical;
  const int across = (vertical ? image.width() : image.height()) / 2 - 6;
  const int length = vertical ? image.height() : image.width();
  int first = -1, last = -1, runs = 0;
  for (int along = 0; along < length; ++along) {
    const bool painted =
        qAlpha(vertical ? image.pixel(across, along) : image.pixel(along, across)) > 127;
    if (painted && (last != along - 1 || first < 0)) {
      ++runs;
      first = along;
    }
    if (painted) last = along;
  }
  return runs == 1 ? (first + last) / 2 : -1;
}

QPoint alongSlider(QSlider* slider, int along) {
  return slider->orientation() == Qt::Vertical ? QPoint(slider->width() / 2, along)
                                               : QPoint(along, slider->height() / 2);
}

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

TEST_F(PanelWindows, AGrooveClickPutsTheKnobThereAndTheDragFollows) {
  show();
  ASSERT_TRUE(player.loadFile(quietSongPath()));
  player.playFrom(0);
  controls.setMaximum(kPositionSlider, 10);
  for (int number : {kPositionSlider, kVolumeSlider}) {
    SCOPED_TRACE(number);
    QSlider* s = slider(number);
    const bool vertical = s->orientation() == Qt::Vertical;
    const int length = vertical ? s->height() : s->width();
    // One value step in pixels, and the knob's centre may be half a step from the pointer.
    const int tolerance = length / (s->maximum() - s->minimum()) / 2 + 2;
    const int start = knobCentre(s);
    ASSERT_GE(start, 0);
    const int click = start < length / 2 ? length * 3 / 4 : length / 4;
    const int drag = length / 2 + (click - length / 2) / 3;

    QTest::mousePress(s, Qt::LeftButton, {}, alongSlider(s, click));
    EXPECT_NEAR(knobCentre(s), click, tolerance);
    EXPECT_TRUE(logic.seekPending() == (number == kPositionSlider));
    QTest::mouseMove(s, alongSlider(s, drag));
    EXPECT_NEAR(knobCentre(s), drag, tolerance);
    QTest::mouseRelease(s, Qt::LeftButton, {}, alongSlider(s, drag));
    EXPECT_NEAR(knobCentre(s), drag, tolerance);
    // The seek waits for the release; the volume follows every movement.
    if (number == kPositionSlider) {
      EXPECT_FALSE(logic.seekPending());
      EXPECT_NEAR(player.positionMs(), s->value() * 1000, 125);  // the last record before it
    } else {
      EXPECT_FLOAT_EQ(output.volume(), float(s->value()) / 100.0f);
    }
  }
}

TEST_F(PanelWindows, ATickRepaintsOnlyTheControlsThatChanged) {
  show();
  ASSERT_TRUE(player.loadFile(quietSongPath()));
  player.playFrom(0);  // playing, and standing still until the output is pulled
  logic.handle({WindowEventKind::TimerTick});
  PaintCounter paints(controls);
  // A repaint paints everything that was waiting for it: once the status has been painted,
  // nothing from before is left.
  QWidget* status = controls.control(kStatusLabel);
  const auto repaintedAfter = [&](const std::string& text) {
    controls.setText(kStatusLabel, text);
    return QTest::qWaitFor([&] { return paints.of(status) > 0; }, 5000);
  };
  ASSERT_TRUE(repaintedAfter("settled"));
  paints.clear();

  for (int i = 0; i < 50; ++i) {
    logic.handle({WindowEventKind::TimerTick});
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(repaintedAfter("fifty ticks"));
  EXPECT_EQ(paints.painted(), "StatusLabel:1 ");

  // 1.2 s later the elapsed time and the knob move; the total time and the silent meters stay.
  std::vector<float> block(2 * 4410);
  for (int i = 0; i < 12; ++i) output.pull(block.data(), 4410);
  paints.clear();
  logic.handle({WindowEventKind::TimerTick});
  ASSERT_TRUE(repaintedAfter("one second"));
  EXPECT_EQ(qobject_cast<QLabel*>(controls.control(kElapsedTimeLabel))->text(), "00:01");
  EXPECT_EQ(paints.of(controls.control(kElapsedTimeLabel)), 1);
  EXPECT_EQ(paints.of(controls.control(kPositionSlider)), 1);
  EXPECT_EQ(paints.of(controls.control(kTotalTimeLabel)), 0);
  EXPECT_EQ(paints.of(controls.control(kMasterMeterLeft)), 0);
  EXPECT_EQ(paints.of(controls.control(kChannelMeter0)), 0);
}

TEST_F(PanelWindows, RepaintsComeAtMostOncePerFrame) {
  show();
  PaintCounter paints(controls);
  QWidget* meter = controls.control(kMasterMeterLeft);
  const int frameMs = controls.frameIntervalMs();
  ASSERT_GE(frameMs, 1);
  // A meter that changes far more often than the screen refreshes, until it has been painted a
  // few times (a busy machine only makes the frames longer).
  QElapsedTimer clock;
  clock.start();
  int changes = 0;
  while (paints.of(meter) < 4 && clock.elapsed() < 10000) {
    controls.setValue(kMasterMeterLeft, ++changes % 2 == 0 ? 20 : 80);
    QCoreApplication::processEvents();
  }
  const qint64 elapsed = clock.elapsed();
  EXPECT_GE(paints.of(meter), 4);
  EXPECT_LE(paints.of(meter), elapsed / frameMs + 2)
      << changes << " changes in " << elapsed << " ms";
}

TEST_F(PanelWindows, TheMarqueeMovesAndRepaintsOnTheDisplayTimer) {
  show();
  QWidget* bar = controls.control(kActivityBar);
  EXPECT_EQ(QRegion(QBitmap::fromImage(painted(bar).createAlphaMask())), QRegion());
  controls.startMarquee(kActivityBar, 20);
  const QImage first = painted(bar);
  const QRegion block(QBitmap::fromImage(first.createAlphaMask()));
  EXPECT_FALSE(block.isEmpty());
  EXPECT_LT(block.boundingRect().width(), bar->width());

  PaintCounter paints(controls);
  QElapsedTimer clock;
  clock.start();
  controls.startTimer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return paints.of(bar) >= 3; }, 5000));
  // Repainted on the ticks, never more often.
  EXPECT_LE(paints.of(bar), clock.elapsed() / controls.frameIntervalMs() + 2);
  EXPECT_NE(painted(bar), first);
}

TEST_F(PanelWithoutCompositor, TheShapeFollowsTheKnobs) {
  show();
  controls.setMaximum(kPositionSlider, 100);
  PaintCounter paints(controls);
  for (int number : {kPositionSlider, kVolumeSlider}) {
    SCOPED_TRACE(number);
    QSlider* s = slider(number);
    const bool vertical = s->orientation() == Qt::Vertical;
    // A point of the knob beside the groove, in the panel's coordinates.
    const auto knobPoint = [&](int along) {
      const int across = (vertical ? s->width() : s->height()) / 2 - 6;
      return s->pos() + (vertical ? QPoint(across, along) : QPoint(along, across));
    };
    // The shape over the slider is exactly what the slider paints.
    const auto shapeIsPainted = [&] {
      const QRegion drawn =
          QRegion(QBitmap::fromImage(painted(s).createAlphaMask())).translated(s->pos());
      return controls.mask().intersected(s->geometry()) == drawn;
    };
    const auto afterRepaint = [&](const std::function<void()>& change) {
      const int before = paints.of(s);
      change();
      return QTest::qWaitFor([&] { return paints.of(s) > before; }, 5000);
    };
    ASSERT_TRUE(afterRepaint([&] { controls.setValue(number, 10); }));
    const int low = knobCentre(s);
    ASSERT_GE(low, 0);
    EXPECT_TRUE(controls.mask().contains(knobPoint(low)));

    // Moved by the program: the knob is in the shape at once, and its old place is not.
    ASSERT_TRUE(afterRepaint([&] { controls.setValue(number, 90); }));
    const int high = knobCentre(s);
    EXPECT_TRUE(controls.mask().contains(knobPoint(high)));
    EXPECT_FALSE(controls.mask().contains(knobPoint(low)));
    EXPECT_TRUE(shapeIsPainted());

    // Dragged by the user.
    const int length = vertical ? s->height() : s->width();
    ASSERT_TRUE(afterRepaint(
        [&] { QTest::mousePress(s, Qt::LeftButton, {}, alongSlider(s, length / 2)); }));
    EXPECT_TRUE(shapeIsPainted());
    for (int along : {length / 3, length / 4}) {
      ASSERT_TRUE(afterRepaint([&] { QTest::mouseMove(s, alongSlider(s, along)); }));
      EXPECT_TRUE(controls.mask().contains(knobPoint(knobCentre(s))));
      EXPECT_TRUE(shapeIsPainted());
    }
    QTest::mouseRelease(s, Qt::LeftButton, {}, alongSlider(s, length / 4));
  }
}

}  // namespace
}  // namespace kqx
