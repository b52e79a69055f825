/*
 * Offers a link's data to QML as properties, on top of what Share holds for any share. The
 * writable ones are asynchronous: their WRITE functions send a request, and the NOTIFY signal
 * comes once the private slots have taken over the result. A binding should therefore follow the
 * signal and not expect a written value to read back at once.
 */
#pragma once

#include "share.h"

#include <QDate>
#include <QUrl>

namespace HKV {

// A public link: its token and URL, note, label, expiry and whether downloads are hidden.
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicUpload CONSTANT)
    Q_PROPERTY(bool publicCanReadDirectory READ getShowFileListing CONSTANT)
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QString label READ getLabel WRITE setLabel NOTIFY labelSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload WRITE setHideDownload NOTIFY hideDownloadSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(QString token READ getToken CONSTANT)

public:
    explicit LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
                       const QString &ownerDisplayName, const QString &path, const QString &token,
                       Permissions permissions, bool isPasswordSet, const QUrl &url, const QDate &expireDate,
                       const QString &note, const QString &label, bool hideDownload);

    QUrl getLink() const { return _url; }
    QUrl getDirectDownloadLink() const;
    // Upload and listing are separate permission bits. A link with the create bit but not the read
    // bit accepts files without showing what is there, which is what createSecureFileDropShare()
    // asks for.
    bool getPublicUpload() const { return _permissions & SharePermissionCreate; }
    bool getShowFileListing() const { return _permissions & SharePermissionRead; }
    QString getNote() const { return _note; }
    QString getLabel() const { return _label; }
    bool getHideDownload() const { return _hideDownload; }
    QDate getExpireDate() const { return _expireDate; }
    QString getToken() const { return _token; }

public Q_SLOTS:
    void setNote(const QString &note);
    // An invalid date is allowed and is sent as an empty expiry.
    void setExpireDate(const QDate &expireDate);
    void setLabel(const QString &label);
    void setHideDownload(bool hideDownload);

Q_SIGNALS:
    // These signals follow a server reply, not the setter's call. The hideDownloadSet signal is
    // inherited, as this class does not declare it.
    void expireDateSet();
    void noteSet();
    void labelSet();

private Q_SLOTS:
    void slotNoteSet(const QJsonDocument &, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);
    void slotLabelSet(const QJsonDocument &, const QVariant &value);
    void slotHideDownloadSet(const QJsonDocument &jsonDoc, const QVariant &hideDownload);

private:
    // Set by the constructor and not changed by any method here, like _url.
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _url;
    QString _label;
    // Has no default, so a constructor must set it.
    bool _hideDownload;
};

} // namespace HKV
