#pragma once

#include "vazerlib.h"

#include <QAnyStringView>
#include <QString>
#include <QStringView>

#include <filesystem>

class QDebug;

namespace HKV::FileSystem {

// A local path in its native form, so that std::filesystem calls need no conversion each time.
class VAZER_EXPORT Path
{
public:
    Path() = default;
    Path(QStringView path);
    Path(const std::filesystem::path &path);
    Path(std::filesystem::path &&path);

    // For relative components; on Linux the same conversion as the constructor's.
    static Path relative(QAnyStringView path);

    Path operator/(const std::filesystem::path &other) const;
    Path operator/(QStringView other) const;

    const std::filesystem::path &get() const { return _path; }
    operator const std::filesystem::path &() const { return _path; }
    const std::filesystem::path *operator->() const { return &_path; }

    QString toString() const;
    bool exists() const;

private:
    std::filesystem::path _path;
};

VAZER_EXPORT QDebug operator<<(QDebug debug, const Path &path);

} // namespace HKV::FileSystem
