#include "drasnelpluginfactory.h"

#include "filesystembase.h"
#include "registration.h"
#include "xattrfilesystem.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcDrasnel)

namespace HKV {

namespace {

constexpr auto mountTableLifetime = std::chrono::seconds(30);

// The mount table writes a space, tab, newline or backslash as a backslash and three octal digits.
QString unescapeMountPoint(const QByteArray &field)
{
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2])
            && isOctal(field[i + 3])) {
            path += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return QString::fromUtf8(path);
}

} // namespace

bool DrasnelPluginFactory::checkAvailability() const
{
    if (!FileSystem::Path(QStringView(u"/dev/fuse")).exists()) {
        qCWarning(lcDrasnel) << "Fuse is not installed or available on the system";
        return false;
    }
    if (QFileInfo::exists(QStringLiteral("/usr/bin/fusermount3")))
        return true;
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()) {
        qCWarning(lcDrasnel) << "fusermount3 is not installed on the system";
        return false;
    }
    return true;
}

Result<void, QString> DrasnelPluginFactory::readMountPoints() const
{
    _mountPoints.clear();
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) {
        qCWarning(lcDrasnel) << "Failed to read /proc/self/mountinfo" << table.errorString();
        return tr("Failed to read /proc/self/mountinfo");
    }
    for (const QByteArray &line : table.readAll().split('\n')) {
        // Optional fields stand between the fifth field and the lone "-" before the type.
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (separator < 5 || separator + 1 >= fields.size() || fields.at(separator + 1) != "fuse.drasnel")
            continue;
        _mountPoints.append(unescapeMountPoint(fields.at(4)));
    }
    _mountPointsReadAt.reset();
    return {};
}

Result<void, QString> DrasnelPluginFactory::prepare(const QString &path, const QUuid &accountId) const
{
    const auto isMounted = [this, &path] {
        return std::any_of(_mountPoints.cbegin(), _mountPoints.cend(), [&path](const QString &mountPoint) {
            return FileSystem::isChildPathOf2(path, mountPoint).testFlag(FileSystem::ChildResult::IsEqual);
        });
    };
    // A timer never started reports the longest duration.
    bool fresh = false;
    if (_mountPointsReadAt.duration() > mountTableLifetime) {
        if (const auto read = readMountPoints(); !read)
            return read;
        fresh = true;
    }
    // A kept reading may name a mount released since (by the last preparation of this folder):
    // unmounting what is not mounted fails.
    bool mounted = isMounted();
    if (mounted && !fresh) {
        if (const auto read = readMountPoints(); !read)
            return read;
        mounted = isMounted();
    }
    if (mounted) {
        QProcess unmount;
        unmount.setProcessChannelMode(QProcess::MergedChannels);
        unmount.start(QStringLiteral("fusermount"), {QStringLiteral("-zu"), path});
        // The helper cannot mount over a mount still there: an unmount that did not run to
        // its end is as failed as one that says so.
        const bool ended = unmount.waitForFinished(30000);
        if (!ended || unmount.exitStatus() != QProcess::NormalExit || unmount.exitCode() != 0) {
            QString output = QString::fromLocal8Bit(unmount.readAll());
            if (output.isEmpty())
                output = unmount.errorString();
            if (!ended)
                unmount.kill();
            qCWarning(lcDrasnel) << "Failed to unmount the Drasnel mount" << path << output;
            return tr("Failed to unmount the Drasnel mount %1 Error:%2").arg(path, output);
        }
        qCDebug(lcDrasnel) << "Unmounted Drasnel mount" << path;
    }

    if (!FileSystem::Xattr::supportsxattr(path)) {
        qCDebug(lcDrasnel) << path << "does not support xattributes";
        return tr("The filesystem for %1 does not support xattributes.").arg(path);
    }

    // A registration that cannot be decoded claims nothing.
    const auto registration = ::Drasnel::Registration::fromAttributes(FileSystem::toFilesystemPath(path), std::nothrow);
    if (registration && registration.owner() != syncRootOwner(accountId).toStdString())
        return tr("The sync path is already claimed by %1").arg(QString::fromStdString(registration.owner()));

    if (const auto executable = drasnelExecutable(); !executable.exists()) {
        qCDebug(lcDrasnel) << "Drasnel executable not found at" << executable;
        return tr("Drasnel executable not found, please install it");
    }

    // Every folder of this mode is prepared before it starts; the helper runs on its defaults
    // without a configuration, so a missing one must not keep the folder from starting.
    const auto config = drasnelConfigFile();
    if (config.toString().isEmpty())
        qCInfo(lcDrasnel) << "No Drasnel config file found, the helper's defaults apply";
    else
        qCDebug(lcDrasnel) << "Using config file" << config;
    return {};
}

} // namespace HKV
