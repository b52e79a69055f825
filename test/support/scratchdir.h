#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace ParvellTest {

// A temporary folder for one test, removed afterwards even when the test left read-only
// files or folders behind.
class ScratchDir
{
public:
    ScratchDir();
    // Inside parentDir instead of the system's temporary folder, for tests that need the file
    // system of a given place (extended attributes, mounts in the user's own folders).
    explicit ScratchDir(const QString &parentDir);
    ~ScratchDir();
    Q_DISABLE_COPY_MOVE(ScratchDir)

    bool isValid() const { return _dir.isValid(); }
    QString path() const { return _dir.path(); }
    // Absolute path of a relative one inside the folder.
    QString filePath(const QString &relative) const { return _dir.filePath(relative); }

    // Creates the file (and its parent folders) with the content; returns its absolute path.
    QString writeFile(const QString &relative, const QByteArray &content = {});
    QString mkpath(const QString &relative);

private:
    QTemporaryDir _dir;
};

} // namespace ParvellTest
