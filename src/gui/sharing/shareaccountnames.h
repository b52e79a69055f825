#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace HKV::Gui::Sharing {

// What the share dialog shows of the account it was opened with; QML cannot read the account's
// properties through the shared pointer it is handed.
class ShareAccountNames : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The account's display name on the server, else its WebDAV user; empty without an account.
    Q_INVOKABLE QString owner(const QVariant &account) const;
};

} // namespace HKV::Gui::Sharing
