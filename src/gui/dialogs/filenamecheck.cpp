#include "filenamecheck.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace HKV::FileNameCheck {

namespace {
constexpr QStringView refusedCharacters = u"\\/:?*\"<>|";
}

QList<QChar> illegalCharactersIn(const QString &name)
{
    QList<QChar> found;
    for (const QChar c : name) {
        if (refusedCharacters.contains(c))
            found.append(c);
    }
    return found;
}

QString joinIllegalCharacters(const QList<QChar> &characters)
{
    QString joined;
    for (const QChar c : characters) {
        if (joined.isEmpty()) {
            joined = c;
        } else if (!joined.contains(c)) {
            joined += QLatin1Char(' ');
            joined += c;
        }
    }
    return joined;
}

bool isRefusedName(const QString &name, QList<QChar> *illegal)
{
    *illegal = illegalCharactersIn(name);
    // A blank name would make the rename's target the directory holding the file.
    return !illegal->isEmpty() || name.endsWith(QLatin1Char('.')) || name.trimmed().isEmpty();
}

void setUpForm(QDialogButtonBox *box, QLabel *errorLabel, const char *context)
{
    QPalette palette = errorLabel->palette();
    const QColor red(255, 0, 0, 200);
    palette.setColor(QPalette::Active, QPalette::WindowText, red);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, red);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    errorLabel->setPalette(palette);
    QPushButton *ok = box->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(QCoreApplication::translate(context, "Rename file"));
}

QPushButton *reportLeadingOrTrailingSpaces(const QString &name, QLabel *errorLabel, QDialogButtonBox *box,
                                           const char *context)
{
    removeNoButton(box);
    const bool leading = name.startsWith(QLatin1Char(' '));
    const bool trailing = name.endsWith(QLatin1Char(' '));
    if (!leading && !trailing)
        return nullptr;
    errorLabel->setText(leading && trailing
                                ? QCoreApplication::translate(context, "Filename contains leading and trailing spaces.")
                                : leading ? QCoreApplication::translate(context, "Filename contains leading spaces.")
                                          : QCoreApplication::translate(context, "Filename contains trailing spaces."));
    QPushButton *no = box->addButton(QDialogButtonBox::No);
    no->setText(QCoreApplication::translate(context, "Use invalid name"));
    return no;
}

QPushButton *judgeEdit(const QString &text, const QString &currentRelativePath, QLabel *errorLabel,
                       QDialogButtonBox *box, const char *context)
{
    QList<QChar> illegal;
    // The field holds the name alone, also for a file further down the folder.
    const bool unchanged = text == QFileInfo(currentRelativePath).fileName();
    const bool refused = isRefusedName(text, &illegal);
    const bool valid = !unchanged && !refused;
    errorLabel->clear();
    // Blanks at either end do not stop the rename: they are trimmed on accept.
    QPushButton *no = reportLeadingOrTrailingSpaces(text, errorLabel, box, context);
    if (!no && refused)
        errorLabel->setText(QCoreApplication::translate(context, "Filename contains illegal characters: %1")
                                    .arg(joinIllegalCharacters(illegal)));
    box->button(QDialogButtonBox::Ok)->setEnabled(valid);
    return no;
}

QString relativeDirectory(const QString &filePath, const QString &folderPath)
{
    // Only the folder's own prefix goes: its path may occur again further down.
    QString directory = QFileInfo(filePath).path() + QLatin1Char('/');
    if (directory.startsWith(folderPath))
        directory.remove(0, folderPath.size());
    if (!directory.isEmpty() && !directory.endsWith(QLatin1Char('/')))
        directory += QLatin1Char('/');
    return directory;
}

void removeNoButton(QDialogButtonBox *box)
{
    if (QPushButton *no = box->button(QDialogButtonBox::No)) {
        box->removeButton(no);
        delete no;
    }
}

} // namespace HKV::FileNameCheck
