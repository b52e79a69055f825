/*
 * Shows the licence text and build details in a dialog. customizeStyle builds the whole text and
 * runs once from the constructor, then again from changeEvent, since the link colours are fixed in
 * the string.
 */
#include "legalnotice.h"
#include "ui_legalnotice.h"

#include "theme.h"

#include <QEvent>

namespace HKV {

LegalNotice::LegalNotice(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::LegalNotice)
{
    _ui->setupUi(this);
    setWindowTitle(QString());
    connect(_ui->closeButton, &QPushButton::clicked, this, &LegalNotice::accept);
    customizeStyle();
}

LegalNotice::~LegalNotice()
{
    delete _ui;
}

void LegalNotice::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // Each of the three events can change the colours, and setting the text again is harmless
        // when they stayed the same.
        customizeStyle();
        break;
    default:
        break;
    }
    // The base class still has to see every event, including those handled above.
    QDialog::changeEvent(event);
}

void LegalNotice::customizeStyle()
{
    const QString product = Theme::instance()->appNameGUI();
    QString notice = tr("<p>Copyright 2024-2026 The %1 developers</p>").arg(product);
    notice += tr("<p>Licensed under the GNU General Public License (GPL) Version 2.0 or any later version.</p>");
    // One arg() call fills both places marked %1.
    notice += tr("<p>%1 and the %1 logo are trademarks of their makers.</p>").arg(product);
    notice += QStringLiteral("<p>&nbsp;</p>");
    notice += Theme::instance()->aboutDetails();
    Theme::replaceLinkColorStringBackgroundAware(notice);

    _ui->notice->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->notice->setText(notice);
    _ui->notice->setWordWrap(true);
    _ui->notice->setOpenExternalLinks(true);
}

} // namespace HKV
