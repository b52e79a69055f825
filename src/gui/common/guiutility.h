#pragma once

#include "pinstate.h"

#include <QMessageBox>
#include <QUrl>

#include <functional>

class QLabel;
class QObject;
class QWidget;

namespace HKV::Utility {

// Opens an http or https URL in the user's browser; false, having opened nothing, for any
// other URL or when the desktop could not open it (then a warning box when parent is given).
bool openBrowser(const QUrl &url, QWidget *parent = nullptr);

// What openBrowser() and openEmailComposer() hand the URL to, QDesktopServices::openUrl unless
// replaced; an empty function restores that. Tests put a browser of their own here.
using BrowserOpener = std::function<bool(const QUrl &url)>;
void setBrowserOpener(BrowserOpener opener);

// Opens the desktop's mail composer on a new message with the subject and body; false, after an
// error box, when the desktop could not.
bool openEmailComposer(const QString &subject, const QString &body, QWidget *parent = nullptr);

// Shows a modal box and returns the button picked. Every box of the socket commands goes
// through here, so that tests can answer instead of a user. The text is plain unless the caller
// asks for rich text (and then escapes what it puts in).
QMessageBox::StandardButton showMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           QWidget *parent = nullptr, Qt::TextFormat format = Qt::PlainText);

// Answers showMessageBox() in place of a modal box; an empty function restores the box.
using MessageBoxAnswerer = std::function<QMessageBox::StandardButton(
        QMessageBox::Icon icon, const QString &title, const QString &text, QMessageBox::StandardButtons buttons)>;
void setMessageBoxAnswerer(MessageBoxAnswerer answerer);

// Asks for an existing folder with the platform's chooser; empty when cancelled. Tests put a
// chooser of their own in its place; an empty function restores the dialog.
QString chooseExistingDirectory(QWidget *parent, const QString &title, const QString &startDirectory);
using DirectoryChooser = std::function<QString(QWidget *parent, const QString &title, const QString &startDirectory)>;
void setDirectoryChooser(DirectoryChooser chooser);

// A tool tip that shows the text as the characters it is: Qt draws one that looks like markup
// as markup, remote images included.
QString plainToolTip(const QString &text);
// The text of an action, menu entry or button that shows each "&" as the character: Qt takes
// one for the mark of a keyboard shortcut, and a server's or user's text means the character.
QString plainActionText(const QString &text);
// A name from outside (a file name, a path) as a label shows it, shortened in its middle to
// at most nine twentieths of the free width of the label's screen: a long name cannot make the
// label's window wider than the screen, with a sentence around it or a second name beside it.
// Without a label, as a message box without a parent shows it.
QString shortenedName(const QString &name, const QWidget *label);
// A sentence for a label that wraps it, with each word shortened as a name: a path or address
// in it has no space to wrap at and would otherwise set the label's least width.
QString shortenedWords(const QString &text, const QWidget *label);

// The texts of the virtual-file entries of the file manager's menu.
QString vfsAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeSpaceActionText();

// Whether virtual files may be switched on, answered once through the callback: at once where
// the best mode needs no consent, later from a non-blocking question where it is experimental,
// false when no mode is available.
void askEnableVirtualFiles(QWidget *parent, const std::function<void(bool enable)> &callback);

// The host of a URL as people write it beside a port: an IPv6 address in brackets ("[::1]").
QString displayHost(const QUrl &url);

// Hides the object if it is a window, then deletes it on the next pass of the event loop. Qt
// Quick lets go of the textures and images a window drew with when the window is hidden; a
// window deleted while shown keeps them until the end of the program and beyond.
void hideAndDeleteLater(QObject *object);
// Hides every window among the children of parent, so that deleting parent frees all they drew.
void hideChildWindows(QObject *parent);
// Brings a top-level widget to the front; nothing for a null or a child widget.
void raiseDialog(QWidget *widget);

// A label that shows an error in a red box; hidden until given a text, keeping its place.
void styleAsErrorBox(QLabel *label);
// Half-transparent text, for what is secondary.
void fadeTextColour(QWidget *widget);

} // namespace HKV::Utility
