#include "envguard.h"
#include "ownprocess.h"
#include "scratchdir.h"
#include "servernumbers.h"
#include "syncfileitemenums.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

#include <limits>

using namespace HKV;
using namespace ParvellTest;

namespace {
// A time with a seconds field that a wrong format would garble.
const QDateTime conflictTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);

QString systemDecimal(QString text)
{
    return text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
}
} // namespace

class TestUtility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void octetsToString_data()
    {
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<QString>("text");
        constexpr qint64 mb = 1048576;
        constexpr qint64 gb = mb * 1024;
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a kilobyte") << qint64(1023) << "1023 B";
        QTest::newRow("one kilobyte") << qint64(1024) << "1 KB";
        QTest::newRow("kilobytes round") << qint64(1536) << "2 KB";
        QTest::newRow("one megabyte") << mb << "1 MB";
        QTest::newRow("one and a half megabytes") << qint64(1572864) << "1.5 MB";
        QTest::newRow("just below 9.95 MB") << qint64(9.95 * mb) - 1 << "9.9 MB";
        QTest::newRow("just above 9.95 MB") << qint64(9.95 * mb) + 1 << "10 MB";
        QTest::newRow("gigabytes") << gb * 11 / 2 << "5.5 GB";
        QTest::newRow("many gigabytes") << gb * 123 << "123 GB";
        QTest::newRow("terabyte") << gb * 1024 << "1 TB";
    }

    void octetsToString()
    {
        QFETCH(qint64, octets);
        QFETCH(QString, text);
        QCOMPARE(Utility::octetsToString(octets), text);
    }

    void compactFormatDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("prec");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("trailing zero dropped") << 1.50 << 2 << QString() << "1.5";
        QTest::newRow("whole with unit") << 2.00 << 2 << "MB"
                                         << "2 MB";
        QTest::newRow("no decimals keeps integer zeros") << 100.0 << 0 << QString() << "100";
        QTest::newRow("integer zeros before the fraction") << 100.0 << 2 << QString() << "100";
        QTest::newRow("rounded") << 1.256 << 2 << QString() << "1.26";
    }

    void compactFormatDouble()
    {
        QFETCH(double, value);
        QFETCH(int, prec);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        QCOMPARE(Utility::compactFormatDouble(value, prec, unit), systemDecimal(text));
    }

    void convertSize_data()
    {
        QTest::addColumn<quint64>("value");
        QTest::addColumn<quint32>("asUint");
        QTest::addColumn<qint32>("asInt");
        QTest::newRow("small") << quint64(5) << 5u << 5;
        QTest::newRow("above int") << quint64(2147483648u) << 2147483648u << 2147483647;
        QTest::newRow("above uint") << quint64(4294967296ull) << 4294967295u << 2147483647;
    }

    void convertSize()
    {
        QFETCH(quint64, value);
        QFETCH(quint32, asUint);
        QFETCH(qint32, asInt);
        size_t u = value;
        QCOMPARE(Utility::convertSizeToUint(u), asUint);
        QCOMPARE(u, size_t(asUint));
        size_t i = value;
        QCOMPARE(Utility::convertSizeToInt(i), asInt);
        QCOMPARE(i, size_t(asInt));
    }

    // Server numbers out of what the client holds read as unknown, never wrapped or cut.
    void serverByteCount_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("whole") << QStringLiteral("1000") << qint64(1000);
        QTest::newRow("fraction truncated") << QStringLiteral("12.7") << qint64(12);
        QTest::newRow("unlimited passes") << QStringLiteral("-3") << qint64(-3);
        QTest::newRow("fifteen digits") << QStringLiteral("999999999999999") << qint64(999999999999999);
        QTest::newRow("sixteen digits round as a double")
                << QStringLiteral("9007199254740993") << qint64(9007199254740992);
        QTest::newRow("leading zeros") << QStringLiteral("007") << qint64(7);
        QTest::newRow("minus zero") << QStringLiteral("-0") << qint64(0);
        QTest::newRow("minus alone") << QStringLiteral("-") << qint64(-1);
        QTest::newRow("plus sign") << QStringLiteral("+5") << qint64(5);
        QTest::newRow("white space around") << QStringLiteral(" 12 ") << qint64(12);
        QTest::newRow("digits then letters") << QStringLiteral("12ab") << qint64(-1);
        QTest::newRow("not a number") << QStringLiteral("abc") << qint64(-1);
        QTest::newRow("empty") << QString() << qint64(-1);
        QTest::newRow("largest double below 2^63")
                << QStringLiteral("9223372036854774784") << qint64(9223372036854774784LL);
        // As a double the greatest 64-bit number is 2^63 itself.
        QTest::newRow("2^63 - 1 rounds up") << QStringLiteral("9223372036854775807") << qint64(-1);
        QTest::newRow("1e19") << QStringLiteral("1e19") << qint64(-1);
        QTest::newRow("least") << QStringLiteral("-9223372036854775808") << std::numeric_limits<qint64>::min();
        QTest::newRow("below least") << QStringLiteral("-1e19") << qint64(-1);
        QTest::newRow("infinite") << QStringLiteral("inf") << qint64(-1);
        QTest::newRow("not a number value") << QStringLiteral("nan") << qint64(-1);
    }
    void serverByteCount()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        QCOMPARE(Utility::serverByteCount(text), bytes);
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok)
            QCOMPARE(Utility::serverByteCount(number), bytes);
    }

    void serverSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("time") << QStringLiteral("1700000000") << qint64(1700000000);
        QTest::newRow("zero") << QStringLiteral("0") << qint64(0);
        QTest::newRow("greatest") << QStringLiteral("9223372036854775807") << std::numeric_limits<qint64>::max();
        QTest::newRow("2^63") << QStringLiteral("9223372036854775808") << qint64(0);
        QTest::newRow("2^64 - 1") << QStringLiteral("18446744073709551615") << qint64(0);
        QTest::newRow("negative") << QStringLiteral("-5") << qint64(0);
        QTest::newRow("not a number") << QStringLiteral("soon") << qint64(0);
        QTest::newRow("empty") << QString() << qint64(0);
    }
    void serverSeconds()
    {
        QFETCH(QString, text);
        QTEST(Utility::serverSeconds(text), "seconds");
    }

    void timeUntil_data()
    {
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        QTest::addColumn<qint64>("time");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<bool>("secondsKnown");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("minutes"); // -1: unknown
        QTest::newRow("in 119 s") << qint64(1000) << qint64(600) << qint64(1481) << true << qint64(119) << 1;
        QTest::newRow("past") << qint64(1000) << qint64(60) << qint64(2000) << true << qint64(-940) << 0;
        QTest::newRow("greatest end") << max - 60 << qint64(60) << max << true << qint64(0) << 0;
        QTest::newRow("end beyond 64 bits") << max - 10 << qint64(60) << qint64(1700000000) << false << qint64(0) << -1;
        QTest::newRow("remaining beyond 64 bits") << max - 60 << qint64(60) << qint64(-1) << false << qint64(0) << -1;
        QTest::newRow("below 64 bits") << min + 10 << qint64(-60) << qint64(0) << false << qint64(0) << -1;
        QTest::newRow("minutes beyond an int")
                << qint64(0) << qint64(60) * (qint64(std::numeric_limits<int>::max()) + 1) << qint64(0) << true
                << qint64(60) * (qint64(std::numeric_limits<int>::max()) + 1) << -1;
        QTest::newRow("greatest minutes")
                << qint64(0) << qint64(60) * std::numeric_limits<int>::max() + 59 << qint64(0) << true
                << qint64(60) * std::numeric_limits<int>::max() + 59 << std::numeric_limits<int>::max();
    }
    void timeUntil()
    {
        QFETCH(qint64, time);
        QFETCH(qint64, duration);
        QFETCH(qint64, now);
        QFETCH(bool, secondsKnown);
        QFETCH(qint64, seconds);
        QFETCH(int, minutes);
        const std::optional<qint64> remaining = Utility::secondsUntil(time, duration, now);
        QCOMPARE(remaining.has_value(), secondsKnown);
        if (secondsKnown)
            QCOMPARE(*remaining, seconds);
        QCOMPARE(Utility::minutesUntil(time, duration, now).value_or(-1), minutes);
    }

    void serverEnumValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("ownerType"); // -1: none
        QTest::addColumn<int>("status");
        QTest::newRow("0") << QStringLiteral("0") << 0 << 0;
        QTest::newRow("1") << QStringLiteral("1") << 1 << 1;
        QTest::newRow("2") << QStringLiteral("2") << 2 << -1;
        QTest::newRow("3") << QStringLiteral("3") << -1 << -1;
        QTest::newRow("negative") << QStringLiteral("-1") << -1 << -1;
        // Cut to 32 bits it would read as 1.
        QTest::newRow("2^32 + 1") << QStringLiteral("4294967297") << -1 << -1;
        QTest::newRow("beyond 64 bits") << QStringLiteral("18446744073709551617") << -1 << -1;
        QTest::newRow("not a number") << QStringLiteral("user") << -1 << -1;
    }
    void serverEnumValue()
    {
        QFETCH(QString, text);
        QFETCH(int, ownerType);
        QFETCH(int, status);
        const auto asOwnerType = Utility::serverEnumValue<SyncFileItemEnums::LockOwnerType>(text);
        QCOMPARE(asOwnerType ? int(*asOwnerType) : -1, ownerType);
        const auto asStatus = Utility::serverEnumValue<SyncFileItemEnums::LockStatus>(text);
        QCOMPARE(asStatus ? int(*asStatus) : -1, status);
    }

    void durations_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("two");
        QTest::newRow("zero") << quint64(0) << "0 second(s)"
                              << "0 second(s)";
        QTest::newRow("below a second") << quint64(400) << "0 second(s)"
                                        << "0 second(s)";
        QTest::newRow("seconds") << quint64(45000) << "45 second(s)"
                                 << "45 second(s)";
        QTest::newRow("minute and a half") << quint64(90000) << "2 minute(s)"
                                           << "1 minute(s) 30 second(s)";
        QTest::newRow("an hour") << quint64(3600000) << "1 hour(s)"
                                 << "1 hour(s)";
        QTest::newRow("remainder rounds to a whole unit") << quint64(7170000) << "2 hour(s)"
                                                          << "1 hour(s) 60 minute(s)";
        QTest::newRow("year and months") << quint64(31536000000ull + 45ull * 86400000) << "1 year(s)"
                                         << "1 year(s) 2 month(s)";
    }

    void durations()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, one);
        QFETCH(QString, two);
        QCOMPARE(Utility::durationToDescriptiveString1(msecs), one);
        QCOMPARE(Utility::durationToDescriptiveString2(msecs), two);
    }

    void timeAgoInWords_data()
    {
        QTest::addColumn<QDateTime>("dt");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");
        const QDateTime now(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC);
        QTest::newRow("in the future") << now.addSecs(1) << now << "in the future";
        QTest::newRow("same moment") << now << now << "now";
        QTest::newRow("4 seconds") << now.addSecs(-4) << now << "now";
        QTest::newRow("5 seconds") << now.addSecs(-5) << now << "1min";
        QTest::newRow("29 seconds") << now.addSecs(-29) << now << "1min";
        QTest::newRow("30 seconds") << now.addSecs(-30) << now << "1min";
        QTest::newRow("89 seconds") << now.addSecs(-89) << now << "1min";
        QTest::newRow("90 seconds") << now.addSecs(-90) << now << "2min";
        QTest::newRow("an hour") << now.addSecs(-3600) << now << "1h";
        QTest::newRow("23 hours") << QDateTime(QDate(2024, 3, 5), QTime(0, 30), Qt::UTC)
                                  << QDateTime(QDate(2024, 3, 5), QTime(23, 59), Qt::UTC) << "23h";
        QTest::newRow("24 hours") << now.addSecs(-24 * 3600) << now << "1d";
        QTest::newRow("past midnight") << QDateTime(QDate(2024, 3, 4), QTime(23, 55), Qt::UTC)
                                       << QDateTime(QDate(2024, 3, 5), QTime(0, 5), Qt::UTC) << "1d";
        // Midnight passed in UTC but not where the activity was recorded.
        QTest::newRow("other zone, same day there")
                << QDateTime(QDate(2024, 3, 5), QTime(1, 0), Qt::UTC).toTimeZone(QTimeZone(-5 * 3600))
                << QDateTime(QDate(2024, 3, 5), QTime(1, 30), Qt::UTC) << "30min";
        QTest::newRow("other zone, past midnight there")
                << QDateTime(QDate(2024, 3, 5), QTime(4, 55), Qt::UTC).toTimeZone(QTimeZone(-5 * 3600))
                << QDateTime(QDate(2024, 3, 5), QTime(5, 5), Qt::UTC) << "1d";
        // In local time, midnights are the local ones.
        QTest::newRow("local, past midnight")
                << QDateTime(QDate(2024, 7, 4), QTime(23, 55)) << QDateTime(QDate(2024, 7, 5), QTime(0, 5)) << "1d";
        QTest::newRow("local, same day") << QDateTime(QDate(2024, 7, 5), QTime(0, 5))
                                         << QDateTime(QDate(2024, 7, 5), QTime(0, 15)).toUTC() << "10min";
        // Without a time to count from, the current time: a moment ago is "now" at any hour (two
        // hours ago would count as a day in the first two hours after midnight).
        QTest::newRow("current time") << QDateTime::currentDateTimeUtc() << QDateTime() << "now";
    }

    void timeAgoInWords()
    {
        QFETCH(QDateTime, dt);
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        QCOMPARE(Utility::timeAgoInWords(dt, now), text);
    }

    void timeT()
    {
        QCOMPARE(Utility::qDateTimeFromTime_t(1700000000).toMSecsSinceEpoch(), 1700000000000);
        QCOMPARE(Utility::qDateTimeFromTime_t(1700000000).timeSpec(), Qt::LocalTime);
        // Seconds whose milliseconds do not fit are no time at all.
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        for (const qint64 seconds : {max, max / 1000 + 1, min, min / 1000 - 1})
            QVERIFY2(!Utility::qDateTimeFromTime_t(seconds).isValid(), qPrintable(QString::number(seconds)));
        QCOMPARE(Utility::qDateTimeFromTime_t(-1700000000).toMSecsSinceEpoch(), -1700000000000);
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(1999, Qt::UTC)), 1);
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), -1);
    }

    void makeConflictNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("conflict");
        QTest::addColumn<QString>("caseClash");
        QTest::newRow("user with parentheses") << "a/b.txt"
                                               << "A (work)"
                                               << "a/b (conflicted copy A _work_ 2024-03-05 140709).txt"
                                               << "a/b (case clash from 2024-03-05 140709).txt";
        QTest::newRow("leading dot only") << ".bashrc" << QString() << ".bashrc (conflicted copy 2024-03-05 140709)"
                                          << ".bashrc (case clash from 2024-03-05 140709)";
        QTest::newRow("leading dot in a folder")
                << "d/.bashrc" << QString() << "d/.bashrc (conflicted copy 2024-03-05 140709)"
                << "d/.bashrc (case clash from 2024-03-05 140709)";
        QTest::newRow("two extensions") << "b.tar.gz" << QString() << "b.tar (conflicted copy 2024-03-05 140709).gz"
                                        << "b.tar (case clash from 2024-03-05 140709).gz";
        QTest::newRow("dot only in the folder")
                << "dir.d/file" << QString() << "dir.d/file (conflicted copy 2024-03-05 140709)"
                << "dir.d/file (case clash from 2024-03-05 140709)";
        QTest::newRow("user with forbidden characters") << "x.md"
                                                        << "a/b:c*"
                                                        << "x (conflicted copy abc 2024-03-05 140709).md"
                                                        << "x (case clash from 2024-03-05 140709).md";
        QTest::newRow("user of forbidden characters only") << "x.md"
                                                           << "<>"
                                                           << "x (conflicted copy 2024-03-05 140709).md"
                                                           << "x (case clash from 2024-03-05 140709).md";
    }

    // Made names are recognised and lead back to the original name.
    void makeConflictNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, user);
        QFETCH(QString, conflict);
        QFETCH(QString, caseClash);

        const QString made = Utility::makeConflictFileName(fileName, conflictTime, user);
        QCOMPARE(made, conflict);
        QVERIFY(Utility::isConflictFile(made));
        QVERIFY(!Utility::isCaseClashConflictFile(made));
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(made.toUtf8()), fileName.toUtf8());

        const QString clash = Utility::makeCaseClashConflictFileName(fileName, conflictTime);
        QCOMPARE(clash, caseClash);
        QVERIFY(Utility::isCaseClashConflictFile(clash));
        QVERIFY(Utility::isConflictFile(clash));
    }

    void conflictTimeZone()
    {
        const QDateTime plusTwo = conflictTime.toTimeZone(QTimeZone(2 * 3600));
        QCOMPARE(Utility::makeConflictFileName(QStringLiteral("a"), plusTwo, QString()),
                 QStringLiteral("a (conflicted copy 2024-03-05 160709)"));
    }

    void recogniseConflictNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<bool>("caseClash");
        QTest::newRow("plain") << "notes.txt" << false << false;
        QTest::newRow("old form") << "a_conflict-20200101-120000.txt" << true << false;
        QTest::newRow("new form") << "a (conflicted copy 2020-01-01 120000).txt" << true << false;
        QTest::newRow("case clash") << "a (case clash from 2020-01-01 120000).txt" << true << true;
        QTest::newRow("marker in the folder only") << "dir_conflict-1/notes.txt" << false << false;
        QTest::newRow("new marker in the folder only") << "x (conflicted copy 1)/notes.txt" << false << false;
        QTest::newRow("case clash in the folder only") << "x (case clash from 1)/notes.txt" << false << false;
        QTest::newRow("other case") << "a (Conflicted Copy 2020-01-01 120000).txt" << false << false;
    }

    void recogniseConflictNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, conflict);
        QFETCH(bool, caseClash);
        QCOMPARE(Utility::isConflictFile(name), conflict);
        QCOMPARE(Utility::isCaseClashConflictFile(name), caseClash);
    }

    void conflictBaseName_data()
    {
        QTest::addColumn<QByteArray>("conflictName");
        QTest::addColumn<QByteArray>("baseName");
        QTest::newRow("old form") << QByteArray("a_conflict-20200101-120000.txt") << QByteArray("a.txt");
        QTest::newRow("new form") << QByteArray("a (conflicted copy 2020-01-01 120000).txt") << QByteArray("a.txt");
        QTest::newRow("new form with user")
                << QByteArray("a (conflicted copy A 2020-01-01 120000).txt") << QByteArray("a.txt");
        QTest::newRow("user name reading like the old marker")
                << QByteArray("a (conflicted copy x_conflict-1 2020-01-01 120000).txt") << QByteArray("a.txt");
        QTest::newRow("in a folder") << QByteArray("d/a (conflicted copy 2020-01-01 120000).txt")
                                     << QByteArray("d/a.txt");
        QTest::newRow("no marker") << QByteArray("notes.txt") << QByteArray();
    }

    void conflictBaseName()
    {
        QFETCH(QByteArray, conflictName);
        QFETCH(QByteArray, baseName);
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(conflictName), baseName);
    }

    void sanitizeForFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sanitized");
        QTest::newRow("forbidden characters") << "a/b?c<d>e\\f:g*h|i\"j"
                                              << "abcdefghij";
        QTest::newRow("control characters") << "a\tb\nc\x7f"
                                            << "abc";
        QTest::newRow("format characters") << QStringLiteral("a\u200Bb\uFEFFc\U000E0001d") << "abcd";
        QTest::newRow("letters and symbols kept") << QStringLiteral("Zoë (😀) 1.2") << QStringLiteral("Zoë (😀) 1.2");
    }

    void sanitizeForFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, sanitized);
        QCOMPARE(Utility::sanitizeForFileName(name), sanitized);
    }

    void slashes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("leading");
        QTest::addColumn<QString>("trailing");
        QTest::addColumn<QString>("noLeading");
        QTest::addColumn<QString>("noTrailing");
        QTest::newRow("empty") << ""
                               << "/"
                               << "/"
                               << ""
                               << "";
        QTest::newRow("root") << "/"
                              << "/"
                              << "/"
                              << "/"
                              << "/";
        QTest::newRow("name") << "a"
                              << "/a"
                              << "a/"
                              << "a"
                              << "a";
        QTest::newRow("both slashes") << "/a/"
                                      << "/a/"
                                      << "/a/"
                                      << "a/"
                                      << "/a";
        QTest::newRow("double slashes") << "//a//"
                                        << "//a//"
                                        << "//a//"
                                        << "/a//"
                                        << "//a/";
    }

    void slashes()
    {
        QFETCH(QString, path);
        QFETCH(QString, leading);
        QFETCH(QString, trailing);
        QFETCH(QString, noLeading);
        QFETCH(QString, noTrailing);
        QCOMPARE(Utility::leadingSlashPath(path), leading);
        QCOMPARE(Utility::trailingSlashPath(path), trailing);
        QCOMPARE(Utility::noLeadingSlashPath(path), noLeading);
        QCOMPARE(Utility::noTrailingSlashPath(path), noTrailing);
    }

    void cleanPathCheck_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("clean");
        QTest::newRow("absolute") << "/a/b" << true;
        QTest::newRow("relative") << "a/b" << true;
        QTest::newRow("one name") << "a" << true;
        QTest::newRow("three dots") << "/a/..." << true;
        QTest::newRow("dots in names") << "/.a/b./..c/d.." << true;
        QTest::newRow("blank name") << "/a/ " << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("root") << "/" << false;
        QTest::newRow("leading double slash") << "//a" << false;
        QTest::newRow("inner double slash") << "/a//b" << false;
        QTest::newRow("trailing slash") << "/a/" << false;
        QTest::newRow("dot first") << "/./a" << false;
        QTest::newRow("dot last") << "/a/." << false;
        QTest::newRow("dot dot inside") << "/a/../b" << false;
        QTest::newRow("dot dot last") << "/a/.." << false;
        QTest::newRow("dot alone") << "." << false;
        QTest::newRow("dot dot alone") << ".." << false;
        QTest::newRow("relative dot dot") << "../a" << false;
    }

    // A path taken for clean is used as it is: cleaning it must change nothing.
    void cleanPathCheck()
    {
        QFETCH(QString, path);
        QFETCH(bool, clean);
        QCOMPARE(Utility::isCleanPath(path), clean);
        if (clean)
            QCOMPARE(QDir::cleanPath(path), path);
    }

    void concatUrlPath_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QUrlQuery>("query");
        QTest::addColumn<QUrl>("expected");
        const QUrlQuery none;
        const QUrlQuery y(QStringLiteral("y=2"));
        QTest::newRow("both slashes") << QUrl("https://h/dav/") << "/files" << none << QUrl("https://h/dav/files");
        QTest::newRow("no slash") << QUrl("https://h/dav") << "files" << none << QUrl("https://h/dav/files");
        QTest::newRow("slash on the url") << QUrl("https://h/dav/") << "files" << none << QUrl("https://h/dav/files");
        QTest::newRow("slash on the path") << QUrl("https://h/dav") << "/files" << none << QUrl("https://h/dav/files");
        QTest::newRow("empty url path") << QUrl("https://h") << "x" << none << QUrl("https://h/x");
        QTest::newRow("only the query replaced") << QUrl("https://h/dav?x=1") << "" << y << QUrl("https://h/dav?y=2");
        QTest::newRow("empty query removes it") << QUrl("https://h/dav?x=1") << "a" << none << QUrl("https://h/dav/a");
        QTest::newRow("special characters stay path")
                << QUrl("https://h/a%20b") << "c d#?%" << none << QUrl("https://h/a%20b/c%20d%23%3F%25");
        QTest::newRow("brackets escaped")
                << QUrl("https://h/dav") << "[draft] a]b[" << none << QUrl("https://h/dav/%5Bdraft%5D%20a%5Db%5B");
        QTest::newRow("user and port kept")
                << QUrl("https://u@h:8443/r") << "s" << none << QUrl("https://u@h:8443/r/s");
    }

    void concatUrlPath()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, path);
        QFETCH(QUrlQuery, query);
        QFETCH(QUrl, expected);
        const QUrl result = Utility::concatUrlPath(url, path, query);
        QCOMPARE(result.toString(QUrl::FullyEncoded), expected.toString(QUrl::FullyEncoded));
        QCOMPARE(result.hasQuery(), expected.hasQuery());
    }

    // An encoded path is taken as it is: once encoded, an id reaches the server unchanged and a
    // "/" of it stays inside its segment; a path that is not properly encoded is refused.
    void concatEncodedUrlPath_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // empty: an invalid URL
        const QUrl base("https://h/base?x=1");
        const auto segment = [](const char *id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); };
        QTest::newRow("at sign") << base << "index.php/avatar/" + segment("a@b") + "/64"
                                 << "https://h/base/index.php/avatar/a%40b/64";
        QTest::newRow("blank") << base << "p/" + segment("a b") << "https://h/base/p/a%20b";
        QTest::newRow("slash") << base << "p/" + segment("../../status.php") + "/search"
                               << "https://h/base/p/..%2F..%2Fstatus.php/search";
        QTest::newRow("both slashes") << QUrl("https://h/base/") << "/p"
                                      << "https://h/base/p";
        QTest::newRow("no path") << QUrl("https://h") << "p"
                                 << "https://h/p";
        QTest::newRow("raw blank") << base << "p/a b"
                                   << "";
        QTest::newRow("broken escape") << base << "p/a%zz"
                                       << "";
    }

    void concatEncodedUrlPath()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QUrl result = Utility::concatEncodedUrlPath(url, path);
        QCOMPARE(result.isValid(), !expected.isEmpty());
        if (result.isValid())
            QCOMPARE(result.toString(QUrl::FullyEncoded), expected);
    }

    void remoteSyncRootRelative_data()
    {
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("relative");
        QTest::newRow("below the root") << "/Photos/2024/a.jpg"
                                        << "/Photos"
                                        << "2024/a.jpg";
        QTest::newRow("root with slash") << "/Photos/2024/"
                                         << "/Photos/"
                                         << "2024";
        QTest::newRow("outside the root") << "/Other/a.jpg"
                                          << "/Photos"
                                          << "/Other/a.jpg";
        QTest::newRow("prefix of a name is not the root") << "/PhotosOld/a.jpg"
                                                          << "/Photos"
                                                          << "/PhotosOld/a.jpg";
        QTest::newRow("server root") << "/a/b/"
                                     << "/"
                                     << "a/b";
        QTest::newRow("case matters") << "/photos/a.jpg"
                                      << "/Photos"
                                      << "/photos/a.jpg";
    }

    void remoteSyncRootRelative()
    {
        QFETCH(QString, full);
        QFETCH(QString, root);
        QFETCH(QString, relative);
        QCOMPARE(Utility::fullRemotePathToRemoteSyncRootRelative(full, root), relative);
    }

    void normalizeEtag_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("normalized");
        QTest::newRow("quoted gzip") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("bare gzip") << QByteArray("abc-gzip") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("bare") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("abc");
        QTest::newRow("weak gzip") << QByteArray("W/\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("single quote") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void normalizeEtag()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, normalized);
        const QByteArray result = Utility::normalizeEtag(etag);
        QCOMPARE(result, normalized);
        QVERIFY(result.capacity() <= result.size() || result.isEmpty());
    }

    void expandCommandLineOptionValues()
    {
        const QStringList input{QStringLiteral("--name=value"), QStringLiteral("-x=1"),  QStringLiteral("--=1"),
                                QStringLiteral("--empty="),     QStringLiteral("plain"), QStringLiteral("--a=b=c")};
        const QStringList expected{QStringLiteral("--name"), QStringLiteral("value"),   QStringLiteral("-x=1"),
                                   QStringLiteral("--=1"),   QStringLiteral("--empty"), QStringLiteral("plain"),
                                   QStringLiteral("--a"),    QStringLiteral("b=c")};
        QCOMPARE(Utility::expandCommandLineOptionValues(input), expected);
    }

    // The app password and everything of a link but scheme and host stay out of log lines.
    void redactedCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        const auto row = [](const char *name, const QStringList &arguments, const QStringList &expected) {
            QTest::newRow(name) << arguments << expected;
        };
        row("app password", {"parvell", "--apppassword", "pw1", "--userid", "alice"},
            {"parvell", "--apppassword", "<redacted>", "--userid", "alice"});
        row("app password with =", {"--apppassword=pw2"}, {"--apppassword=<redacted>"});
        row("app password missing", {"--apppassword", "--quit"}, {"--apppassword", "--quit"});
        // Mistyped as a user may paste it: one dash, a typographic dash, white space, other case.
        row("app password with one dash", {"-apppassword=pw3"}, {"-apppassword=<redacted>"});
        row("app password with an em dash", {"\u2014apppassword=pw3"}, {"\u2014apppassword=<redacted>"});
        row("app password with an en dash, value next", {"\u2013apppassword", "pw3"},
            {"\u2013apppassword", "<redacted>"});
        row("app password after a space", {" --apppassword=pw3"}, {" --apppassword=<redacted>"});
        row("app password after a tab, value next", {"\t--apppassword", "pw3"}, {"\t--apppassword", "<redacted>"});
        row("app password in capitals", {"--AppPassword=pw3"}, {"--AppPassword=<redacted>"});
        // "=" and then a space, as a user types it: the parser takes the next argument.
        row("app password after = and a space", {"parvell", "--apppassword=", "pw4", "--userid", "alice"},
            {"parvell", "--apppassword=", "<redacted>", "--userid", "alice"});
        row("app password after a colon", {"--apppassword:pw4"}, {"--apppassword:<redacted>"});
        row("app password and value in one argument", {"--apppassword pw4"}, {"--apppassword <redacted>"});
        row("app password after a no-break space", {"--apppassword\u00a0pw4"}, {"--apppassword\u00a0<redacted>"});
        row("app password glued to its value", {"--apppasswordpw4"}, {"--apppassword<redacted>"});
        row("app password after another option's =", {"--logflush=--apppassword", "pw4"},
            {"--logflush=--apppassword", "<redacted>"});
        row("app password in a pasted command line", {"--userid=alice --apppassword pw4"},
            {"--userid=alice --apppassword <redacted>"});
        row("app password file with a colon is no secret", {"--apppasswordfile:/run/pw"},
            {"--apppasswordfile:/run/pw"});
        row("app password file is no secret", {"--apppasswordfile", "/run/pw"}, {"--apppasswordfile", "/run/pw"});
        row("app password without dashes is no option", {"apppassword", "x"}, {"apppassword", "x"});
        row("edit link", {"parvell://open/alice@cloud.example/Docs/a.txt?token=T0k3n"}, {"parvell://open/<redacted>"});
        row("login link", {"parvell://login/server:https://alice:s3cret@cloud.example"},
            {"parvell://login/<redacted>"});
        row("link with a user", {"parvell://alice:s3cret@open/x"}, {"parvell://open/<redacted>"});
        row("link QUrl refuses", {"parvell://cloud.example:port/open?token=s3cret"},
            {"parvell://cloud.example:port/<redacted>"});
        row("query alone", {"parvell://open?token=s3cret"}, {"parvell://open/<redacted>"});
        // What does not read as a host may be the path and query, encoded: none of it is kept.
        row("percent-encoded link", {"parvell://open%2Falice%40cloud.example%2Fa.txt%3Ftoken%3DT0k3n"},
            {"parvell://<redacted>"});
        row("percent-encoded separator", {"parvell%3a%2f%2fopen%2Fa.txt%3Ftoken%3DT0k3n"},
            {"parvell%3a%2f%2f<redacted>"});
        row("half-encoded separator, colon", {"parvell%3A//open/a.txt?token=T0k3n"}, {"parvell%3A//open/<redacted>"});
        row("half-encoded separator, slashes", {"parvell:%2F%2Fopen%2Fa.txt%3Ftoken%3DT0k3n"},
            {"parvell:%2F%2F<redacted>"});
        row("double-encoded separator", {"parvell%253A%252F%252Fopen%252Fa.txt%253Ftoken%253DT0k3n"},
            {"parvell%253A%252F%252F<redacted>"});
        row("white space in the host", {"parvell://open token=T0k3n"}, {"parvell://<redacted>"});
        row("host with a port and a user", {"https://alice:pw@cloud.example:8443?x=T0k3n"},
            {"https://cloud.example:8443/<redacted>"});
        row("root", {"parvell://cloud.example:port/"}, {"parvell://cloud.example:port/"});
        row("server with a password", {"--serverurl", "https://alice:s3cret@cloud.example/sub?x=1"},
            {"--serverurl", "https://cloud.example/<redacted>"});
        row("not a link", {"--logfile", "/tmp/a://b", "sync.parvell"}, {"--logfile", "/tmp/a://b", "sync.parvell"});
        row("link after a space", {" parvell://open/alice@cloud.example/a.txt?token=T0k3n"},
            {" parvell://open/<redacted>"});
        row("link inside a text", {"see\nhttps://alice:s3cret@cloud.example/s?t=T0k3n and parvell://open/?token=T0k3n"},
            {"see\nhttps://cloud.example/<redacted>"});
    }
    void redactedCommandLine()
    {
        QFETCH(QStringList, arguments);
        QTEST(Utility::redactedCommandLine(arguments), "expected");
    }

    // Whatever the parser would take as the app password, and a link's token, stay out of the
    // command line the log shows and of the refusal of any one of its arguments, in every form
    // generated here: the clear secret, any eight characters of it, its percent-encoding and its
    // base64 are all absent.
    void redactionHidesEveryForm()
    {
        const QString secret = QStringLiteral("Qx7/Vt+9&Lm%Kd#4Zr");
        const QList<QByteArray> encodings{QUrl::toPercentEncoding(secret),
                                          QUrl::toPercentEncoding(QString::fromLatin1(QUrl::toPercentEncoding(secret))),
                                          secret.toUtf8().toBase64(),
                                          secret.toUtf8().toBase64(QByteArray::Base64UrlEncoding)};
        qsizetype cases = 0;
        QString failure;
        const auto check = [&](const QStringList &arguments) {
            ++cases;
            QStringList shown = Utility::redactedCommandLine(arguments);
            // The parser refuses an option of the expanded list.
            const QStringList options = Utility::expandCommandLineOptionValues(arguments);
            for (qsizetype i = 0; i < options.size(); ++i)
                shown.append(Utility::redactedOption(options, i));
            const QString text = shown.join(QLatin1Char('\n'));
            const auto leaks = [&] {
                for (qsizetype i = 0; i + 8 <= secret.size(); ++i) {
                    if (text.contains(secret.mid(i, 8)))
                        return true;
                }
                return std::any_of(encodings.cbegin(), encodings.cend(), [&text](const QByteArray &encoded) {
                    return text.contains(QString::fromLatin1(encoded));
                });
            };
            if (failure.isEmpty() && leaks())
                failure = QStringLiteral("%1\n  shows\n%2").arg(arguments.join(QStringLiteral(" | ")), text);
        };
        // Before and after the form: nothing, an option with a value, options without one.
        const QList<QPair<QStringList, QStringList>> surroundings{{{}, {}},
                                                                  {{"--userid", "alice"}, {}},
                                                                  {{}, {"--serverurl", "https://cloud.example"}},
                                                                  {{"--logflush"}, {"--logdebug"}}};
        // Where the first argument of a form may stand: alone, or after another option's "=" or a
        // whole command line pasted into one argument.
        const QStringList embeddings{QString(), QStringLiteral("--logflush="), QStringLiteral("--userid=alice ")};
        const auto checkEverywhere = [&](const QStringList &form) {
            for (const QString &embedding : embeddings) {
                QStringList placed = form;
                placed.first().prepend(embedding);
                for (const auto &[front, back] : surroundings)
                    check(QStringList{QStringLiteral("parvell")} + front + placed + back);
            }
        };

        // The option: what may stand before it, its dashes and case.
        const QStringList leads{"", " ", "\t", "\u00a0", "\u200b", "\u201c", "'"};
        const QStringList dashes{"--", "-", "---", "\u2013", "\u2014", "\u2212", "\u2010\u2010", "\u2013-"};
        const QStringList names{"apppassword", "AppPassword", "APPPASSWORD"};
        // The value in the same argument after these, or in the next one after these.
        const QStringList inside{"=", ":", " ", "\t", "\u00a0", "\u202f", "\u3000", "= ", "=\t", " = ", "==", "=:", ""};
        const QStringList before{"", "=", " ", "\t", "\u00a0", ":", "= ", "=\u200b"};
        for (const QString &lead : leads) {
            for (const QString &dash : dashes) {
                for (const QString &name : names) {
                    const QString option = lead + dash + name;
                    for (const QString &separator : inside)
                        checkEverywhere({option + separator + secret});
                    for (const QString &separator : before) {
                        checkEverywhere({option + separator, secret});
                        checkEverywhere({option + separator, QLatin1Char(' ') + secret});
                        checkEverywhere({option + separator, QLatin1Char('-') + secret});
                    }
                }
            }
        }

        // Links: the separator in the clear, half- or doubly percent-encoded; the token in the
        // path, the query, the user part or encoded as the separator is.
        const QStringList schemes{"parvell", "PARVELL", "https", "nc"};
        const QStringList separators{"://",       "%3A//",
                                     ":%2F%2F",   "%3A%2F%2F",
                                     "%3a%2f%2f", "%253A%252F%252F",
                                     "%253A//",   ":%252F%252F",
                                     "%3A%252F/", "%25253A%25252F%25252F"};
        const QString encoded = QString::fromLatin1(encodings.at(0));
        const QStringList hosts{"open", "cloud.example:8443", "alice:" + secret + "@open",
                                "alice:" + encoded + "@open"};
        const QStringList tails{"/a.txt?token=" + secret,
                                "?token=" + secret,
                                "#" + secret,
                                " token=" + secret,
                                "%2Fa.txt%3Ftoken%3D" + encoded,
                                "%252Fa.txt%253Ftoken%253D" + QString::fromLatin1(encodings.at(1)),
                                "/login/server:https://alice:" + secret + "@cloud.example"};
        const QStringList textBefore{"", " ", "see\n", "\u201c"};
        for (const QString &scheme : schemes) {
            for (const QString &separator : separators) {
                for (const QString &host : hosts) {
                    for (const QString &tail : tails) {
                        for (const QString &text : textBefore) {
                            const QString link = text + scheme + separator + host + tail;
                            checkEverywhere({link});
                            checkEverywhere({"--serverurl", link});
                        }
                    }
                }
            }
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        qInfo() << cases << "command lines";
    }

    void texts()
    {
        QCOMPARE(Utility::formatFingerprint("abcdef1", true), QStringLiteral("ab:cd:ef"));
        QCOMPARE(Utility::formatFingerprint("abcdef", false), QStringLiteral("ab cd ef"));
        QCOMPARE(Utility::escape(QStringLiteral("<a href=\"x\">&</a>")),
                 QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"));
        QCOMPARE(Utility::friendlyUserAgentString(),
                 QSysInfo::machineHostName().toUtf8() + QByteArrayLiteral(" (Desktop Client - Linux)"));
    }

    void userAgent()
    {
        const QString agent = QString::fromUtf8(Utility::userAgentString());
        static const QRegularExpression layout(QStringLiteral(
                R"(^Mozilla/5\.0 \(Linux\) tazzle/35\.0\.5 \(testutility, (.+)-(.+) ClientArchitecture: (.+) OsArchitecture: (.+)\)$)"));
        const auto match = layout.match(agent);
        QVERIFY2(match.hasMatch(), qPrintable(agent));
        QCOMPARE(match.captured(1) + QLatin1Char('-') + match.captured(2),
                 QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
        QCOMPARE(match.captured(3), QSysInfo::buildCpuArchitecture());
        QCOMPARE(match.captured(4), QSysInfo::currentCpuArchitecture());
        QCOMPARE(Utility::userAgentString(), agent.toUtf8());

        // The agent is kept between calls, but not past a change of the application's name.
        const QString name = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("renamed"));
        const QByteArray renamed = Utility::userAgentString();
        QCoreApplication::setApplicationName(name);
        QCOMPARE(renamed, agent.toUtf8().replace("(testutility, ", "(renamed, "));
        QCOMPARE(Utility::userAgentString(), agent.toUtf8());
    }

    // Also in the C locale, which the test case runs in.
    void sortFilenames()
    {
        QStringList names{QStringLiteral("file10"), QStringLiteral("File2"), QStringLiteral("file1")};
        Utility::sortFilenames(names);
        QCOMPARE(names, (QStringList{QStringLiteral("file1"), QStringLiteral("File2"), QStringLiteral("file10")}));
    }

    void fileSystem()
    {
        ScratchDir dir;
        const QString file = dir.writeFile(QStringLiteral("a"), "x");
        const QString link = dir.filePath(QStringLiteral("l"));
        QVERIFY(QFile::link(file, link));
        const QString missing = dir.filePath(QStringLiteral("missing"));

        QVERIFY(Utility::fileNamesEqual(file, link));
        QVERIFY(Utility::fileNamesEqual(dir.filePath(QStringLiteral("./a")), file));
        QVERIFY(!Utility::fileNamesEqual(missing, missing));
        QVERIFY(!Utility::fileNamesEqual(file, missing));

        QVERIFY(Utility::freeDiskSpace(dir.path()) > 0);
        QCOMPARE(Utility::freeDiskSpace(missing), -1);
    }

    void writeRandomFile()
    {
        ScratchDir dir;
        const QString name = dir.filePath(QStringLiteral("random"));
        QVERIFY(Utility::writeRandomFile(name, 100));
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QCOMPARE(content.size(), 100);
        QVERIFY(std::all_of(content.cbegin(), content.cend(), [](char c) { return uchar(c) < 128; }));
        file.close();

        QVERIFY(Utility::writeRandomFile(name));
        QVERIFY(QFileInfo(name).size() < 102400);
        QVERIFY(!Utility::writeRandomFile(dir.filePath(QStringLiteral("no/such/folder/file")), 1));
    }

    void stopWatch()
    {
        Utility::StopWatch watch;
        QCOMPARE(watch.durationOfLap(QStringLiteral("unknown")), 0u);
        QVERIFY(!watch.timeOfLap(QStringLiteral("unknown")).isValid());

        // A lap on a watch that is not running starts it.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        watch.addLapTime(QStringLiteral("first"));
        QVERIFY(watch.startTime() >= before);
        QTRY_VERIFY(watch.addLapTime(QStringLiteral("lap")) > 0);
        QCOMPARE(watch.timeOfLap(QStringLiteral("lap")),
                 watch.startTime().addMSecs(qint64(watch.durationOfLap(QStringLiteral("lap")))));

        const quint64 total = watch.stop();
        QCOMPARE(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")), total);
        QVERIFY(total >= watch.durationOfLap(QStringLiteral("lap")));

        watch.reset();
        QCOMPARE(watch.startTime().toMSecsSinceEpoch(), 0);
        QCOMPARE(watch.durationOfLap(QStringLiteral("lap")), 0u);
    }

    void randomRange()
    {
        for (int i = 0; i < 1000; ++i) {
            const int value = Utility::rand();
            QVERIFY(value >= 0 && value < std::numeric_limits<int>::max());
        }
    }

    // Read once per process: a change of the variable later has no effect.
    void casePreservingFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("preserving");
        QTest::newRow("one") << QByteArray("1") << true;
        QTest::newRow("seven") << QByteArray("7") << true;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("not a number") << QByteArray("yes") << false;
        QTest::newRow("hexadecimal is no decimal") << QByteArray("0x10") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("unset") << QByteArray() << false;
    }

    void casePreservingFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, preserving);
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", value}});
        QCOMPARE(Utility::fsCasePreserving(), preserving);
        QCOMPARE(Utility::fsCaseSensitivity(), preserving ? Qt::CaseInsensitive : Qt::CaseSensitive);
        qputenv("QUENMARK_TEST_CASE_PRESERVING", preserving ? "0" : "1");
        QCOMPARE(Utility::fsCasePreserving(), preserving);
    }

    void caseInsensitiveNames()
    {
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_TEST_CASE_PRESERVING", "1"}});
        ScratchDir dir;
        const QString lower = dir.writeFile(QStringLiteral("name"));
        const QString upper = dir.writeFile(QStringLiteral("NAME"));
        QVERIFY(Utility::fileNamesEqual(lower, upper));
    }

    void appImageLocation()
    {
        PARVELL_IN_OWN_PROCESS({{"APPIMAGE", "/opt/Parvell.AppImage"}});
        QVERIFY(Utility::runningInAppImage());
        QCOMPARE(Utility::appImageLocation(), QStringLiteral("/opt/Parvell.AppImage"));
        EnvGuard guard;
        guard.unset("APPIMAGE");
        QVERIFY(!Utility::runningInAppImage());
        QCOMPARE(Utility::appImageLocation(), QStringLiteral("/opt/Parvell.AppImage"));
    }
};

QTEST_GUILESS_MAIN(TestUtility)
#include "testutility.moc"
