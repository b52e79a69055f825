#pragma once

#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <sys/types.h>

#include <memory>

// Writes zip archives on zlib, in place of KDE Frameworks' KZip: each entry deflated, or stored
// where deflating does not make a file on disk smaller, with ZIP64 records where an entry, an
// offset or the number of entries outgrows the classic format. Writing only: the device must
// allow seeking, since an entry's header is completed once its data is written.
class KZip
{
public:
    enum Compression {
        NoCompression = 0,
        DeflateCompression = 1,
    };

    explicit KZip(const QString &fileName);
    // The device stays the caller's; it is opened by open() when it is not open yet.
    explicit KZip(QIODevice *device);
    ~KZip();
    Q_DISABLE_COPY_MOVE(KZip)

    // Only QIODevice::WriteOnly.
    bool open(QIODevice::OpenMode mode);
    // Writes the central directory; false when that or any earlier write failed.
    bool close();
    bool isOpen() const;
    QIODevice *device() const;
    QString errorString() const;

    void setCompression(Compression compression);
    Compression compression() const;

    // Takes a regular file's bytes as they are when the call starts, a symbolic link as a link
    // (never what it points to), a directory as an empty folder entry. Nothing is written when
    // the file cannot be read.
    bool addLocalFile(const QString &fileName, const QString &destName);

    // An entry whose bytes follow through writeData(); the size only chooses the header's form.
    // User and group are not recorded. Without mtime the entry is dated now.
    bool prepareWriting(const QString &name, const QString &user, const QString &group, qint64 size,
                        mode_t perm = 0100644, const QDateTime &atime = QDateTime(),
                        const QDateTime &mtime = QDateTime(), const QDateTime &ctime = QDateTime());
    bool writeData(const char *data, qint64 size);
    bool finishWriting(qint64 size);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
