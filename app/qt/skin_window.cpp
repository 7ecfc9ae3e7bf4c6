/*
 * Shows one image as the entire content of a frameless, translucent window. setSkin stores the
 * image, fits the window to it and requests a repaint; paintEvent then draws the stored copy.
 */
#include "app/qt/skin_window.h"

#include <QBitmap>
#include <QPainter>

#include "app/controls.h"
#include "app/qt/compositor.h"
#include "app/window_logic.h"

namespace kqx {

SkinWindow::SkinWindow() {
  setWindowTitle(kSkinTitle);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kSkinWidth, kSkinHeight);
}

bool SkinWindow::setSkin(const QImage& premultiplied) {
  if (premultiplied.isNull()) return false;
  skin_ = premultiplied;
  setFixedSize(skin_.size());
  // A desktop that cannot blend shows the skin cut to its more-than-half-opaque pixels.
  if (!desktopBlendsWindows()) setMask(QBitmap::fromImage(skin_.createAlphaMask()));
  update();
  return true;
}

void SkinWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Source mode replaces pixels together with their alpha instead of blending them over what was
  // there.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (skin_.isNull()) {
    painter.fillRect(rect(), Qt::transparent);
    return;
  }
  painter.drawImage(0, 0, skin_);
}

}  // namespace kqx
