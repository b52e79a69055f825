#pragma once

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QTextOption>

namespace ParvellTest {

// What a shown message box cuts off of its text: its label wraps the text at spaces only, and
// a word wider than the width the box gives the label runs past its edge. Empty when every
// line shows whole, else the widths and the text.
inline QString cutInMessageBox(const QMessageBox *box)
{
    const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return QStringLiteral("the box has no text label");
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    const bool rich = label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich)
        document.setHtml(label->text());
    else
        document.setPlainText(label->text());
    const int width = label->contentsRect().width();
    document.setTextWidth(width);
    if (document.idealWidth() <= width)
        return {};
    return QStringLiteral("a line %1 wide in a label %2 wide: %3")
            .arg(document.idealWidth())
            .arg(width)
            .arg(document.toPlainText());
}

// The same for a text a box shows in that format, as a box without parent shows it.
inline QString cutInMessageBox(const QString &text, Qt::TextFormat format)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Parvell"), text, QMessageBox::Ok);
    box.setTextFormat(format);
    box.show();
    return cutInMessageBox(&box);
}

} // namespace ParvellTest
