/*
 * Qt Test cases for the values behind the sharing views: the Sharee types as QML reads them, the
 * text and icon a Sharee derives, the date field backend's days and bounds, and the password
 * dialog. Each case builds its own objects, and a slot ending in _data supplies the rows that its
 * namesake fetches by column name. The one thing they share is the process time zone, which
 * initTestCase sets before the other slots run; the date cases depend on it to expose a day read
 * in local time.
 */
#include "datefieldbackend.h"
#include "passwordinputdialog.h"
#include "sharee.h"
#include "shareqmltypes.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace HKV;

class TestShareFields : public QObject
{
    Q_OBJECT

    static qint64 utcMsecs(int year, int month, int day, int hour = 0, int minute = 0)
    {
        return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc()).toMSecsSinceEpoch();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // West of UTC, where reading a day in the wrong zone shows the day before.
        qputenv("TZ", "<-05>5");
        tzset();
        // Proves that the zone took effect: midnight UTC on 2 January is 19:00 on 1 January here.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(utcMsecs(2030, 1, 2)).date(), QDate(2030, 1, 1));
    }

    // The search rows' types are reachable from QML, so the view can tell them from recipients.
    void shareeTypesReachQml()
    {
        // The types have to be registered before the component is compiled, as its import is
        // resolved then.
        registerShareQmlTypes();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport brackwind.desktopclient\n"
                          "QtObject { property int search: Sharee.LookupServerSearch; "
                          "property int results: Sharee.LookupServerSearchResults; property int group: Sharee.Group }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // Literal numbers, not the enumerators, so that a renumbered enum fails here.
        QCOMPARE(object->property("search").toInt(), 999);
        QCOMPARE(object->property("results").toInt(), 1000);
        QCOMPARE(object->property("group").toInt(), 1);
    }

    void shareesFormatByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("format");
        QTest::newRow("user") << int(Sharee::User) << QStringLiteral("Staff");
        QTest::newRow("group") << int(Sharee::Group) << QStringLiteral("Staff (group)");
        QTest::newRow("email") << int(Sharee::Email) << QStringLiteral("Staff (email)");
        QTest::newRow("federated") << int(Sharee::Federated) << QStringLiteral("Staff (remote)");
        QTest::newRow("team") << int(Sharee::Team) << QStringLiteral("Staff (team)");
        QTest::newRow("room") << int(Sharee::Room) << QStringLiteral("Staff (conversation)");
        // A search row is no recipient and gets no suffix, just the bare name.
        QTest::newRow("search row") << int(Sharee::LookupServerSearch) << QStringLiteral("Staff");
    }

    void shareesFormatByType()
    {
        QFETCH(int, type);
        QFETCH(QString, format);
        QCOMPARE(Sharee(QStringLiteral("staff"), QStringLiteral("Staff"), Sharee::Type(type)).format(), format);
    }

    void shareeIconFollowsTheColour()
    {
        // The part before the slash is the plain icon; the coloured URL takes the whole name, and
        // only once colouring is on.
        Sharee withIcon(QString(), QStringLiteral("x"), Sharee::LookupServerSearch, QStringLiteral("user/black"));
        QCOMPARE(withIcon.iconUrl(), QStringLiteral("user"));
        QVERIFY(withIcon.iconUrlColoured().isEmpty());
        withIcon.setIconColoured(true);
        QCOMPARE(withIcon.iconUrlColoured(), QStringLiteral("image://svgimage-custom-color/user/black"));
        // False means nothing changed: setIconColoured has already worked out this URL.
        QVERIFY(!withIcon.updateIconUrlColoured());

        Sharee withoutIcon(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User);
        withoutIcon.setIconColoured(true);
        QVERIFY(withoutIcon.iconUrlColoured().isEmpty());
    }

    // The date and its bounds are days in UTC, as the share model gives them: the same instant
    // is the same day for both.
    void boundsAndDateReadTheSameDay()
    {
        Quick::DateFieldBackend backend;
        backend.setDateMsecs(utcMsecs(2030, 1, 2));
        backend.setMinimumDateMsecs(utcMsecs(2030, 1, 2));
        backend.setMaximumDateMsecs(utcMsecs(2030, 1, 9));
        QCOMPARE(backend.date(), QDate(2030, 1, 2));
        QCOMPARE(backend.minimumDate(), QDate(2030, 1, 2));
        QCOMPARE(backend.maximumDate(), QDate(2030, 1, 9));
        QVERIFY(backend.validDate());
        QCOMPARE(backend.minimumDateMsecs(), utcMsecs(2030, 1, 2));

        // One day past the maximum: the backend keeps the date and its text, and only validDate
        // tells that it is out of range.
        backend.setDate(QDate(2030, 1, 10));
        QVERIFY(!backend.validDate());
        QVERIFY(!backend.dateString().isEmpty());
        // The bounds themselves are allowed days.
        backend.setDate(QDate(2030, 1, 9));
        QVERIFY(backend.validDate());
    }

    void boundsAtTheEpochDoNotLimit()
    {
        Quick::DateFieldBackend backend;
        // Zero milliseconds means no bound. Taken as 1 January 1970, it would rule out the date in
        // 2040.
        backend.setMaximumDateMsecs(0);
        backend.setDate(QDate(2040, 5, 5));
        QVERIFY(backend.validDate());
    }

    void sameValueSignalsOnce()
    {
        Quick::DateFieldBackend backend;
        QSignalSpy changed(&backend, &Quick::DateFieldBackend::dateChanged);
        // Both instants are 1 June in UTC. Read locally they would be 18:30 on 1 June and 19:00 on
        // 31 May, and the signal would come more than once.
        backend.setDateMsecs(utcMsecs(2031, 6, 1, 23, 30));
        backend.setDateMsecs(utcMsecs(2031, 6, 1));
        backend.setDate(QDate(2031, 6, 1));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(backend.date(), QDate(2031, 6, 1));
    }

    void textRoundTripsThroughTheFormats()
    {
        Quick::DateFieldBackend backend;
        // Without four year digits the century would be lost on the way through the text.
        QVERIFY(backend.displayFormat().contains(QStringLiteral("yyyy")));
        backend.setDate(QDate(2025, 3, 7));
        const QString text = backend.dateString();
        // A different date in between, so that the comparison below can't pass on the value set
        // first.
        backend.setDate(QDate(2000, 1, 1));
        backend.setDateString(text);
        QCOMPARE(backend.date(), QDate(2025, 3, 7));
        // Text that can't be parsed clears the date instead of leaving the last good one.
        backend.setDateString(QStringLiteral("not a date"));
        QVERIFY(!backend.date().isValid());
        QVERIFY(!backend.validDate());
        QVERIFY(backend.dateString().isEmpty());
    }

    void passwordDialogShowsWhatItIsGiven_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("error");
        QTest::newRow("both") << QStringLiteral("Set a password") << QStringLiteral("Too short");
        QTest::newRow("no description") << QString() << QStringLiteral("Too short");
        QTest::newRow("no error") << QStringLiteral("Set a password") << QString();
    }

    void passwordDialogShowsWhatItIsGiven()
    {
        QFETCH(QString, description);
        QFETCH(QString, error);
        PasswordInputDialog dialog(description, error);
        // A child widget counts as visible only while its window is shown, so the label checks
        // need this.
        dialog.show();
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("passwordLineEditLabel"));
        auto *errorLabel = dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"));
        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
        QVERIFY(label && errorLabel && edit);
        QCOMPARE(label->isVisible(), !description.isEmpty());
        QCOMPARE(errorLabel->isVisible(), !error.isEmpty());
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QTest::keyClicks(edit, QStringLiteral("s3cret"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.password(), QStringLiteral("s3cret"));
    }
};

// The password dialog is a widget, so this test needs a full application object.
QTEST_MAIN(TestShareFields)
#include "testsharefields.moc"
