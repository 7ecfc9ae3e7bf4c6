// The player on the session bus for desktop media controls (MPRIS 2). Every request is carried
// out by the window logic, as the panel's controls would do it where the panel has one (Next and
// Previous move through the files the player was given).
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <functional>

namespace kqx {

class Player;
class WindowLogic;
class WindowView;

inline constexpr const char* kMprisService = "org.mpris.MediaPlayer2.kqxplayer";
inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kMprisRootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* kMprisPlayerInterface = "org.mpris.MediaPlayer2.Player";
inline constexpr const char* kMprisNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// The two adaptors below export it. PropertiesChanged goes out after each request and from a
// poll, which also catches what the panel's own controls and the song's end change.
class Mpris : public QObject {
 public:
  Mpris(WindowLogic& logic, Player& player, WindowView& view);
  ~Mpris() override;

  // Claims the service name and the object on `bus`; false (and nothing else) when that fails.
  bool registerOn(const QDBusConnection& bus);

  // Brings the panel to the front.
  std::function<void()> onRaise;

  // org.mpris.MediaPlayer2
  void quit();
  void raise();

  // org.mpris.MediaPlayer2.Player
  void playPause();
  void play();
  void pause();
  void stop();
  void next();
  void previous();
  bool canGoNext() const;
  bool canGoPrevious() const;
  // False when nothing is open (or the track is not the current one): no seek was made.
  bool seek(qlonglong offsetUs);
  bool setPosition(const QDBusObjectPath& trackId, qlonglong positionUs);
  void openUri(const QString& uri);
  QString playbackStatus() const;
  qlonglong positionUs() const;
  QVariantMap metadata() const;
  double volume() const;
  void setVolume(double volume);

  // Sends PropertiesChanged for what differs from the last report.
  void reportChanges();

 private:
  QString trackId() const;
  bool seekClamped(qlonglong ms);

  WindowLogic& logic_;
  Player& player_;
  WindowView& view_;
  QDBusConnection bus_{QString()};
  bool registered_ = false;
  QTimer poll_;
  QString lastStatus_;
  QVariantMap lastMetadata_;
  double lastVolume_ = -1.0;
  bool lastCanGoNext_ = false, lastCanGoPrevious_ = false;
};

class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ canQuit)
  Q_PROPERTY(bool CanRaise READ canRaise)
  Q_PROPERTY(bool HasTrackList READ hasTrackList)
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QString DesktopEntry READ desktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

 public:
  MprisRootAdaptor(QObject* object, Mpris& mpris) : QDBusAbstractAdaptor(object), mpris_(mpris) {}

  bool canQuit() const { return true; }
  bool canRaise() const { return true; }
  bool hasTrackList() const { return false; }
  QString identity() const { return "kqxplayer"; }
  QString desktopEntry() const { return "kqxplayer"; }
  QStringList supportedUriSchemes() const { return {"file"}; }
  QStringList supportedMimeTypes() const { return {"audio/x-kqx"}; }

 public Q_SLOTS:
  void Quit() { mpris_.quit(); }
  void Raise() { mpris_.raise(); }

 private:
  Mpris& mpris_;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
  Q_PROPERTY(double Rate READ rate WRITE setRate)
  Q_PROPERTY(double MinimumRate READ rate)
  Q_PROPERTY(double MaximumRate READ rate)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(double Volume READ volume WRITE setVolume)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(bool CanGoNext READ canGoNext)
  Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
  Q_PROPERTY(bool CanPlay READ yes)
  Q_PROPERTY(bool CanPause READ yes)
  Q_PROPERTY(bool CanSeek READ yes)
  Q_PROPERTY(bool CanControl READ yes)

 public:
  MprisPlayerAdaptor(QObject* object, Mpris& mpris) : QDBusAbstractAdaptor(object), mpris_(mpris) {}

  QString playbackStatus() const { return mpris_.playbackStatus(); }
  double rate() const { return 1.0; }
  void setRate(double) {}  // one speed only
  QVariantMap metadata() const { return mpris_.metadata(); }
  double volume() const { return mpris_.volume(); }
  void setVolume(double volume) { mpris_.setVolume(volume); }
  qlonglong position() const { return mpris_.positionUs(); }
  bool canGoNext() const { return mpris_.canGoNext(); }
  bool canGoPrevious() const { return mpris_.canGoPrevious(); }
  bool yes() const { return true; }

 public Q_SLOTS:
  void Next() { mpris_.next(); }
  void Previous() { mpris_.previous(); }
  void PlayPause() { mpris_.playPause(); }
  void Play() { mpris_.play(); }
  void Pause() { mpris_.pause(); }
  void Stop() { mpris_.stop(); }
  void Seek(qlonglong Offset);
  void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
  void OpenUri(const QString& Uri) { mpris_.openUri(Uri); }

 Q_SIGNALS:
  void Seeked(qlonglong Position);

 private:
  Mpris& mpris_;
};

}  // namespace kqx
