/*
 * Gives the GUI its desktop helpers: links and mail, modal boxes, folder choice, texts fitted to a
 * widget, the virtual-files question and window handling. Three replaceable functions, held in
 * function-local statics, stand between these helpers and the desktop; a setter stores one, and
 * the next call uses it or falls back to Qt while it is empty. openBrowser() and
 * openEmailComposer() both go out through openUrl() and report a failed launch through
 * showMessageBox(), so replacing the opener and the answerer covers both paths without a window.
 * The statics carry no lock, so setters and helpers belong on the same thread.
 */
#include "guiutility.h"

#include "plugin.h"
#include "utility.h"
#include "vfs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QWidget>
#include <QWindow>

namespace HKV {

// Of the two launchers only the mail composer logs here; openBrowser() reports under lcUtility, so
// a filter rule for both has to name both categories.
Q_LOGGING_CATEGORY(lcGuiUtility, "brackwind.gui.utility", QtInfoMsg)

namespace {
// Returned by reference, so that setBrowserOpener() assigns to the very object openUrl() reads.
// Being local to the function, it is built on first use and does not depend on the order in which
// globals are initialised.
Utility::BrowserOpener &browserOpener()
{
    static Utility::BrowserOpener opener;
    return opener;
}

Utility::MessageBoxAnswerer &messageBoxAnswerer()
{
    static Utility::MessageBoxAnswerer answerer;
    return answerer;
}

Utility::DirectoryChooser &directoryChooser()
{
    static Utility::DirectoryChooser chooser;
    return chooser;
}

bool openUrl(const QUrl &url)
{
    // An empty std::function tests false, and calling one would throw, hence the test before the
    // call.
    const auto &opener = browserOpener();
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}
} // namespace

void Utility::setBrowserOpener(BrowserOpener opener)
{
    browserOpener() = std::move(opener);
}

bool Utility::openBrowser(const QUrl &url, QWidget *parent)
{
    if (!url.isValid()) {
        qCWarning(lcUtility) << "URL format is invalid and has been rejected:" << url.toString();
        return false;
    }
    // Only web addresses may pass: the desktop would hand another scheme, such as "file", to some
    // other program. A relative URL like "index.html" is valid but has an empty scheme, so it is
    // turned away here as well.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcUtility) << "URL scheme is not allowed and has been rejected:" << url.toString();
        return false;
    }
    if (!openUrl(url)) {
        qCWarning(lcUtility) << "QDesktopServices::openUrl failed for" << url;
        // The two rejections above are only logged; a failed launch is the one case that can also
        // raise a box.
        if (parent) {
            showMessageBox(QMessageBox::Warning, QCoreApplication::translate("utility", "Could not open browser"),
                           QCoreApplication::translate("utility",
                                                       "There was an error when launching the browser to go to "
                                                       "URL %1. Maybe no default browser is configured?")
                                   .arg(shortenedName(url.toString(), parent)),
                           QMessageBox::Ok, parent);
        }
        return false;
    }
    return true;
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *parent)
{
    // No recipient is set; the user fills it in. Subject "A&B" and body "x=1" give the query
    // "subject=A%26B&body=x%3D1". Percent-encoding leaves plain ASCII, so fromLatin1() loses
    // nothing.
    QUrl url(QStringLiteral("mailto:"));
    // Fully encoded, so that "&", "=" or "#" in a subject or link cannot start another field.
    url.setQuery(QLatin1String("subject=") + QString::fromLatin1(QUrl::toPercentEncoding(subject))
                 + QLatin1String("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(body)));
    if (!openUrl(url)) {
        // The URL holds the message, a private link among it: it stays out of the log.
        qCWarning(lcGuiUtility) << "Could not open the mail composer";
        // Unlike in openBrowser(), the box comes up with a null parent too.
        showMessageBox(QMessageBox::Warning, QCoreApplication::translate("utility", "Could not open email client"),
                       QCoreApplication::translate("utility",
                                                   "There was an error when launching the email client to create a "
                                                   "new message. Maybe no default email client is configured?"),
                       QMessageBox::Ok, parent);
        return false;
    }
    return true;
}

QMessageBox::StandardButton Utility::showMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons, QWidget *parent,
                                                    Qt::TextFormat format)
{
    // The answerer is told neither parent nor format, and its answer is passed on without a check
    // that it is among the buttons.
    if (const auto &answerer = messageBoxAnswerer())
        return answerer(icon, title, text, buttons);
    // Names from the file system or the server would otherwise be taken for markup.
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(format);
    // exec() runs a nested event loop: timers, network replies and other slots go on meanwhile, so
    // a caller must not assume that its objects are unchanged afterwards.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Utility::setMessageBoxAnswerer(MessageBoxAnswerer answerer)
{
    messageBoxAnswerer() = std::move(answerer);
}

QString Utility::chooseExistingDirectory(QWidget *parent, const QString &title, const QString &startDirectory)
{
    if (const auto &chooser = directoryChooser())
        return chooser(parent, title, startDirectory);
    return QFileDialog::getExistingDirectory(parent, title, startDirectory, QFileDialog::ShowDirsOnly);
}

void Utility::setDirectoryChooser(DirectoryChooser chooser)
{
    directoryChooser() = std::move(chooser);
}

QString Utility::vfsAvailabilityText(VfsItemAvailability availability)
{
    // There is no default label, so a compiler that warns of unhandled enumerators points here
    // when one is added. A value outside the enumerators gets the empty string below.
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return QCoreApplication::translate("utility", "Always available locally");
    case VfsItemAvailability::AllHydrated:
        return QCoreApplication::translate("utility", "Currently available locally");
    case VfsItemAvailability::Mixed:
        return QCoreApplication::translate("utility", "Some available online only");
    // These two share one text, whereas the two local states above are told apart.
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        return QCoreApplication::translate("utility", "Available online only");
    }
    return QString();
}

QString Utility::plainToolTip(const QString &text)
{
    // Text without markup comes back unchanged. Otherwise the conversion escapes the angle
    // brackets, which gives rich text that draws them as characters.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

QString Utility::plainActionText(const QString &text)
{
    // replace() edits in place, so it works on a copy. "R&D" becomes "R&&D", which Qt draws as
    // "R&D"; a second pass would show two signs, so apply this once.
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString Utility::shortenedName(const QString &name, const QWidget *label)
{
    // A box made without a parent shows on the primary screen in the font of its kind. A program
    // without a GUI application draws no box: there is nothing to fit.
    if (!label && !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return name;
    // The screen can be null, for instance when none is connected; a width of 1280 pixels stands
    // in then.
    const QScreen *screen = label ? label->screen() : QGuiApplication::primaryScreen();
    // Multiplying first matters in integer arithmetic: 1920 * 9 / 20 is 864 pixels, while 9 / 20
    // alone would be 0.
    const int width = (screen ? screen->availableGeometry().width() : 1280) * 9 / 20;
    // The width is measured in the label's current font, so set the font before asking for the
    // name.
    const QFontMetrics metrics = label ? label->fontMetrics() : QFontMetrics(QApplication::font("QMessageBox"));
    // Cutting the middle keeps the start of a path and the file's extension readable; a name that
    // fits is returned whole.
    return metrics.elidedText(name, Qt::ElideMiddle, width);
}

QString Utility::shortenedWords(const QString &text, const QWidget *label)
{
    // Runs of spaces survive: "a", two spaces and "b" split into "a", an empty word and "b", and
    // join() puts both spaces back. Words parted by a tab or line break count as one.
    QStringList words = text.split(QLatin1Char(' '));
    for (QString &word : words)
        word = shortenedName(word, label);
    return words.join(QLatin1Char(' '));
}

QString Utility::vfsPinActionText()
{
    return QCoreApplication::translate("utility", "Make Always Available Locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return QCoreApplication::translate("utility", "Free Up Local Space");
}

void Utility::askEnableVirtualFiles(QWidget *parent, const std::function<void(bool enable)> &callback)
{
    // Three of the modes answer before this function returns, the two experimental ones only after
    // it. A caller has to finish its own preparations before the call to cope with both.
    switch (bestAvailableVfsMode()) {
    case Vfs::WindowsCfApi:
    case Vfs::Drasnel:
        callback(true);
        return;
    case Vfs::Off:
        // Nothing could serve virtual files: saying yes would leave a folder without them.
        callback(false);
        return;
    case Vfs::WithSuffix:
    case Vfs::XAttr:
        break;
    }

    // Only the suffix mode makes files of another name; the other one keeps each file's own.
    const QString placeholders = bestAvailableVfsMode() == Vfs::WithSuffix
            ? QCoreApplication::translate("utility",
                                          "When the \"virtual files\" mode is enabled no files will be downloaded "
                                          "initially. Instead, a tiny \"%1\" file will be created for each file "
                                          "that exists on the server. The contents can be downloaded by running "
                                          "these files or by using their context menu.")
                      .arg(QStringLiteral(".parvell"))
            : QCoreApplication::translate("utility",
                                          "When the \"virtual files\" mode is enabled no files will be downloaded "
                                          "initially. Instead, an empty placeholder under its own name will be "
                                          "created for each file that exists on the server. The contents are "
                                          "downloaded when a placeholder is opened or by using its context menu.");
    // On the heap, because open() returns at once and the box has to outlive this function.
    auto box = new QMessageBox(
            QMessageBox::Warning, QCoreApplication::translate("utility", "Enable experimental feature?"),
            placeholders + QStringLiteral("\n\n")
                    + QCoreApplication::translate(
                            "utility",
                            "The virtual files mode is mutually exclusive with selective sync. Currently "
                            "unselected folders will be translated to online-only folders and your "
                            "selective sync settings will be reset.\n\n"
                            "Switching to this mode will abort any currently running "
                            "synchronization.\n\n"
                            "This is a new, experimental mode. If you decide to use it, please report any "
                            "issues that come up."),
            QMessageBox::NoButton, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // For custom buttons the result code of finished() is opaque, so the handler compares the
    // clicked button with this one.
    QAbstractButton *enableButton = box->addButton(
            QCoreApplication::translate("utility", "Enable experimental placeholder mode"), QMessageBox::AcceptRole);
    box->addButton(QCoreApplication::translate("utility", "Stay safe"), QMessageBox::RejectRole);
    // One answer whatever ends the box: a button, Escape or closing the window.
    QObject::connect(box, &QDialog::finished, box, [box, enableButton, callback] {
        // Escape or closing the window never yields the enable button, so both answer false.
        callback(box->clickedButton() == enableButton);
        // The box is still emitting finished() here; deleting it directly would pull it away from
        // under its own signal.
        box->deleteLater();
    });
    box->open();
}

QString Utility::displayHost(const QUrl &url)
{
    // host() leaves out the brackets of an IPv6 address. A colon cannot occur in a host name or an
    // IPv4 address, so finding one is enough to put them back.
    const QString host = url.host(QUrl::FullyDecoded);
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
}

void Utility::hideAndDeleteLater(QObject *object)
{
    if (!object)
        return;
    if (auto *window = qobject_cast<QWindow *>(object))
        window->hide();
    // Waiting for the event loop lets an object ask for this from one of its own signal handlers.
    object->deleteLater();
}

void Utility::hideChildWindows(QObject *parent)
{
    // Windows nested deeper are not reached. They are only hidden here; deleting parent stays with
    // the caller.
    const auto windows = parent->findChildren<QWindow *>(Qt::FindDirectChildrenOnly);
    for (QWindow *window : windows)
        window->hide();
}

void Utility::raiseDialog(QWidget *widget)
{
    if (!widget || widget->parentWidget())
        return;
    // showNormal() comes first to bring back a minimised window, though it also ends a maximised
    // state. activateWindow() merely asks for the focus, which the window system may refuse.
    widget->showNormal();
    widget->raise();
    widget->activateWindow();
}

void Utility::styleAsErrorBox(QLabel *label)
{
    label->setStyleSheet(QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                        "background-color: #f2dede; color: #b94a48;"));
    label->setWordWrap(true);
    // sizePolicy() returns a copy, so the change counts only once it is written back. With the
    // size retained, the layout does not jump when the label appears.
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    // Showing the label again is up to the caller.
    label->hide();
}

void Utility::fadeTextColour(QWidget *widget)
{
    QPalette palette = widget->palette();
    QColor colour = palette.color(QPalette::Text);
    // The alpha is set, not scaled, to 128 of 255, so a second call does not fade the text
    // further.
    colour.setAlpha(128);
    // Without a colour group this sets the active, inactive and disabled text alike.
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

} // namespace HKV
