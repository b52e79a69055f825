/*
 * Shows the program's about text and leads on to its documentation and legal notice. The text is
 * built anew whenever the style is applied, because the link colour is written into the string
 * itself.
 */
#include "infosettings.h"
#include "ui_infosettings.h"

#include "guiutility.h"
#include "legalnotice.h"
#include "settingsstyle.h"
#include "theme.h"

namespace HKV {

namespace {

QString aboutText()
{
    // Works on a copy, which the next call recolours in place.
    QString about = Theme::instance()->about();
    Theme::replaceLinkColorStringBackgroundAware(about);
    return about;
}

} // namespace

InfoSettings::InfoSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::InfoSettings)
{
    _ui->setupUi(this);
    _ui->infoAndUpdatesLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->infoAndUpdatesLabel->setText(aboutText());
    // Lets the label open clicked links itself, so no slot is needed.
    _ui->infoAndUpdatesLabel->setOpenExternalLinks(true);

    connect(_ui->legalNoticeButton, &QPushButton::clicked, this, &InfoSettings::slotShowLegalNotice);
    connect(_ui->usageDocumentationButton, &QPushButton::clicked, this,
            [] { Utility::openBrowser(QUrl(Theme::instance()->helpUrl())); });

    customizeStyle();
}

InfoSettings::~InfoSettings()
{
    delete _ui;
}

QSize InfoSettings::sizeHint() const
{
    return QSize(720, QWidget::sizeHint().height());
}

void InfoSettings::slotStyleChanged()
{
    customizeStyle();
}

void InfoSettings::slotShowLegalNotice()
{
    auto *notice = new LegalNotice(this);
    // open() returns at once, so the dialog has to live on the heap. It deletes itself when
    // closed, or goes with this page if that is destroyed first.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->open();
}

void InfoSettings::customizeStyle()
{
    SettingsStyle::polishPage(this);
    // The link colour follows the palette.
    _ui->infoAndUpdatesLabel->setText(aboutText());
    // No update function on this platform.
    _ui->updatesContainer->hide();
    _ui->updatesGroupBox->hide();
}

} // namespace HKV
