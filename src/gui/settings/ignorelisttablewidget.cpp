/*
 * Shows exclude patterns in a table and turns the table back into a file. Reading splits each line
 * into pattern and deletion mark, and hangs the comments before it on the pattern's item along
 * with the file's path. Removing a row hands its comments on to the next row of the same file, or
 * to _trailingComments if there is none. Writing walks the rows in order, skips those that are not
 * enabled, and puts comments back only into the file they came from.
 */
#include "ignorelisttablewidget.h"
#include "ui_ignorelisttablewidget.h"

#include "folderman.h"
#include "guiutility.h"

#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QLoggingCategory>
#include <QSaveFile>

#include <utility>

namespace HKV {

Q_LOGGING_CATEGORY(lcIgnoreList, "brackwind.gui.ignorelist", QtInfoMsg)

namespace {
constexpr int patternColumn = 0;
constexpr int deletableColumn = 1;
// On a pattern item of an editable file: the comment and empty lines before it, and the file.
constexpr int commentsRole = Qt::UserRole;
constexpr int sourceFileRole = Qt::UserRole + 1;
} // namespace

IgnoreListTableWidget::IgnoreListTableWidget(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::IgnoreListTableWidget>())
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->setupUi(this);

    ui->descriptionLabel->setText(
            tr("Files or folders matching a pattern will not be synchronized.\n\n"
               "Items where deletion is allowed will be deleted if they prevent a directory from being removed. "
               "This is useful for meta data."));

    // Nothing is selected yet. slotItemSelectionChanged enables the button once an editable row is
    // current.
    ui->removePushButton->setEnabled(false);
    connect(ui->tableWidget, &QTableWidget::itemSelectionChanged, this,
            &IgnoreListTableWidget::slotItemSelectionChanged);
    connect(ui->removePushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(ui->addPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(ui->removeAllPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);

    ui->tableWidget->resizeColumnsToContents();
    ui->tableWidget->horizontalHeader()->setSectionResizeMode(patternColumn, QHeaderView::Stretch);
    ui->tableWidget->verticalHeader()->setVisible(false);
}

IgnoreListTableWidget::~IgnoreListTableWidget() = default;

void IgnoreListTableWidget::slotItemSelectionChanged()
{
    const QTableWidgetItem *item = ui->tableWidget->currentItem();
    // Both items of a read-only row lack ItemIsEnabled, so the answer is the same whichever column
    // is current.
    ui->removePushButton->setEnabled(item && (item->flags() & Qt::ItemIsEnabled));
}

void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    // The row's comments stay in the file, before the next pattern of that file.
    const int current = ui->tableWidget->currentRow();
    if (const QTableWidgetItem *removed = ui->tableWidget->item(current, patternColumn)) {
        QStringList comments = removed->data(commentsRole).toStringList();
        const QString source = removed->data(sourceFileRole).toString();
        QTableWidgetItem *next = nullptr;
        // Looks for the next row from the same file, passing over rows typed in by the user, which
        // have no source. If a pattern with "#a" is removed and the next one has "#b", that one
        // then carries "#a", "#b".
        for (int row = current + 1; !next && row < ui->tableWidget->rowCount(); ++row) {
            QTableWidgetItem *item = ui->tableWidget->item(row, patternColumn);
            if (item->data(sourceFileRole).toString() == source)
                next = item;
        }
        if (!comments.isEmpty() && !source.isEmpty()) {
            if (next) {
                next->setData(commentsRole, comments + next->data(commentsRole).toStringList());
            } else {
                // The removed row's comments stood before the trailing ones, so they go in front
                // to keep the file's order.
                comments += _trailingComments.value(source);
                _trailingComments.insert(source, comments);
            }
        }
    }
    ui->tableWidget->removeRow(current);
    // The button stays enabled as long as one editable row is left. Read-only rows don't count.
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
        if (ui->tableWidget->item(row, patternColumn)->flags() & Qt::ItemIsEnabled)
            return;
    }
    ui->removeAllPushButton->setEnabled(false);
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    // Read-only rows go too, and IgnoreListEditor adds its own again after calling this.
    ui->tableWidget->setRowCount(0);
    // Otherwise the next write would put back comments of patterns that are gone.
    _trailingComments.clear();
}

void IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file)
{
    QByteArray content;
    const auto appendLines = [&content](const QStringList &lines) {
        for (const QString &line : lines)
            content += line.toUtf8() + '\n';
    };
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *patternItem = ui->tableWidget->item(row, patternColumn);
        // A row without ItemIsEnabled is read-only and belongs to no user file.
        if (!(patternItem->flags() & Qt::ItemIsEnabled))
            continue;
        // Rows loaded from another file, such as the system's after a restore of defaults, give
        // their pattern but not their comments.
        if (patternItem->data(sourceFileRole).toString() == file)
            appendLines(patternItem->data(commentsRole).toStringList());
        const QString pattern = patternItem->text();
        // The prefix tells the reader how to take the line. A pattern "#x" is written as "\#x",
        // since it would otherwise come back as a comment; with deletion allowed it becomes "]#x",
        // where the bracket already prevents that.
        if (ui->tableWidget->item(row, deletableColumn)->checkState() == Qt::Checked)
            content += ']';
        else if (pattern.startsWith(QLatin1Char('#')))
            content += '\\';
        content += pattern.toUtf8() + '\n';
    }
    appendLines(_trailingComments.value(file));

    // Written beside and renamed over it: a failure midway keeps every pattern the file had.
    // Unbuffered, since a short write while flushing a buffer would not stop the commit.
    QSaveFile saveFile(file);
    // write() returns the number of bytes taken or -1, so comparing it with the full size catches
    // a short write as well as an error.
    bool saved
            = saveFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && saveFile.write(content) == content.size();
    if (!saved)
        saveFile.cancelWriting();
    // commit() runs only after a complete write, and its own failure is reported the same way.
    saved = saved && saveFile.commit();
    if (!saved) {
        qCWarning(lcIgnoreList) << "Could not write the exclude file" << file << saveFile.errorString();
        Utility::showMessageBox(QMessageBox::Warning, tr("Could not open file"),
                                tr("Cannot write changes to \"%1\".").arg(Utility::shortenedName(file, this)),
                                QMessageBox::Ok, this);
        return;
    }

    FolderMan *folderMan = FolderMan::instance();
    for (Folder *folder : folderMan->map()) {
        // Marked before the folder is scheduled, so that the run this starts already finds the
        // mark.
        folder->journalDb()->forceRemoteDiscoveryNextSync();
        folderMan->scheduleFolder(folder);
    }
}

void IgnoreListTableWidget::slotAddPattern()
{
    bool okClicked = false;
    const QString pattern = QInputDialog::getText(this, tr("Add Ignore Pattern"), tr("Add a new ignore pattern:"),
                                                  QLineEdit::Normal, QString(), &okClicked);
    // Cancel and an empty pattern both add nothing.
    if (!okClicked || pattern.isEmpty())
        return;
    // The new row has no source file and no comments. It reaches the disk only when the table is
    // written.
    addPattern(pattern, false, false);
    ui->tableWidget->scrollToBottom();
}

// Appends to the rows already there. A file that can't be opened adds none and reports nothing.
void IgnoreListTableWidget::readIgnoreFile(const QString &file, bool readOnly)
{
    QFile ignores(file);
    if (!ignores.open(QIODevice::ReadOnly))
        return;
    QStringList comments;
    while (!ignores.atEnd()) {
        QString line = QString::fromUtf8(ignores.readLine());
        // The last line of a file may lack the newline, so it is removed only where present.
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        // This one line gets no row, so it is dropped when the table is written back. Comments
        // gathered before it move on to the next pattern.
        if (line == QLatin1String("\\#*#"))
            continue;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            comments.append(line);
            continue;
        }
        bool deletable = false;
        // "]abc" becomes the pattern "abc" with its deletion box checked.
        if (line.startsWith(QLatin1Char(']'))) {
            deletable = true;
            line.remove(0, 1);
        }
        const int row = addPattern(line, deletable, readOnly);
        if (!readOnly) {
            QTableWidgetItem *patternItem = ui->tableWidget->item(row, patternColumn);
            // Hands over the gathered lines and leaves the list empty for the next pattern.
            patternItem->setData(commentsRole, std::exchange(comments, {}));
            patternItem->setData(sourceFileRole, file);
        }
        // Has an effect for read-only files, whose comments are not kept.
        comments.clear();
    }
    // Lines after the last pattern have no row to hang on, so they are kept under the file's path.
    if (!readOnly && !comments.isEmpty())
        _trailingComments[file] += comments;
}

// Appends a row and returns its index, which readIgnoreFile uses to attach comments and source to
// the new item. The table takes ownership of both items.
int IgnoreListTableWidget::addPattern(const QString &pattern, bool deletable, bool readOnly)
{
    const int newRow = ui->tableWidget->rowCount();
    ui->tableWidget->setRowCount(newRow + 1);

    auto *patternItem = new QTableWidgetItem(pattern);
    ui->tableWidget->setItem(newRow, patternColumn, patternItem);

    auto *deletableItem = new QTableWidgetItem;
    // Without ItemIsEditable, only the check box can be changed in this column.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    ui->tableWidget->setItem(newRow, deletableColumn, deletableItem);

    if (readOnly) {
        // The exclusive or clears the flag because both items have it set at this point. On an
        // item without it, the same line would switch it on.
        patternItem->setFlags(patternItem->flags() ^ Qt::ItemIsEnabled);
        patternItem->setToolTip(readOnlyTooltip);
        deletableItem->setFlags(deletableItem->flags() ^ Qt::ItemIsEnabled);
    }

    ui->removeAllPushButton->setEnabled(true);
    return newRow;
}

} // namespace HKV
