#pragma once

#include "parvellsynclib.h"

#include <QString>
#include <QStringList>

// The words of the mnemonic, from the English word list of BIP-39.
namespace HKV::WordList {

// A random number from 0 up to max - 1; -1 when the random generator fails, so that a failure
// never passes for the first word.
PARVELLSYNC_EXPORT int getRandomNumber(int max);
// nr distinct random words in the order drawn; empty when the random generator fails.
PARVELLSYNC_EXPORT QStringList getRandomWords(int nr);
PARVELLSYNC_EXPORT QString getUnifiedString(const QStringList &list);

} // namespace HKV::WordList
