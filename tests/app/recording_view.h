// A WindowView that keeps what the logic shows and answers the dialogs and the mouse from lists
// the test fills.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/controls.h"
#include "app/window_view.h"

namespace kqx::test {

class RecordingView : public WindowView {
 public:
  std::map<int, std::string> text;
  std::map<int, bool> shown;
  std::map<int, int> values, maximum;
  std::vector<std::pair<int, Colour>> colours;  // text colour per SetLabelColours call
  std::vector<std::string> chosen;              // answers of the next dialogs
  std::string dialog;                           // title, filter name and pattern asked for
  MousePosition mouse{-1, -1};
  int moves = 0;
  bool marquee = false;

  void setText(int control, const std::string& t) override { text[control] = t; }
  void setLabelColours(int control, Colour c, Background, Colour) override {
    colours.push_back({control, c});
  }
  void setShown(int control, bool s) override { shown[control] = s; }
  void setValue(int control, int v) override { values[control] = v; }
  void setMaximum(int control, int m) override { maximum[control] = m; }
  int value(int control) override { return values[control]; }
  void startMarquee(int control, int stepMs) override {
    marquee = control == kActivityBar && stepMs == 20;
  }
  std::string chooseFile(const std::string& title, const std::string& defaultName,
                         const std::string& filterName, const std::string& pattern) override {
    dialog = title + "|" + defaultName + "|" + filterName + "|" + pattern;
    std::string answer = chosen.empty() ? "" : chosen.front();
    if (!chosen.empty()) chosen.erase(chosen.begin());
    return answer;
  }
  MousePosition mousePosition() override { return mouse; }
  void beginMove() override { ++moves; }
};

}  // namespace kqx::test
