// The running instance's side of a second start's hand-over (SingleInstance.h): it reads each
// path a second start sends over the guard's socket, answers as soon as it has all of it, and
// passes the path on once no modal dialog is open, so that a path handed over while the user
// answers a question or picks a file waits for that to end.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace mendora {

class CPathHandOver : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxPathBytes = 1 << 16;
    static constexpr int kConnectionTimeoutMs = 5000;
    static constexpr int kRetryMs = 200;

    // Takes over the guard's listening socket (CSingleInstanceGuard::TakeListeningSocket); with
    // -1 it gets nothing.
    explicit CPathHandOver(int listeningSocket, QObject* parent = nullptr);
    bool IsListening() const { return m_server.isListening(); }

signals:
    void PathReceived(const QString& path);

private:
    void OnNewConnection();
    void Deliver();

    QLocalServer m_server;
    QStringList m_waiting;
    QTimer m_retry;
};

} // namespace mendora
