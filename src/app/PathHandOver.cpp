/*
 * Takes over the guard's listening socket and reads each connection's message: a 4-byte
 * little-endian length, then that many UTF-8 bytes. It answers with one byte, disconnects and
 * queues the path. Deliver then emits PathReceived for one queued path per call, and the
 * single-shot retry timer calls it again while a modal or popup widget is active or more paths
 * wait.
 */
#include "app/PathHandOver.h"

#include <QApplication>
#include <QLocalSocket>

#include <cstdint>

namespace mendora {

// With a negative descriptor the server never listens, so IsListening stays false and no path ever
// arrives.
CPathHandOver::CPathHandOver(int listeningSocket, QObject* parent) : QObject(parent)
{
    if (listeningSocket >= 0)
        m_server.listen(static_cast<qintptr>(listeningSocket));
    connect(&m_server, &QLocalServer::newConnection, this, &CPathHandOver::OnNewConnection);
    m_retry.setInterval(kRetryMs);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CPathHandOver::Deliver);
}

void CPathHandOver::OnNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // A heap buffer lives on between readyRead calls and is deleted when the socket is
        // destroyed.
        auto* received = new QByteArray;
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, &QLocalSocket::abort);
        timeout->start(kConnectionTimeoutMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, socket, [received] { delete received; });
        const auto read = [this, socket, received] {
            received->append(socket->readAll());
            if (received->size() < 4)
                return;
            // Byte i supplies bits 8*i and up, so bytes 05 00 00 00 give a length of 5.
            std::uint32_t length = 0;
            for (int i = 0; i < 4; ++i)
                length |= static_cast<std::uint32_t>(static_cast<unsigned char>(received->at(i))) << (8 * i);
            // An oversized length drops the connection before the rest is buffered.
            if (length > kMaxPathBytes) {
                socket->abort();
                return;
            }
            // The body is still incomplete; a 10-byte path needs 14 buffered bytes.
            if (received->size() < 4 + static_cast<qsizetype>(length))
                return;
            const QString path = QString::fromUtf8(received->constData() + 4, static_cast<qsizetype>(length));
            received->clear();
            // The answer goes out now: the second start waits for it, whatever this loop does next.
            socket->write("\x01", 1);
            socket->flush();
            socket->disconnectFromServer();
            m_waiting.append(path);
            Deliver();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        // Bytes that arrived before readyRead was connected are read now.
        if (socket->bytesAvailable() > 0)
            read();
    }
}

void CPathHandOver::Deliver()
{
    if (m_waiting.isEmpty())
        return;
    // While a dialog or popup is up, it tries again after kRetryMs (200 ms).
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        m_retry.start();
        return;
    }
    // One at a time: what a path starts (a question, a dialog) comes before the next one.
    const QString path = m_waiting.takeFirst();
    emit PathReceived(path);
    if (!m_waiting.isEmpty())
        m_retry.start();
}

} // namespace mendora
