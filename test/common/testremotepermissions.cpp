/*
 * Checks how permission letters sent by a server become a RemotePermissions value, how that value
 * survives the journal's stored form, and how single flags behave. The tests keep apart two states
 * that look alike: null, where nothing is known, and known but empty, which is stored as a single
 * space. fromServerString() may change the letters according to the mount-root and
 * share-attributes properties, while fromDbValue() takes letters as they were stored. toDbValue()
 * gives the form in which most results are compared.
 */
#include "remotepermissions.h"

#include <QTest>

using namespace HKV;
using Algorithm = RemotePermissions::MountedPermissionAlgorithm;
using Properties = QMap<QString, QString>;

namespace {
// Scope, key and value together forbid downloading; the rows below vary one of them at a time to
// show which parts matter.
const QString downloadFalse = QStringLiteral(R"([{"scope":"permissions","key":"download","value":false}])");
}

class TestRemotePermissions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromServerString_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<Algorithm>("algorithm");
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<QByteArray>("dbValue");

        const auto use = Algorithm::UseMountRootProperty;
        const auto ignore = Algorithm::IgnoreMountRootProperty;
        const auto mountRoot = [](const char *value) {
            return Properties{{"is-mount-root", QString::fromUtf8(value)}};
        };
        const auto shareAttributes = [](const QString &json) { return Properties{{"share-attributes", json}}; };

        // Even a null string from the server counts as an answer, so the result is the space of a
        // known empty set and not a null value.
        QTest::newRow("empty is known, not null") << QString() << use << Properties() << QByteArray(" ");
        // Output follows the fixed order GWDNVCKRSMm whatever the input order, so equal sets have
        // equal stored text: "SRDNVCKWG" comes out as "GWDNVCKRS".
        QTest::newRow("letters in table order") << "SRDNVCKWG" << ignore << Properties() << QByteArray("GWDNVCKRS");
        QTest::newRow("unknown characters ignored") << "XYZG" << ignore << Properties() << QByteArray("G");
        // Characters without a meaning are skipped and do not end the reading: the W behind them
        // still counts.
        QTest::newRow("non-latin characters ignored")
                << QStringLiteral("Gé€W") << ignore << Properties() << QByteArray("GW");
        // With UseMountRootProperty an M stays M just for the root of a mount; anywhere else it
        // becomes m. A missing property is read as "not the root".
        QTest::newRow("mount root missing: inside a mount")
                << "WDNVCKRSM" << use << Properties() << QByteArray("WDNVCKRSm");
        QTest::newRow("mount root false") << "WDNVCKRSM" << use << mountRoot("false") << QByteArray("WDNVCKRSm");
        QTest::newRow("mount root true") << "WDNVCKRSM" << use << mountRoot("true") << QByteArray("WDNVCKRSM");
        // Only the text "false" denies the mount root. Other text such as "0" leaves the M as it
        // is.
        QTest::newRow("mount root other text") << "WDNVCKRSM" << use << mountRoot("0") << QByteArray("WDNVCKRSM");
        QTest::newRow("mount root ignored") << "WDNVCKRSM" << ignore << mountRoot("false") << QByteArray("WDNVCKRSM");
        QTest::newRow("no M, nothing to change") << "GWm" << use << Properties() << QByteArray("GWm");

        // Forbidding the download takes away the G and leaves the other letters, so "GWD" becomes
        // "WD".
        QTest::newRow("download forbidden") << "GWD" << ignore << shareAttributes(downloadFalse) << QByteArray("WD");
        QTest::newRow("download allowed")
                << "GWD" << ignore
                << shareAttributes(QStringLiteral(R"([{"scope":"permissions","key":"download","value":true}])"))
                << QByteArray("GWD");
        // An entry without a value decides nothing, whereas the next row shows that a value which
        // is present but not a boolean forbids.
        QTest::newRow("download entry without value")
                << "GWD" << ignore << shareAttributes(QStringLiteral(R"([{"scope":"permissions","key":"download"}])"))
                << QByteArray("GWD");
        QTest::newRow("non-boolean value forbids")
                << "GWD" << ignore
                << shareAttributes(QStringLiteral(R"([{"scope":"permissions","key":"download","value":"yes"}])"))
                << QByteArray("WD");
        // The first entry has the wrong scope and is passed over, the second one matches and
        // allows, and the third, which would forbid, no longer counts.
        QTest::newRow("first matching entry decides")
                << "GWD" << ignore
                << shareAttributes(QStringLiteral(R"([{"scope":"other","key":"download","value":false},
                                                     {"scope":"permissions","key":"download","value":true},
                                                     {"scope":"permissions","key":"download","value":false}])"))
                << QByteArray("GWD");
        QTest::newRow("a later entry counts when the first one does not match")
                << "GWD" << ignore
                << shareAttributes(QStringLiteral(R"([{"scope":"permissions","key":"edit","value":false},
                                                     {"scope":"permissions","key":"download","value":false}])"))
                << QByteArray("WD");
        QTest::newRow("share attributes not an array")
                << "GWD" << ignore
                << shareAttributes(QStringLiteral(R"({"scope":"permissions","key":"download","value":false})"))
                << QByteArray("GWD");
        // Attributes that cannot be parsed leave the server's letters untouched instead of taking
        // permissions away.
        QTest::newRow("share attributes no JSON")
                << "GWD" << ignore << shareAttributes(QStringLiteral("[{")) << QByteArray("GWD");
        // Both adjustments apply to one string: "GM" loses its G to the share attributes and its M
        // turns into m.
        QTest::newRow("download forbidden and inside a mount")
                << "GM" << use << shareAttributes(downloadFalse) << QByteArray("m");
    }

    // Both overloads read the same property map, one as text, one as variants.
    void fromServerString()
    {
        QFETCH(QString, value);
        QFETCH(Algorithm, algorithm);
        QFETCH(Properties, properties);
        QFETCH(QByteArray, dbValue);

        const auto permissions = RemotePermissions::fromServerString(value, algorithm, properties);
        QVERIFY(!permissions.isNull());
        QCOMPARE(permissions.toDbValue(), dbValue);
        QCOMPARE(permissions.toString(), QString::fromLatin1(dbValue));

        QMap<QString, QVariant> variants;
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            variants.insert(it.key(), it.value());
        // Equality of the two results shows that the variant overload applies the same properties
        // in the same way.
        QCOMPARE(RemotePermissions::fromServerString(value, algorithm, variants), permissions);
    }

    void journalRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("dbValue");
        QTest::addColumn<bool>("isNull");
        // A null byte array and a single space have to stay different through the journal, or an
        // item without known permissions would be read as one with none granted.
        QTest::newRow("null") << QByteArray() << true;
        QTest::newRow("known empty") << QByteArray(" ") << false;
        QTest::newRow("one") << QByteArray("G") << false;
        QTest::newRow("all") << QByteArray("GWDNVCKRSMm") << false;
    }

    void journalRoundTrip()
    {
        QFETCH(QByteArray, dbValue);
        QFETCH(bool, isNull);
        const auto permissions = RemotePermissions::fromDbValue(dbValue);
        QCOMPARE(permissions.isNull(), isNull);
        QCOMPARE(permissions.toDbValue(), dbValue);
        QCOMPARE(RemotePermissions::fromDbValue(permissions.toDbValue()), permissions);
    }

    void flags()
    {
        RemotePermissions null;
        QVERIFY(null.isNull());
        QVERIFY(null == RemotePermissions());
        QVERIFY(null != RemotePermissions::fromDbValue(" "));
        // Removing a flag from a null value must not turn "unknown" into "known empty".
        null.unsetPermission(RemotePermissions::CanRead);
        QVERIFY(null.isNull());

        RemotePermissions permissions;
        // Setting a flag makes the value known, and it stays known after the last flag is removed:
        // it is then stored as a space, not as null.
        permissions.setPermission(RemotePermissions::IsShared);
        QVERIFY(!permissions.isNull());
        QVERIFY(permissions.hasPermission(RemotePermissions::IsShared));
        QVERIFY(!permissions.hasPermissionsForReadWrite());
        permissions.unsetPermission(RemotePermissions::IsShared);
        QVERIFY(!permissions.isNull());
        QCOMPARE(permissions.toDbValue(), QByteArray(" "));

        // Any one of these six flags is enough to count as read-write, so each is tried alone; the
        // enum key is printed to tell which one failed.
        for (const auto p :
             {RemotePermissions::CanWrite, RemotePermissions::CanDelete, RemotePermissions::CanRename,
              RemotePermissions::CanMove, RemotePermissions::CanAddFile, RemotePermissions::CanAddSubDirectories}) {
            RemotePermissions one;
            one.setPermission(p);
            QVERIFY2(one.hasPermissionsForReadWrite(),
                     QMetaEnum::fromType<RemotePermissions::Permissions>().valueToKey(p));
        }
        // The other letters of the full set grant no write access, even together.
        QVERIFY(!RemotePermissions::fromDbValue("GRSMm").hasPermissionsForReadWrite());

        QVariant variant = QVariant::fromValue(RemotePermissions::fromDbValue("GW"));
        QCOMPARE(variant.value<RemotePermissions>().toString(), QStringLiteral("GW"));
    }
};

QTEST_GUILESS_MAIN(TestRemotePermissions)
#include "testremotepermissions.moc"
