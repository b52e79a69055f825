/*
 * Opens links and mail drafts, shows message boxes and directory choosers, and supplies the texts
 * for virtual files. Browser, message box and chooser calls first look for a replacement function
 * held in a process-wide static and fall back to the Qt implementation when none is set. The
 * functions build on each other: both open functions go through one helper and report failure with
 * the shared message box, so a replaced answerer also receives those warnings. The question about
 * virtual files is the exception, as it builds its own box and answers through a callback.
 */
#include "guiutility.h"

#include "plugin.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

namespace HKV {

Q_LOGGING_CATEGORY(lcGuiUtility, "brackwind.gui.utility", QtInfoMsg)

namespace {
Utility::BrowserOpener &browserOpener()
{
    // A function-local static is constructed on first use, so a setter may run during start-up
    // without depending on the initialisation order of other files. The reference returned lets
    // the setter and the callers share one object.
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
    const auto &opener = browserOpener();
    // An empty std::function tests false, which selects the desktop's own handler. Web links and
    // mailto links both pass here, so one replacement sees both.
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}
} // namespace

void Utility::setBrowserOpener(BrowserOpener opener)
{
    // Replaces the opener for the whole process. Passing an empty function brings the desktop
    // handler back.
    browserOpener() = std::move(opener);
}

bool Utility::openBrowser(const QUrl &url, QWidget *parent)
{
    if (!url.isValid()) {
        qCWarning(lcGuiUtility) << "URL format is invalid and has been rejected:" << url.errorString();
        return false;
    }
    // Only web schemes may go on, because the desktop would start whatever program is registered
    // for another scheme, such as file. This check comes before the opener, so a replacement never
    // sees a rejected URL.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcGuiUtility) << "URL scheme is not allowed and has been rejected:" << url.scheme();
        return false;
    }
    if (!openUrl(url)) {
        qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
        // Without a parent the failure is only logged and returned, so such a caller has to tell
        // the user itself.
        if (parent) {
            showMessageBox(QMessageBox::Warning, QCoreApplication::translate("utility", "Could not open browser"),
                           QCoreApplication::translate("utility",
                                                       "There was an error when launching the browser to go to "
                                                       "URL %1. Maybe no default browser is configured?")
                                   .arg(url.toString()),
                           QMessageBox::Ok, parent);
        }
        return false;
    }
    return true;
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *parent)
{
    // No recipient is set, so the user fills it in. A subject "A&B" with the body "x" gives the
    // query subject=A%26B&body=x.
    QUrl url(QStringLiteral("mailto:"));
    // Fully encoded, so that "&", "=" or "#" in a subject or link cannot start another field.
    url.setQuery(QLatin1String("subject=") + QString::fromLatin1(QUrl::toPercentEncoding(subject))
                 + QLatin1String("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(body)));
    if (!openUrl(url)) {
        qCWarning(lcGuiUtility) << "Could not open the mail composer";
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
    // A set answerer decides before any widget is created, so no window appears and nothing
    // blocks. It is not given the parent or the text format.
    if (const auto &answerer = messageBoxAnswerer())
        return answerer(icon, title, text, buttons);
    // Names from the file system or the server would otherwise be taken for markup.
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(format);
    // exec() runs a nested event loop until the box is closed, so other events are handled while
    // the caller waits. The result is the standard button that closed it.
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
    // Qt returns a null string when the user cancels, so callers have to check for an empty
    // result.
    return QFileDialog::getExistingDirectory(parent, title, startDirectory, QFileDialog::ShowDirsOnly);
}

void Utility::setDirectoryChooser(DirectoryChooser chooser)
{
    directoryChooser() = std::move(chooser);
}

void Utility::askEnableVirtualFiles(QWidget *parent, const std::function<void(bool enable)> &callback)
{
    // The mode decides how the callback runs: later with the user's choice, at once with true, or
    // not at all. Callers must not rely on it having run when this function returns.
    switch (bestAvailableVfsMode()) {
    case Vfs::WithSuffix: {
        auto *box = new QMessageBox(
                QMessageBox::Warning, QCoreApplication::translate("utility", "Enable experimental feature?"),
                QCoreApplication::translate("utility",
                                            "When the virtual files mode is enabled, files are not downloaded at "
                                            "first: a small placeholder file stands for each of them and is "
                                            "replaced by the content when it is opened. This mode is experimental."),
                QMessageBox::NoButton, parent);
        // The pointer is kept because a custom button has no StandardButton value; comparing it
        // with clickedButton() is how the answer is recognised.
        QPushButton *enable
                = box->addButton(QCoreApplication::translate("utility", "Enable experimental placeholder mode"),
                                 QMessageBox::AcceptRole);
        box->addButton(QCoreApplication::translate("utility", "Stay safe"), QMessageBox::RejectRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the box without pressing the enable button also ends here and yields false. The
        // callback is captured by copy, since open() returns at once and the caller's reference
        // may be gone by the time the user answers.
        QObject::connect(box, &QMessageBox::finished, box,
                         [box, enable, callback] { callback(box->clickedButton() == enable); });
        box->open();
        break;
    }
    // These modes need no warning, so the callback runs synchronously, before this function
    // returns.
    case Vfs::WindowsCfApi:
    case Vfs::Drasnel:
        callback(true);
        break;
    // The callback is not called for these modes, so code that must run in any case cannot be
    // placed in it.
    case Vfs::Off:
    case Vfs::XAttr:
        break;
    }
}

QString Utility::vfsAvailabilityText(VfsItemAvailability availability)
{
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return QCoreApplication::translate("utility", "Always available locally");
    case VfsItemAvailability::AllHydrated:
        return QCoreApplication::translate("utility", "Currently available locally");
    case VfsItemAvailability::Mixed:
        return QCoreApplication::translate("utility", "Some available online only");
    // Both states share one text, as the user sees no difference between them.
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        return QCoreApplication::translate("utility", "Available online only");
    }
    // Reached only by a value outside the cases above; having no default label lets the compiler
    // warn when a new state is added.
    return QString();
}

QString Utility::vfsPinActionText()
{
    return QCoreApplication::translate("utility", "Make Always Available Locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return QCoreApplication::translate("utility", "Free Up Local Space");
}

} // namespace HKV
