/*
 * Adds a note and an expiry date to Share, as properties that are written asynchronously. A setter
 * sends a request, and the NOTIFY signal follows once the private slot has stored the new value,
 * so read the property after the signal and not right after the call.
 */
#pragma once

#include "share.h"

#include <QDate>

namespace HKV {

// A share with a recipient: a user, group, address, federated user, team or room.
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)

public:
    explicit UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
                            const QString &ownerDisplayName, const QString &path, ShareType shareType,
                            bool isPasswordSet, Permissions permissions, ShareePtr shareWith, const QDate &expireDate,
                            const QString &note);

    QString getNote() const { return _note; }
    QDate getExpireDate() const { return _expireDate; }

public Q_SLOTS:
    void setNote(const QString &note);
    void setExpireDate(const QDate &date);

Q_SIGNALS:
    void noteSet();
    // Carries no text and leaves the note as it was; a failed expiry change goes to slotOcsError
    // instead.
    void noteSetError();
    void expireDateSet();

private Q_SLOTS:
    void slotNoteSet(const QJsonDocument &json, const QVariant &note);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _note;
    QDate _expireDate;
};

} // namespace HKV
