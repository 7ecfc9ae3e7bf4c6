// The upper panel window: the controls over the skin, with black as its see-through colour. It is
// the toolkit side of the window logic: it turns Qt's input into the logic's events (control
// activations, left-button presses and releases seen over any control, typed characters, the
// timer) and carries out the logic's requests on the controls.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>

#include "app/window_logic.h"
#include "app/window_view.h"

namespace kqx {

class SkinWindow;

struct PanelImages {
  QImage close, playing, open, pause, stop;
};

class ControlWindow : public QWidget, public WindowView {
 public:
  ControlWindow(SkinWindow* skin, const PanelImages& images);
  ~ControlWindow() override;

  // Where the events go; the program ends its loop when this returns false.
  std::function<bool(const WindowEvent&)> onEvent;
  // The .kqx files dropped on the window, in the drop's order.
  std::function<void(const QStringList&)> onDrop;

  QWidget* control(int number) const;
  // The repeating display timer, requested period 1 ms.
  void startTimer();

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
  bool eventFilter(QObject* watched, QEvent* event) override;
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
  void scheduleKeyMask();
  void updateKeyMask();

  SkinWindow* skin_;
  std::map<int, QWidget*> controls_;
  QTimer timer_;
  bool handling_ = false;  // an event is being handled (a modal dialog may be open)
  QPoint pressPosition_{-1, -1};
  QPointer<QWidget> pressTarget_;
  bool blends_ = true;
  bool maskPending_ = false;
};

}  // namespace kqx
