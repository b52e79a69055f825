#pragma once

#include <QChar>
#include <QList>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QPushButton;

namespace HKV {

// What the file-name dialogs share: the characters a name may not hold on any system the
// folder may be synced to, and the look of their error label.
namespace FileNameCheck {

// Every refused character of name, in order, repeats included.
QList<QChar> illegalCharactersIn(const QString &name);
// The characters once each, in first-seen order, separated by blanks.
QString joinIllegalCharacters(const QList<QChar> &characters);
// Why a name the user typed cannot be used: it holds refused characters, ends in a full stop
// or is blank. The characters found go into illegal.
bool isRefusedName(const QString &name, QList<QChar> *illegal);
// The error label in red (faint when disabled) and the OK button, off, as "Rename file". The
// texts are translated in the dialog's context.
void setUpForm(QDialogButtonBox *box, QLabel *errorLabel, const char *context);
// The directory of filePath below folderPath with a trailing "/", empty at the folder's root.
QString relativeDirectory(const QString &filePath, const QString &folderPath);
// For a name starting or ending with a blank: says so in the error label and offers the No
// button as "Use invalid name", which it returns; otherwise null. An earlier No button goes.
QPushButton *reportLeadingOrTrailingSpaces(const QString &name, QLabel *errorLabel, QDialogButtonBox *box,
                                           const char *context);
// Judges an edit of the name field: OK on exactly when the name can be used, else why not in
// the error label; returns what reportLeadingOrTrailingSpaces does. An unchanged name (the
// file name of the current relative path) cannot be used, and needs no reason.
QPushButton *judgeEdit(const QString &text, const QString &currentRelativePath, QLabel *errorLabel,
                       QDialogButtonBox *box, const char *context);
void removeNoButton(QDialogButtonBox *box);

} // namespace FileNameCheck

} // namespace HKV
