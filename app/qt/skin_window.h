// The lower of the two panel windows: its whole content is the premultiplied skin image, shown
// with per-pixel alpha.
#pragma once

#include <QImage>
#include <QWidget>

namespace kqx {

class SkinWindow : public QWidget {
 public:
  SkinWindow();
  // Puts the skin (already premultiplied) on the window; false when there is none.
  bool setSkin(const QImage& premultiplied);
  const QImage& skin() const { return skin_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage skin_;
};

}  // namespace kqx
