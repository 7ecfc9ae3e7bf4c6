#include "app/qt/control_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBitmap>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/controls.h"
#include "app/qt/compositor.h"
#include "app/qt/skin_window.h"

namespace kqx {

// The activity bar: a block that slides along the bar by kStepPixels every step interval and comes
// round again, moved on the display tick. (A style's own busy animation runs a timer of its own and
// cost more than all the rest of the window.) Its track is see-through unless given a colour.
class MarqueeBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  void setTrack(const QColor& colour) { track_ = colour; }
  // Once started it runs on; a second start changes nothing.
  void start(int stepMs) {
    if (clock_.isValid()) return;
    stepMs_ = std::max(stepMs, 1);
    clock_.start();
    update();
  }
  // True when the block moved.
  bool advance() {
    if (!clock_.isValid()) return false;
    const qint64 step = clock_.elapsed() / stepMs_;
    if (step == step_) return false;
    step_ = step;
    update();
    return true;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (track_.isValid()) painter.fillRect(rect(), track_);
    if (!clock_.isValid()) return;
    const int block = width() / 4;
    const qint64 x = (step_ * kStepPixels + block) % (width() + block) - block;
    painter.fillRect(QRect(int(x), 0, block, height()), QColor(90, 170, 255));
  }

 private:
  static constexpr int kStepPixels = 6;
  int stepMs_ = 20;
  QElapsedTimer clock_;  // invalid until started
  qint64 step_ = 0;
  QColor track_;
};

namespace {

// An image that reports a click: press and release inside it.
class ClickImage : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> clicked;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) armed_ = true;
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const bool click = armed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
    armed_ = false;
    if (click && clicked) clicked();
  }

 private:
  bool armed_ = false;
};

// A left click in a slider's groove puts the knob at the click and goes on as a drag of the knob,
// as a music player's sliders do (a page step per click is the toolkit's own default).
class GrooveClickStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

QColor toQColor(Colour c) {
  return QColor(c.red, c.green, c.blue);
}

const char* kMeterStyle =
    "QProgressBar { border: 1px solid rgb(20,22,26); background: rgb(12,13,16); }"
    "QProgressBar::chunk:vertical { background: qlineargradient(x1:0, y1:1, x2:0, y2:0,"
    " stop:0 rgb(40,200,120), stop:0.7 rgb(230,210,60), stop:1 rgb(240,70,50)); }";
const char* kSliderStyle =
    "QSlider::groove:horizontal { height: 6px; background: rgb(20,22,26);"
    " border: 1px solid rgb(70,75,85); border-radius: 3px; }"
    "QSlider::sub-page:horizontal { background: rgb(70,140,230); border-radius: 3px; }"
    "QSlider::handle:horizontal { width: 14px; margin: -5px 0; border-radius: 7px;"
    " background: qradialgradient(cx:0.4, cy:0.4, radius:0.6, stop:0 rgb(250,250,250),"
    " stop:1 rgb(150,155,165)); }"
    "QSlider::groove:vertical { width: 6px; background: rgb(20,22,26);"
    " border: 1px solid rgb(70,75,85); border-radius: 3px; }"
    "QSlider::add-page:vertical { background: rgb(70,140,230); border-radius: 3px; }"
    "QSlider::handle:vertical { height: 14px; margin: 0 -5px; border-radius: 7px;"
    " background: qradialgradient(cx:0.4, cy:0.4, radius:0.6, stop:0 rgb(250,250,250),"
    " stop:1 rgb(150,155,165)); }";

}  // namespace

ControlWindow::ControlWindow(SkinWindow* skin, const PanelImages& images, bool desktopBlends)
    : QWidget(skin, Qt::Tool | Qt::FramelessWindowHint),
      skin_(skin),
      blends_(desktopBlends),
      sliderStyle_(std::make_unique<GrooveClickStyle>()) {
  setWindowTitle(QString());
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kSkinWidth, kSkinHeight);
  setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);
  createControls(images);
  qApp->installEventFilter(this);
  timer_.setTimerType(Qt::PreciseTimer);
  // One wake-up a display tick: the marquee's step, the display update, and the repaint of all
  // that changed since the last one.
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (marquee_ != nullptr && marquee_->advance() && solidControls_.count(marquee_) == 0)
      markShapeStale(marquee_);
    emitEvent({WindowEventKind::TimerTick});
    if (repaintDue_) repaintNow();
  });
  frameTimer_.setSingleShot(true);
  frameTimer_.setTimerType(Qt::PreciseTimer);
  connect(&frameTimer_, &QTimer::timeout, this, &ControlWindow::repaintNow);
}

ControlWindow::~ControlWindow() {
  qApp->removeEventFilter(this);
  // The sliders use sliderStyle_, which goes before QWidget's destructor deletes the children.
  for (auto& [number, widget] : controls_) delete widget;
  controls_.clear();
}

void ControlWindow::createControls(const PanelImages& images) {
  for (const ControlSpec& layout : kControls) {
    QWidget* widget = nullptr;
    const int number = layout.number;
    switch (layout.kind) {
      case ControlKind::Image: {
        if (number == kCloseImage) {
          auto* image = new ClickImage(this);
          image->setPixmap(QPixmap::fromImage(images.close));
          image->clicked = [this, number] {
            emitEvent({WindowEventKind::ControlActivated, number});
          };
          widget = image;
        } else {
          auto* image = new QLabel(this);
          image->setPixmap(QPixmap::fromImage(images.playing));
          widget = image;
        }
        break;
      }
      case ControlKind::ImageButton: {
        auto* button = new QPushButton(this);
        const QImage& image = number == kOpenButton    ? images.open
                              : number == kPauseButton ? images.pause
                                                       : images.stop;
        button->setIcon(QIcon(QPixmap::fromImage(image)));
        button->setIconSize(QSize(layout.width, layout.height));
        button->setFlat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet("QPushButton { border: none; padding: 0; }");
        connect(button, &QPushButton::clicked, this, [this, number] {
          emitEvent({WindowEventKind::ControlActivated, number});
        });
        widget = button;
        break;
      }
      case ControlKind::LevelBar:
      case ControlKind::Marquee: {
        QProgressBar* bar = nullptr;
        if (layout.kind == ControlKind::LevelBar) {
          bar = new QProgressBar(this);
          bar->setOrientation(Qt::Vertical);
          bar->setStyleSheet(kMeterStyle);
          solidControls_.insert(bar);  // its border and background fill it
        } else {
          marquee_ = new MarqueeBar(this);
          bar = marquee_;
          if (!blends_) {
            // A shape that moves with the block would be sent to the X server 50 times a second.
            marquee_->setTrack(QColor(20, 22, 26));
            solidControls_.insert(marquee_);
          }
        }
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        widget = bar;
        break;
      }
      case ControlKind::Label: {
        auto* label = new QLabel(this);
        label->setAlignment(Qt::AlignCenter);
        widget = label;
        break;
      }
      case ControlKind::VerticalSlider:
      case ControlKind::HorizontalSlider: {
        const bool vertical = layout.kind == ControlKind::VerticalSlider;
        auto* slider = new QSlider(vertical ? Qt::Vertical : Qt::Horizontal, this);
        slider->setRange(0, 100);
        if (vertical) {
          slider->setTickPosition(QSlider::TicksBothSides);
          slider->setTickInterval(5);
        }
        slider->setStyle(sliderStyle_.get());  // under the style sheet, which keeps it as its base
        slider->setStyleSheet(kSliderStyle);
        connect(slider, &QSlider::valueChanged, this, [this, number, slider] {
          markShapeStale(slider);
          emitEvent({WindowEventKind::ControlActivated, number});
        });
        widget = slider;
        break;
      }
    }
    widget->setObjectName(layout.name);
    widget->setGeometry(layout.x, layout.y, layout.width, layout.height);
    controls_[number] = widget;
  }
}

QWidget* ControlWindow::control(int number) const {
  auto it = controls_.find(number);
  return it == controls_.end() ? nullptr : it->second;
}

void ControlWindow::startTimer() {
  timer_.start(displayIntervalMs());
}

void ControlWindow::emitEvent(const WindowEvent& event) {
  // A modal dialog opened by an event runs its own loop; the panel's events wait until it is
  // done, as if the loop were blocked.
  if (handling_ || !onEvent) return;
  handling_ = true;
  const bool goOn = onEvent(event);
  handling_ = false;
  if (!goOn) {
    timer_.stop();
    QApplication::quit();
  }
}

bool ControlWindow::isOurs(QObject* object) const {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return false;
  QWidget* top = widget->window();
  return top == this || top == static_cast<QWidget*>(skin_);
}

bool ControlWindow::event(QEvent* event) {
  if (event->type() != QEvent::UpdateRequest || repainting_) return QWidget::event(event);
  // Qt asks for a repaint as soon as anything changed; the changes gather and are painted
  // together on the next tick, or once a frame has passed since the last repaint.
  repaintDue_ = true;
  const qint64 sinceLast = sinceRepaint_.isValid() ? sinceRepaint_.elapsed() : frameMs_;
  if (sinceLast >= frameMs_) {
    repaintNow();
  } else if (!frameTimer_.isActive()) {
    frameTimer_.start(frameMs_ - int(sinceLast));
  }
  return true;
}

void ControlWindow::repaintNow() {
  repaintDue_ = false;
  sinceRepaint_.start();
  updateShapeMask();  // what the logic and the user changed, before it is shown
  QEvent request(QEvent::UpdateRequest);
  repainting_ = true;
  QWidget::event(&request);
  repainting_ = false;
  updateShapeMask();  // what repainted by itself (a pressed button)
  freshShapes_.clear();
}

bool ControlWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (!blends_ && !renderingShape_ && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->parentWidget() == this &&
      (type == QEvent::Paint || type == QEvent::Show || type == QEvent::Hide)) {
    auto* control = static_cast<QWidget*>(watched);
    // A level bar's repaint keeps its part; a control whose part was just taken is up to date.
    if (type != QEvent::Paint ||
        (solidControls_.count(control) == 0 && freshShapes_.count(control) == 0))
      markShapeStale(control);
  }
  if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) && isOurs(watched) &&
      watched->isWidgetType()) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      auto* target = static_cast<QWidget*>(watched);
      const QPoint at = mapFromGlobal(mouse->globalPosition().toPoint());
      if (type == QEvent::MouseButtonPress) {
        pressPosition_ = at;
        pressTarget_ = target;
        emitEvent({WindowEventKind::LeftPress});
      } else {
        // The release that completes a click on a button or image is that control's activation.
        const bool click =
            (qobject_cast<QAbstractButton*>(target) != nullptr ||
             dynamic_cast<ClickImage*>(target) != nullptr) &&
            target == pressTarget_.data() &&
            target->rect().contains(target->mapFromGlobal(mouse->globalPosition().toPoint()));
        if (!click) emitEvent({WindowEventKind::LeftRelease});
      }
    }
  } else if (type == QEvent::KeyPress && isOurs(watched)) {
    if (!static_cast<QKeyEvent*>(event)->text().isEmpty()) {
      emitEvent({WindowEventKind::Character});
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ControlWindow::followControlWindow() {
  if (skin_ != nullptr && skin_->pos() != pos()) skin_->move(pos());
}

void ControlWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  const QScreen* where = screen();
  const qreal hz = where != nullptr ? where->refreshRate() : 0.0;
  frameMs_ = hz >= 1.0 ? int(std::ceil(1000.0 / hz)) : 17;
  if (timer_.isActive()) timer_.setInterval(displayIntervalMs());
  if (!blends_) {
    // Cut before the window is first mapped.
    for (auto& [number, widget] : controls_) markShapeStale(widget);
    updateShapeMask();
    freshShapes_.clear();
  }
}

void ControlWindow::moveEvent(QMoveEvent* event) {
  followControlWindow();
  QWidget::moveEvent(event);
}

void ControlWindow::resizeEvent(QResizeEvent* event) {
  followControlWindow();
  QWidget::resizeEvent(event);
}

void ControlWindow::paintEvent(QPaintEvent* event) {
  followControlWindow();
  QWidget::paintEvent(event);  // the key colour: nothing is painted between the controls
}

void ControlWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ControlWindow::dropEvent(QDropEvent* event) {
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile() && url.toLocalFile().endsWith(".kqx", Qt::CaseInsensitive))
      files << url.toLocalFile();
  if (files.isEmpty()) return;
  if (onDrop) onDrop(files);
  event->acceptProposedAction();
}

void ControlWindow::setText(int number, const std::string& text) {
  if (auto* label = qobject_cast<QLabel*>(control(number))) {
    const QString q = QString::fromStdString(text);
    if (label->text() == q) return;
    label->setText(q);
    markShapeStale(label);
  }
}

void ControlWindow::setLabelColours(int number, Colour text, Background background,
                                    Colour backgroundColour) {
  QWidget* widget = control(number);
  if (widget == nullptr) return;
  // Key on key only blanks a label until its next text and colours are set, and a repaint starts
  // from a clear background and shows the final look in any case. Applied, it would repaint the
  // time labels on every tick.
  if (text == kKeyColour && background == Background::Colour && backgroundColour == kKeyColour)
    return;
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, toQColor(text));
  bool filled = widget->autoFillBackground();
  // The key colour is see-through as well: it is what the window's background is made of.
  if (background == Background::SeeThrough ||
      (background == Background::Colour && backgroundColour == kKeyColour)) {
    filled = false;
  } else if (background == Background::Colour) {
    palette.setColor(QPalette::Window, toQColor(backgroundColour));
    filled = true;
  }
  if (palette != widget->palette()) widget->setPalette(palette);
  if (filled != widget->autoFillBackground()) {
    widget->setAutoFillBackground(filled);
    markShapeStale(widget);
  }
}

void ControlWindow::setShown(int number, bool shown) {
  if (QWidget* widget = control(number)) widget->setVisible(shown);
}

void ControlWindow::setValue(int number, int value) {
  QWidget* widget = control(number);
  // Values set by the program are not user movements: no activation comes from them.
  const QSignalBlocker quiet(widget);
  if (auto* slider = qobject_cast<QSlider*>(widget)) {
    if (slider->value() == value) return;
    slider->setValue(value);
    markShapeStale(slider);
  } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
    if (bar->value() != value) bar->setValue(value);
  }
}

void ControlWindow::setMaximum(int number, int maximum) {
  QWidget* widget = control(number);
  const QSignalBlocker quiet(widget);
  if (auto* slider = qobject_cast<QSlider*>(widget)) {
    if (slider->maximum() == maximum) return;
    slider->setMaximum(maximum);
    markShapeStale(slider);
  }
}

int ControlWindow::value(int number) {
  if (auto* slider = qobject_cast<QSlider*>(control(number))) return slider->value();
  if (auto* bar = qobject_cast<QProgressBar*>(control(number))) return bar->value();
  return 0;
}

void ControlWindow::startMarquee(int number, int stepMs) {
  if (marquee_ != nullptr && control(number) == marquee_) {
    marquee_->start(stepMs);
    markShapeStale(marquee_);
  }
}

std::string ControlWindow::chooseFile(const std::string& title, const std::string& defaultName,
                                      const std::string& filterName, const std::string& pattern) {
  const QString filter =
      QString::fromStdString(filterName) + " (" + QString::fromStdString(pattern) + ")";
  return QFileDialog::getOpenFileName(this, QString::fromStdString(title),
                                      QString::fromStdString(defaultName), filter)
      .toStdString();
}

MousePosition ControlWindow::mousePosition() {
  const QPoint at = pressPosition_;
  return {at.x() >= 0 && at.x() < width() ? at.x() : -1,
          at.y() >= 0 && at.y() < height() ? at.y() : -1};
}

void ControlWindow::beginMove() {
  QWidget* target = pressTarget_.data();
  // Clicks on the buttons, the close image and the sliders stay theirs.
  if (target != nullptr && target != this &&
      (qobject_cast<QAbstractButton*>(target) != nullptr ||
       qobject_cast<QSlider*>(target) != nullptr || dynamic_cast<ClickImage*>(target) != nullptr))
    return;
  if (QWindow* window = windowHandle()) window->startSystemMove();
}

void ControlWindow::markShapeStale(QWidget* control) {
  if (!blends_) staleShapes_.insert(control);
}

QRegion ControlWindow::shapeOf(QWidget* control) {
  if (control->isHidden()) return {};
  if (solidControls_.count(control) != 0) return control->geometry();
  QImage painted(control->size(), QImage::Format_ARGB32_Premultiplied);
  painted.fill(Qt::transparent);
  renderingShape_ = true;
  control->render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
  renderingShape_ = false;
  return QRegion(QBitmap::fromImage(painted.createAlphaMask())).translated(control->pos());
}

// Without a compositor an X11 window cannot be see-through; the window is cut to the pixels
// that its controls actually paint.
void ControlWindow::updateShapeMask() {
  if (staleShapes_.empty()) return;
  for (QWidget* control : staleShapes_) {
    shapes_[control] = shapeOf(control);
    freshShapes_.insert(control);
  }
  staleShapes_.clear();
  QRegion shape;
  for (const auto& [control, part] : shapes_) shape += part;
  if (shape != mask()) setMask(shape);
}

}  // namespace kqx
