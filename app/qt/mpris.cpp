#include "app/qt/mpris.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/controls.h"
#include "app/window_logic.h"
#include "player/player.h"

namespace kqx {

namespace {

// Fast enough for a media applet, cheap enough to go unnoticed.
constexpr int kPollMs = 250;

WindowEvent activation(int control) {
  return {WindowEventKind::ControlActivated, control};
}

}  // namespace

Mpris::Mpris(WindowLogic& logic, Player& player, WindowView& view)
    : logic_(logic), player_(player), view_(view) {
  new MprisRootAdaptor(this, *this);
  new MprisPlayerAdaptor(this, *this);
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &Mpris::reportChanges);
}

Mpris::~Mpris() {
  if (!registered_) return;
  bus_.unregisterObject(kMprisPath);
  bus_.unregisterService(kMprisService);
}

bool Mpris::registerOn(const QDBusConnection& bus) {
  if (registered_ || !bus.isConnected()) return false;
  QDBusConnection connection = bus;
  if (!connection.registerObject(kMprisPath, this, QDBusConnection::ExportAdaptors)) return false;
  if (!connection.registerService(kMprisService)) {
    connection.unregisterObject(kMprisPath);
    return false;
  }
  bus_ = connection;
  registered_ = true;
  lastStatus_ = playbackStatus();
  lastMetadata_ = metadata();
  lastVolume_ = volume();
  lastCanGoNext_ = canGoNext();
  lastCanGoPrevious_ = canGoPrevious();
  poll_.start();
  return true;
}

void Mpris::quit() {
  // The close image's action: the logic answers that the program should end.
  if (!logic_.handle(activation(kCloseImage))) QCoreApplication::quit();
}

void Mpris::raise() {
  if (onRaise) onRaise();
}

void Mpris::playPause() {
  if (playbackStatus() == "Playing") {
    pause();
  } else {
    play();
  }
}

void Mpris::play() {
  if (logic_.isPaused() || logic_.needsReopen()) {
    // Resumes, or after Stop and at the song's end plays the file again.
    logic_.handle(activation(kPauseButton));
  } else if (!player_.isPlaying()) {
    // Paused, but a click on the panel since has cleared the pause: the button would pause
    // again, so play on from where the pause left off.
    logic_.seekToMs(logic_.pausePositionMs());
  }
  reportChanges();
}

void Mpris::pause() {
  if (player_.isPlaying() && !logic_.isPaused()) logic_.handle(activation(kPauseButton));
  reportChanges();
}

void Mpris::stop() {
  logic_.handle(activation(kStopButton));
  reportChanges();
}

void Mpris::next() {
  logic_.next();
  reportChanges();
}

void Mpris::previous() {
  logic_.previous();
  reportChanges();
}

bool Mpris::canGoNext() const {
  return logic_.canGoNext();
}

bool Mpris::canGoPrevious() const {
  return logic_.canGoPrevious();
}

bool Mpris::seekClamped(qlonglong ms) {
  if (!player_.isOpen()) return false;
  logic_.seekToMs(std::int32_t(std::clamp<qlonglong>(ms, 0, player_.lengthMs())));
  reportChanges();
  return true;
}

bool Mpris::seek(qlonglong offsetUs) {
  return seekClamped(player_.positionMs() + offsetUs / 1000);
}

bool Mpris::setPosition(const QDBusObjectPath& trackId, qlonglong positionUs) {
  // A request meant for a track that is no longer the current one is stale.
  if (trackId.path() != this->trackId()) return false;
  return seekClamped(positionUs / 1000);
}

void Mpris::openUri(const QString& uri) {
  const QUrl url(uri);
  if (!url.isLocalFile()) return;
  logic_.openPath(url.toLocalFile().toStdString());
  reportChanges();
}

// Paused while the pause's fade runs and after it; a closed or ended song is stopped.
QString Mpris::playbackStatus() const {
  if (!logic_.needsReopen() && (logic_.isPaused() || player_.state() == PlayState::Stopped))
    return "Paused";
  return player_.isPlaying() ? "Playing" : "Stopped";
}

// The player's position runs on through the song's tail; the track ends at its length.
qlonglong Mpris::positionUs() const {
  if (playbackStatus() == "Stopped") return 0;
  return qlonglong(std::min(player_.positionMs(), player_.lengthMs())) * 1000;
}

QString Mpris::trackId() const {
  const std::string& path = logic_.currentPath();
  if (path.empty()) return kMprisNoTrack;
  // Object paths allow only letters, digits and "_": the file's path goes in as a hash.
  return "/org/kqxplayer/track/t" + QString::number(qHash(QString::fromStdString(path), 0), 16);
}

QVariantMap Mpris::metadata() const {
  QVariantMap map{{"mpris:trackid", QVariant::fromValue(QDBusObjectPath(trackId()))}};
  const std::string& path = logic_.currentPath();
  if (path.empty()) return map;
  map["mpris:length"] = qlonglong(player_.lengthMs()) * 1000;
  map["xesam:title"] = QString::fromStdString(fileNamePart(path));
  map["xesam:url"] = QUrl::fromLocalFile(QString::fromStdString(path)).toString();
  return map;
}

double Mpris::volume() const {
  return view_.value(kVolumeSlider) / 100.0;
}

void Mpris::setVolume(double volume) {
  if (std::isnan(volume)) return;
  view_.setValue(kVolumeSlider, int(std::lround(std::clamp(volume, 0.0, 1.0) * 100.0)));
  // As if the user had moved the slider there.
  logic_.handle(activation(kVolumeSlider));
  reportChanges();
}

void Mpris::reportChanges() {
  if (!registered_) return;
  QVariantMap changed;
  const QString status = playbackStatus();
  if (status != lastStatus_) changed["PlaybackStatus"] = lastStatus_ = status;
  const QVariantMap now = metadata();
  if (now != lastMetadata_) changed["Metadata"] = lastMetadata_ = now;
  const double level = volume();
  if (level != lastVolume_) changed["Volume"] = lastVolume_ = level;
  if (canGoNext() != lastCanGoNext_) changed["CanGoNext"] = lastCanGoNext_ = canGoNext();
  if (canGoPrevious() != lastCanGoPrevious_)
    changed["CanGoPrevious"] = lastCanGoPrevious_ = canGoPrevious();
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(kMprisPath, "org.freedesktop.DBus.Properties",
                                                   "PropertiesChanged");
  signal << QString(kMprisPlayerInterface) << changed << QStringList();
  bus_.send(signal);
}

void MprisPlayerAdaptor::Seek(qlonglong Offset) {
  if (mpris_.seek(Offset)) Q_EMIT Seeked(mpris_.positionUs());
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
  if (mpris_.setPosition(TrackId, Position)) Q_EMIT Seeked(mpris_.positionUs());
}

}  // namespace kqx
