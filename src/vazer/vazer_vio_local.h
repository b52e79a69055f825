#pragma once

#include "vazerlib.h"

#include <QString>

#include <ctime>
#include <memory>

struct vazer_file_stat_s;

namespace HKV {
class Vfs;
}

// One open local directory; created by vazer_vio_local_opendir, freed by vazer_vio_local_closedir.
struct vazer_vio_handle_t;

// Null when the directory cannot be opened; errno tells why.
VAZER_EXPORT vazer_vio_handle_t *vazer_vio_local_opendir(const QString &name);
// Frees the handle; 0, or -1 with errno set.
VAZER_EXPORT int vazer_vio_local_closedir(vazer_vio_handle_t *handle);
// The next entry but "." and "..", or null at the end or on an error: clear errno before the
// call to tell the two apart. An entry whose status cannot be read comes back as
// ItemTypeSkipError; one whose name cannot be decoded has a null path and its full raw path in
// rawPath. vfs may be null.
VAZER_EXPORT std::unique_ptr<vazer_file_stat_s> vazer_vio_local_readdir(vazer_vio_handle_t *handle, HKV::Vfs *vfs,
                                                                        bool checkPermissionsValidity);
// Status of the path itself (symbolic links are not followed); 0, or -1 with errno set and buf
// unchanged.
VAZER_EXPORT int vazer_vio_local_stat(const QString &uri, vazer_file_stat_s *buf, bool checkPermissionsValidity);
// A birth time as statx gives it, in nanoseconds since the epoch; 0 (unknown) before the epoch
// and where the nanoseconds do not fit 64 bits.
VAZER_EXPORT qint64 vazer_birthtime_nsecs(qint64 seconds, quint32 nanoseconds);
// Sets access and modification time (whole seconds); follows symbolic links. 0, or -1 with errno set.
VAZER_EXPORT int c_utimes(const QString &uri, time_t modtime);
// For tests: while hidden, every status read reports no birth time, as a file system that
// gives none does.
VAZER_EXPORT void vazer_vio_local_hide_birth_times(bool hidden);
