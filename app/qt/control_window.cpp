#include "app/qt/control_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBitmap>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QWindow>

#include "app/controls.h"
#include "app/qt/compositor.h"
#include "app/qt/skin_window.h"

namespace kqx {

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

QColor toQColor(Colour c) {
  return QColor(c.red, c.green, c.blue);
}

const char* kMeterStyle =
    "QProgressBar { border: 1px solid rgb(20,22,26); background: rgb(12,13,16); }"
    "QProgressBar::chunk:vertical { background: qlineargradient(x1:0, y1:1, x2:0, y2:0,"
    " stop:0 rgb(40,200,120), stop:0.7 rgb(230,210,60), stop:1 rgb(240,70,50)); }";
const char* kMarqueeStyle =
    "QProgressBar { border: none; background: rgba(0,0,0,0); }"
    "QProgressBar::chunk { background: rgb(90,170,255); }";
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

ControlWindow::ControlWindow(SkinWindow* skin, const PanelImages& images)
    : QWidget(skin, Qt::Tool | Qt::FramelessWindowHint), skin_(skin) {
  setWindowTitle(QString());
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kSkinWidth, kSkinHeight);
  setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);
  blends_ = desktopBlendsWindows();
  createControls(images);
  qApp->installEventFilter(this);
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(1);
  connect(&timer_, &QTimer::timeout, this, [this] { emitEvent({WindowEventKind::TimerTick}); });
}

ControlWindow::~ControlWindow() {
  qApp->removeEventFilter(this);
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
        auto* bar = new QProgressBar(this);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        if (layout.kind == ControlKind::LevelBar) {
          bar->setOrientation(Qt::Vertical);
          bar->setStyleSheet(kMeterStyle);
        } else {
          bar->setStyleSheet(kMarqueeStyle);
        }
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
        slider->setStyleSheet(kSliderStyle);
        connect(slider, &QSlider::valueChanged, this, [this, number] {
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
  timer_.start();
  scheduleKeyMask();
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

bool ControlWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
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
    scheduleKeyMask();
  }
}

void ControlWindow::setLabelColours(int number, Colour text, Background background,
                                    Colour backgroundColour) {
  QWidget* widget = control(number);
  if (widget == nullptr) return;
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, toQColor(text));
  // The key colour is see-through as well: it is what the window's background is made of.
  if (background == Background::SeeThrough ||
      (background == Background::Colour && backgroundColour == kKeyColour)) {
    widget->setAutoFillBackground(false);
  } else if (background == Background::Colour) {
    palette.setColor(QPalette::Window, toQColor(backgroundColour));
    widget->setAutoFillBackground(true);
  }
  widget->setPalette(palette);
}

void ControlWindow::setShown(int number, bool shown) {
  if (QWidget* widget = control(number)) {
    widget->setVisible(shown);
    scheduleKeyMask();
  }
}

void ControlWindow::setValue(int number, int value) {
  QWidget* widget = control(number);
  // Values set by the program are not user movements: no activation comes from them.
  const QSignalBlocker quiet(widget);
  if (auto* slider = qobject_cast<QSlider*>(widget)) {
    slider->setValue(value);
  } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
    if (bar->value() != value) bar->setValue(value);
  }
}

void ControlWindow::setMaximum(int number, int maximum) {
  QWidget* widget = control(number);
  const QSignalBlocker quiet(widget);
  if (auto* slider = qobject_cast<QSlider*>(widget)) {
    if (slider->maximum() != maximum) slider->setMaximum(maximum);
  }
}

int ControlWindow::value(int number) {
  if (auto* slider = qobject_cast<QSlider*>(control(number))) return slider->value();
  if (auto* bar = qobject_cast<QProgressBar*>(control(number))) return bar->value();
  return 0;
}

void ControlWindow::startMarquee(int number, int) {
  // Qt animates a busy bar at its style's own pace.
  if (auto* bar = qobject_cast<QProgressBar*>(control(number))) bar->setRange(0, 0);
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

void ControlWindow::scheduleKeyMask() {
  if (blends_ || maskPending_) return;
  maskPending_ = true;
  QTimer::singleShot(0, this, [this] { updateKeyMask(); });
}

// Without a compositor an X11 window cannot be see-through; the window is cut to the pixels
// that its controls actually paint.
void ControlWindow::updateKeyMask() {
  maskPending_ = false;
  clearMask();  // render() draws only what the current mask lets through
  QImage painted(size(), QImage::Format_ARGB32_Premultiplied);
  painted.fill(Qt::transparent);
  {
    QPainter painter(&painted);
    render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  setMask(QBitmap::fromImage(painted.createAlphaMask()));
}

}  // namespace kqx
