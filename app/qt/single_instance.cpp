/*
 * Hands a start's files, or a raise request, to an instance that already listens, or becomes the
 * listener itself. claim builds one framed message and send tries to deliver it; when that fails,
 * the old socket name is removed and listen takes it over. On the receiving side accept collects
 * each connection's bytes, cuts them into payloads by their length prefix and passes each to
 * deliver, which checks it and emits a signal. Receiving depends on a running event loop.
 */
#include "app/qt/single_instance.h"

#include <unistd.h>

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>
#include <memory>

namespace kqx {

namespace {

constexpr int kConnectMs = 1000;
constexpr int kWriteMs = 2000;
// A client that says nothing useful for this long is dropped.
constexpr int kIdleClientMs = 10000;
// Room for thousands of paths; anything longer is not one of ours.
constexpr quint32 kMaxPayload = 4 * 1024 * 1024;
constexpr char kOpenPrefix[] = "open\n";
constexpr char kRaise[] = "raise";

// The length counts the payload only: "raise" becomes the bytes 0 0 0 5 and the five letters.
QByteArray frame(const QByteArray& payload) {
  QByteArray bytes(4, '\0');
  qToBigEndian(quint32(payload.size()), bytes.data());
  return bytes + payload;
}

}  // namespace

QString SingleInstance::defaultServerName() {
  return "kqxplayer-" + QString::number(::getuid());
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

QByteArray SingleInstance::openMessage(const QStringList& absolutePaths) {
  return frame(kOpenPrefix + absolutePaths.join(QChar(u'\0')).toUtf8());
}

QByteArray SingleInstance::raiseMessage() {
  return frame(kRaise);
}

SingleInstance::Claim SingleInstance::claim(const QStringList& paths) {
  // The listening instance may have another working directory, so relative paths are resolved
  // here, before sending.
  QStringList absolute;
  for (const QString& path : paths)
    if (!path.isEmpty()) absolute << QFileInfo(path).absoluteFilePath();
  const QByteArray message = absolute.isEmpty() ? raiseMessage() : openMessage(absolute);
  if (send(message)) return Claim::HandedOver;
  // Nobody answered: a socket still there was left by an instance that crashed.
  QLocalServer::removeServer(serverName_);
  listen();
  return Claim::Ours;
}

bool SingleInstance::isListening() const {
  return server_ != nullptr && server_->isListening();
}

bool SingleInstance::send(const QByteArray& message) {
  QLocalSocket socket;
  socket.connectToServer(serverName_);
  if (!socket.waitForConnected(kConnectMs)) return false;
  socket.write(message);
  // The time limit applies to each wait, not to the whole message; a wait that fails ends the loop
  // with bytes still unsent.
  while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kWriteMs)) {
  }
  const bool written = socket.bytesToWrite() == 0;
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWriteMs);
  return written;
}

void SingleInstance::listen() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  server_->listen(serverName_);
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // One buffer per connection, kept alive by the lambda, since a message may arrive in several
    // pieces or together with others.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      buffer->append(socket->readAll());
      while (buffer->size() >= 4) {
        const quint32 size = qFromBigEndian<quint32>(buffer->constData());
        if (size == 0 || size > kMaxPayload) {
          buffer->clear();
          socket->abort();
          return;
        }
        // An incomplete payload stays in the buffer until more bytes arrive.
        if (quint32(buffer->size()) - 4 < size) return;
        const QByteArray payload = buffer->mid(4, qsizetype(size));
        buffer->remove(0, 4 + qsizetype(size));
        deliver(payload);
      }
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // With the socket as its context, the timer does nothing once the socket has been deleted.
    QTimer::singleShot(kIdleClientMs, socket, [socket] { socket->abort(); });
  }
}

void SingleInstance::deliver(const QByteArray& payload) {
  if (payload == kRaise) {
    Q_EMIT raiseRequested();
    return;
  }
  if (!payload.startsWith(kOpenPrefix)) return;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // sizeof counts the terminating NUL, so 6 - 1 = 5 bytes of prefix are skipped.
  const QString text = utf8.decode(payload.mid(qsizetype(sizeof kOpenPrefix) - 1));
  if (utf8.hasError()) return;
  const QStringList paths = text.split(QChar(u'\0'));
  // One path that is not absolute rejects the whole message; an empty list also ends here, as it
  // splits into one empty path.
  for (const QString& path : paths)
    if (!QFileInfo(path).isAbsolute()) return;
  Q_EMIT openRequested(paths);
}

}  // namespace kqx
