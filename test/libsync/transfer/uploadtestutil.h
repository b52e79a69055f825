#pragma once

#include "filesystem.h"
#include "propagationtestutil.h"

#include <QByteArray>
#include <QDateTime>

namespace UploadTest {

// Bytes that differ from position to position, so that a chunk at the wrong offset shows.
inline QByteArray patterned(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 13) % 26);
    return data;
}

// A file of the fixture's sync folder, modified ageSeconds ago (an hour: old enough to be
// uploaded), and the item that uploads it.
inline HKV::SyncFileItemPtr localFile(PropagationTest::Fixture &fixture, const QString &file, const QByteArray &data,
                                      VAzerEnums::SyncInstructions instruction = VAzerEnums::VAZER_INSTRUCTION_NEW,
                                      qint64 ageSeconds = 3600)
{
    fixture.dir.writeFile(QStringLiteral("sync/") + file, data);
    const qint64 mtime = QDateTime::currentSecsSinceEpoch() - ageSeconds;
    HKV::FileSystem::setModTime(fixture.localPath + file, mtime);
    auto item = PropagationTest::makeItem(file, instruction, HKV::SyncFileItem::Up);
    item->_size = data.size();
    item->_modtime = mtime;
    return item;
}

} // namespace UploadTest
