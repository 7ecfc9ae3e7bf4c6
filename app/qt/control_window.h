// The upper panel window: the controls over the skin, with black as its see-through colour. It is
// the toolkit side of the window logic: it turns Qt's input into the logic's events (control
// activations, left-button presses and releases seen over any control, typed characters, the
// timer) and carries out the logic's requests on the controls.
//
// The display timer ticks 20 times a second (never faster than the screen refreshes): meters and
// times read as smoothly as at every frame, and a 1 ms tick alone kept a core 2-3 % busy. The
// logic asks for the whole display on every tick; the window repaints only the controls whose
// look changed, and at most once per refresh, so a dragged knob still moves every frame.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "app/qt/compositor.h"
#include "app/window_logic.h"
#include "app/window_view.h"

namespace kqx {

class SkinWindow;
class MarqueeBar;

struct PanelImages {
  QImage close, playing, open, pause, stop;
};

class ControlWindow : public QWidget, public WindowView {
 public:
  // `desktopBlends` false: the window is cut to the pixels its controls paint (no compositor).
  ControlWindow(SkinWindow* skin, const PanelImages& images,
                bool desktopBlends = desktopBlendsWindows());
  ~ControlWindow() override;

  // Where the events go; the program ends its loop when this returns false.
  std::function<bool(const WindowEvent&)> onEvent;
  // The .kqx files dropped on the window, in the drop's order.
  std::function<void(const QStringList&)> onDrop;

  QWidget* control(int number) const;
  // The repeating display timer.
  void startTimer();
  // One refresh of the window's screen: the shortest time between two repaints.
  int frameIntervalMs() const { return frameMs_; }
  // The display timer's period.
  int displayIntervalMs() const { return std::max(frameMs_, kDisplayPeriodMs); }

  // WindowView
  void setText(int control, const std::string& text) override;
  void setLabelColours(int control, Colour text, Background background,
                       Colour backgroundColour) override;
  void setShown(int control, bool shown) override;
  void setValue(int control, int value) override;
  void setMaximum(int control, int maximum) override;
  int value(int control) override;
  void startMarquee(int control, int stepMs) override;
  std::string chooseFile(const std::string& title, const std::string& defaultName,
                         const std::string& filterName, const std::string& pattern) override;
  MousePosition mousePosition() override;
  void beginMove() override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void createControls(const PanelImages& images);
  void emitEvent(const WindowEvent& event);
  void followControlWindow();
  bool isOurs(QObject* object) const;
  void markShapeStale(QWidget* control);
  QRegion shapeOf(QWidget* control);
  void updateShapeMask();
  void repaintNow();

  SkinWindow* skin_;
  std::map<int, QWidget*> controls_;
  MarqueeBar* marquee_ = nullptr;
  QTimer timer_;
  bool handling_ = false;  // an event is being handled (a modal dialog may be open)
  QPoint pressPosition_{-1, -1};
  QPointer<QWidget> pressTarget_;

  // Repaints: at most one per frame.
  static constexpr int kDisplayPeriodMs = 50;
  int frameMs_ = 17;
  bool repaintDue_ = false;
  bool repainting_ = false;
  QElapsedTimer sinceRepaint_;
  QTimer frameTimer_;  // without the timer: the end of the frame

  // Without blending, the window's shape is the union of what each control paints; a control's
  // part is taken again whenever it may have changed, before the repaint that shows it.
  bool blends_ = true;
  bool renderingShape_ = false;
  std::set<QWidget*> solidControls_;  // painted over their whole rectangle (the level bars)
  std::map<QWidget*, QRegion> shapes_;
  std::set<QWidget*> staleShapes_;
  std::set<QWidget*> freshShapes_;  // taken before this repaint: its paint changes nothing more
  std::unique_ptr<QStyle> sliderStyle_;
};

}  // namespace kqx
