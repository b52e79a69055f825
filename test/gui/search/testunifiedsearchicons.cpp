/*
 * Checks how search results get their icons: a placeholder chosen by provider id, an icon looked
 * up by the name a server sends, and the list of image sources built from a thumbnail and an icon.
 * Each check is a table of inputs and expected paths, and needs neither window nor server.
 */
#include "theme.h"
#include "unifiedsearchicons.h"

#include <QFile>
#include <QTest>

using namespace HKV;
using namespace HKV::UnifiedSearchIcons;

namespace {
// The prefixes follow the "dark" column: a dark background takes the white icons, a light one the
// black.
const QString white = QStringLiteral(":/client/theme/white/");
const QString black = QStringLiteral(":/client/theme/black/");
} // namespace

class TestUnifiedSearchIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The icons are resources of the theme's library, which this test would not load otherwise.
    void initTestCase() { Theme::instance(); }

    // The id is matched by parts and without regard to case: "MAIL" gives the mail icon.
    // "talk-message-files" holds both "talk" and "files", and talk wins, so the order of the tests
    // matters. An unknown id falls back to "change.svg".
    void placeholders_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("expected");
        QTest::newRow("files") << "files" << true << white + "folder.svg";
        QTest::newRow("chat before files") << "talk-message-files" << false << black + "talk.svg";
        QTest::newRow("boards") << "deck" << false << black + "deck.svg";
        QTest::newRow("calendar") << "calendar" << true << white + "calendar.svg";
        QTest::newRow("mail") << "MAIL" << false << black + "email.svg";
        QTest::newRow("comments") << "comments" << true << white + "comment.svg";
        QTest::newRow("anything else") << "weather" << true << white + "change.svg";
    }
    void placeholders()
    {
        QFETCH(QString, providerId);
        QFETCH(bool, dark);
        QFETCH(QString, expected);
        QCOMPARE(placeholderIcon(providerId, dark), expected);
        // Every icon named is one of the program's.
        QVERIFY2(QFile::exists(expected), qPrintable(expected));
    }

    // "icon-settings" has one file for both backgrounds. "icon-nosuch-contacts" is no known key
    // but still gets the contacts icon for its ending. "folder" lacks the "icon-" prefix and gets
    // the fallback, and a full URL passes unchanged.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("expected");
        QTest::newRow("theme folder") << "icon-folder" << true << white + "folder.svg";
        QTest::newRow("common folder") << "icon-settings" << true << ":/client/theme/settings.svg";
        QTest::newRow("unknown key, known kind") << "icon-nosuch-contacts" << false << black + "contacts.svg";
        QTest::newRow("empty key") << "icon-" << false << black + "change.svg";
        QTest::newRow("url") << "https://cdn.example/a.png" << true << "https://cdn.example/a.png";
        QTest::newRow("plain word") << "folder" << true << white + "change.svg";
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        QFETCH(QString, expected);
        QCOMPARE(iconForName(name, dark), expected);
    }

    // Sources are joined by ";" with the thumbnail first, and the flag tells whether a thumbnail
    // is among them.
    void sources_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("isThumbnail");
        // A path with a leading slash replaces the base's whole path, so "/base" appears once and
        // not twice.
        QTest::newRow("thumbnail and icon")
                << "/base/core/preview?fileId=7&x=32"
                << "icon-folder"
                << "https://h/base/core/preview?fileId=7&x=32;" + white + "folder.svg" << true;
        QTest::newRow("icon only") << ""
                                   << "/base/apps/files/img/app.svg"
                                   << "https://h/base/apps/files/img/app.svg" << false;
        QTest::newRow("resource") << ""
                                  << ":/client/theme/black/folder.svg"
                                  << ":/client/theme/black/folder.svg" << false;
        QTest::newRow("relative thumbnail") << "core/preview.png"
                                            << ""
                                            << "https://h/core/preview.png" << true;
        QTest::newRow("full urls unchanged") << "https://cdn.example/t.png"
                                             << "https://cdn.example/i.svg"
                                             << "https://cdn.example/t.png;https://cdn.example/i.svg" << true;
        QTest::newRow("neither") << ""
                                 << ""
                                 << "" << false;
    }
    void sources()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(QString, expected);
        QFETCH(bool, isThumbnail);
        // The last argument asks for the dark variant, hence the white folder in the first row.
        const auto [list, thumb] = iconList(thumbnail, icon, QUrl(QStringLiteral("https://h/base")), true);
        QCOMPARE(list, expected);
        QCOMPARE(thumb, isThumbnail);
    }
};

QTEST_GUILESS_MAIN(TestUnifiedSearchIcons)
#include "testunifiedsearchicons.moc"
