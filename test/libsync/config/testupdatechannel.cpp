/*
 * Pins the names, numeric values and ordering of the update channels. A text is turned into a
 * channel, a channel back into its text, and two channels are compared by how stable they are.
 */
#include "updatechannel.h"

#include <QTest>

class TestUpdateChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("value");
        // The numbers are written out so that reordering the enumeration is noticed.
        QTest::newRow("invalid") << QStringLiteral("invalid") << 0;
        QTest::newRow("daily") << QStringLiteral("daily") << 1;
        QTest::newRow("beta") << QStringLiteral("beta") << 2;
        QTest::newRow("stable") << QStringLiteral("stable") << 3;
        QTest::newRow("enterprise") << QStringLiteral("enterprise") << 4;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(int, value);
        const auto channel = UpdateChannel::fromString(name);
        QCOMPARE(int(channel.channelName()), value);
        QCOMPARE(channel.toString(), name);
        // Zero is the one value here that counts as invalid.
        QCOMPARE(channel.isValid(), value != 0);
    }

    void unknownTextsAreInvalid_data()
    {
        QTest::addColumn<QString>("text");
        // Matching is exact: neither case nor blanks are evened out, and what does not match
        // becomes Invalid.
        QTest::newRow("capitalised") << QStringLiteral("Stable");
        QTest::newRow("blank") << QStringLiteral(" stable");
        QTest::newRow("empty") << QString();
        QTest::newRow("other") << QStringLiteral("nightly");
    }

    void unknownTextsAreInvalid()
    {
        QFETCH(QString, text);
        QCOMPARE(UpdateChannel::fromString(text), UpdateChannel::Invalid);
    }

    void valueOutsideTableHasNoName()
    {
        // The cast makes a value past the last entry, 4; the lookup must give an empty text and
        // not read beyond its table.
        QCOMPARE(UpdateChannel(static_cast<UpdateChannel::ChannelName>(7)).toString(), QString());
    }

    void orderFollowsStability()
    {
        const QList<UpdateChannel> ordered = {UpdateChannel::Invalid, UpdateChannel::Daily, UpdateChannel::Beta,
                                              UpdateChannel::Stable, UpdateChannel::Enterprise};
        // The 25 pairs include each channel with itself, where "less than" must be false. For i =
        // 1 and j = 3, Daily is below Stable and mostStable() returns entry 3.
        for (int i = 0; i < ordered.size(); ++i) {
            QCOMPARE(int(ordered.at(i).channelName()), i);
            for (int j = 0; j < ordered.size(); ++j) {
                QCOMPARE(ordered.at(i) < ordered.at(j), i < j);
                QCOMPARE(UpdateChannel::mostStable(ordered.at(i), ordered.at(j)), ordered.at(qMax(i, j)));
            }
        }
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Invalid, UpdateChannel::Beta), UpdateChannel::Beta);
    }

    void lists()
    {
        // The order within the list is part of the check.
        QCOMPARE(UpdateChannel::enterpriseUpdateChannelsList(),
                 (QList<UpdateChannel>{UpdateChannel::Stable, UpdateChannel::Enterprise}));
        QCOMPARE(UpdateChannel::defaultUpdateChannel(), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::defaultEnterpriseChannel(), UpdateChannel::Enterprise);
    }
};

QTEST_GUILESS_MAIN(TestUpdateChannel)
#include "testupdatechannel.moc"
