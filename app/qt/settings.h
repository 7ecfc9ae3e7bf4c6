// What the window remembers between runs (the volume, the open dialog's folder), kept in the
// user's settings file.
#pragma once

#include <QSettings>

#include "app/window_logic.h"

namespace kqx {

// Missing or unreadable values give the start-up defaults; a volume out of 0..100 is clamped.
Remembered readRemembered(const QSettings& settings);
void writeRemembered(QSettings& settings, const Remembered& remembered);

}  // namespace kqx
