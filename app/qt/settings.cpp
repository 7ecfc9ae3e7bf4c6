/*
 * Keeps the volume and the folder under two keys of a QSettings object, which both functions
 * share.
 */
#include "app/qt/settings.h"

#include <algorithm>

namespace kqx {

namespace {

constexpr const char* kVolumeKey = "volume";
constexpr const char* kFolderKey = "openFolder";

}  // namespace

Remembered readRemembered(const QSettings& settings) {
  Remembered remembered;
  bool ok = false;
  // A missing or non-numeric entry clears ok, leaving the default volume; a stored 250 becomes
  // 100.
  const int volume = settings.value(kVolumeKey).toInt(&ok);
  if (ok) remembered.volume = std::clamp(volume, 0, 100);
  remembered.folder = settings.value(kFolderKey).toString().toStdString();
  return remembered;
}

void writeRemembered(QSettings& settings, const Remembered& remembered) {
  settings.setValue(kVolumeKey, remembered.volume);
  settings.setValue(kFolderKey, QString::fromStdString(remembered.folder));
  settings.sync();
}

}  // namespace kqx
