// One player per user: a later start hands its file (or a request to come to the front) to the
// player that already runs, over a local socket named after the user.
//
// Each message is a 4-byte big-endian length and that many bytes of UTF-8: "open\n" and an
// absolute path, or "raise". Other messages are skipped; a length that no path has ends the
// connection.
#pragma once

#include <QObject>
#include <QString>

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

  // HandedOver when another instance took `path` (made absolute; empty: a raise request).
  // Otherwise this one listens from now on, or runs alone when the socket cannot be made. Two
  // starts in the same instant may both end up first; the later one then holds the name.
  Claim claim(const QString& path);
  bool isListening() const;
  const QString& serverName() const { return serverName_; }

  static QByteArray openMessage(const QString& absolutePath);
  static QByteArray raiseMessage();

 Q_SIGNALS:
  void openRequested(const QString& absolutePath);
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
