// What the window logic needs of the screen: labels, meters, sliders, the marquee, the file
// dialog, the mouse and the window move. The Qt layer implements it; tests record it.
#pragma once

#include <cstdint>
#include <string>

namespace kqx {

struct Colour {
  std::uint8_t red, green, blue;
  bool operator==(const Colour&) const = default;
};

inline constexpr Colour kTextColour{247, 247, 247};
inline constexpr Colour kKeyColour{0, 0, 0};  // the control window's see-through colour

enum class Background { Colour, SeeThrough, Unchanged };

struct MousePosition {
  int x, y;  // in the control window's client area; -1 on an axis outside it
};

class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual void setText(int control, const std::string& text) = 0;
  // Text colour, and the background: a colour, see-through, or left as it is.
  virtual void setLabelColours(int control, Colour text, Background background,
                               Colour backgroundColour) = 0;
  virtual void setShown(int control, bool shown) = 0;
  virtual void setValue(int control, int value) = 0;  // level bars and sliders
  virtual void setMaximum(int control, int maximum) = 0;
  virtual int value(int control) = 0;
  virtual void startMarquee(int control, int stepMs) = 0;
  // "" when cancelled. `filterName` and `pattern` make the one file-type filter.
  virtual std::string chooseFile(const std::string& title, const std::string& defaultName,
                                 const std::string& filterName, const std::string& pattern) = 0;
  virtual MousePosition mousePosition() = 0;
  // Lets the user drag the panel, as if by a title bar.
  virtual void beginMove() = 0;
};

}  // namespace kqx
