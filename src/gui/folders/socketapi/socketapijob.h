/*
 * Ties the id and arguments of one socket request to the listener that sent it, so that a handler
 * can answer later. A handler reads arguments() and replies through the same object, whose shared
 * pointer keeps the listener alive until then.
 */
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace HKV {

class SocketListener;

// One request of the "ASYNC_" form: answered once with resolve() or reject().
class SocketApiJob : public QObject
{
    Q_OBJECT
public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments);

    void resolve(const QString &response = {});
    void reject(const QString &response);

    const QJsonObject &arguments() const { return _arguments; }

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

// One request of the "V2/" form: answered once with success() or failure().
class SocketApiJobV2 : public QObject
{
    Q_OBJECT
public:
    SocketApiJobV2(const QSharedPointer<SocketListener> &listener, const QByteArray &command,
                   const QJsonObject &request);

    void success(const QJsonObject &result) const;
    void failure(const QString &error) const;

    const QJsonObject &arguments() const { return _arguments; }
    QByteArray command() const { return _command; }
    // Has to be set before success() or failure() to reach the client; an empty text leaves the
    // warning key out of the reply.
    void setWarning(const QString &warning) { _warning = warning; }

Q_SIGNALS:
    // Emitted once the reply has been handed to the listener, after a failure too. It is const so
    // that the const doFinish() can emit it.
    void finished() const;

private:
    void doFinish(const QJsonObject &result) const;

    QSharedPointer<SocketListener> _listener;
    QByteArray _command;
    QString _jobId;
    QJsonObject _arguments;
    QString _warning;
};

} // namespace HKV
