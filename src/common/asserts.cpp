/*
 * Builds one printf-style format for a failed check and logs it under the caller's file, line and
 * function, at fatal or critical level.
 */
#include "asserts.h"

#include <QByteArray>
#include <QMessageLogger>

namespace HKV::detail {

void assertFailed(bool enforce, const char *condition, const char *file, int line, const char *function,
                  const char *message)
{
    const QMessageLogger logger(file, line, function);
    QByteArray text(enforce ? "ENFORCE: " : "ASSERT: ");
    text.append("\"%s\" in file %s, line %d");
    // The message becomes part of the format string, so "50%" must turn into "50%%" to print
    // literally.
    if (message && *message)
        text.append(" with message: ").append(QByteArray(message).replace('%', "%%"));
    if (enforce)
        logger.fatal(text.constData(), condition, file, line);
    else
        logger.critical(text.constData(), condition, file, line);
}

} // namespace HKV::detail
