#pragma once

#include "account.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "traytestutil.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace ParvellTest {

// A connected account on the test server with one paused folder "f" (nothing syncs behind the
// dialog's back) syncing the server folder remoteRoot.
struct FileNameDialogFixture
{
    ManagedAccount account;
    ScratchDir dir;
    HKV::Folder *folder = nullptr;

    bool setUp(const QString &remoteRoot = QStringLiteral("/"))
    {
        if (!QTest::qWaitFor([this] { return !account.state->isValidatorRunning(); }, 20000))
            return false;
        account.state->setState(HKV::AccountState::Connected);
        account.state->account()->setCapabilities(account.server->model.capabilities.toVariantMap());
        HKV::FolderDefinition definition;
        definition.alias = QStringLiteral("f");
        definition.localPath = dir.mkpath(QStringLiteral("f")) + QLatin1Char('/');
        definition.targetPath = remoteRoot;
        definition.paused = true;
        folder = HKV::FolderMan::instance()->addFolder(account.state, definition);
        return folder != nullptr;
    }

    HKV::TestServer::RemoteTree &files() { return account.server->files(); }
    QString local(const QString &relative) const { return folder->path() + relative; }
    // A file of the folder, on disk and, unless remotePath is empty, on the server there.
    QString writeFile(const QString &relative, const QByteArray &content, const QString &remotePath)
    {
        if (!remotePath.isEmpty())
            files().insertFile(remotePath, content);
        return dir.writeFile(QStringLiteral("f/") + relative, content);
    }
};

template<class Dialog>
QLabel *label(Dialog &dialog, const char *name)
{
    return dialog.template findChild<QLabel *>(QLatin1String(name));
}

template<class Dialog>
QLineEdit *nameField(Dialog &dialog)
{
    return dialog.template findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
}

template<class Dialog>
QPushButton *button(Dialog &dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.template findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which);
}

// Types a new name into the dialog's field as a user would, replacing what is there.
template<class Dialog>
void typeName(Dialog &dialog, const QString &name)
{
    QLineEdit *field = nameField(dialog);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, name);
}

} // namespace ParvellTest
