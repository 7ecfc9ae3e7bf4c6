// One player per user: a later start hands its files (or a request to come to the front) to the
// player that already runs, over a local socket named after the user.
//
// Each message is a 4-byte big-endian length and that many bytes of UTF-8: "open\n" and one or
// more absolute paths separated by NUL (the one byte no path holds), or "raise". Other messages
// are skipped; a length that no list of paths has ends the connection.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace kqx {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim { Ours, HandedOver };

  // "kqxplayer-" and the user id; a name with a "/" is a socket path of its own.
  static QString defaultServerName();

  explicit SingleInstance(QString serverName = defaultServerName(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // HandedOver when another instance took `paths` (made absolute; none: a raise request).
  // Otherwise this one listens from now on, or runs alone when the socket cannot be made. Two
  // starts in the same instant may both end up first; the later one then holds the name.
  Claim claim(const QStringList& paths);
  bool isListening() const;
  const QString& serverName() const { return serverName_; }

  static QByteArray openMessage(const QStringList& absolutePaths);
  static QByteArray raiseMessage();

 Q_SIGNALS:
  void openRequested(const QStringList& absolutePaths);
  void raiseRequested();

 private:
  bool send(const QByteArray& message);
  void listen();
  void accept();
  void readFrom(QLocalSocket* socket);
  void deliver(const QByteArray& payload);

  QString serverName_;
  QLocalServer* server_ = nullptr;
};

}  // namespace kqx
