/*
 * Checks the model that fetches the tags of one server file and offers them as rows, with a cap on
 * the rows and a text for the tags beyond it. The files are made on the server only, since the
 * model works from a server path and an account and needs neither the disk nor the journal. Most
 * tests start from a helper that returns a model once its first reply is in, and then change the
 * cap, the path or the server's answer.
 */
#include "filedetailsfixture.h"
#include "filetagmodel.h"
#include "filetags.h"
#include "logcapture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace HKV;

using SystemTags = QList<TestServer::SystemTag>;
// Lets the list pass through QVariant, which addColumn and QFETCH use to carry test data.
Q_DECLARE_METATYPE(SystemTags)

class TestFileTagModel : public QObject
{
    Q_OBJECT

    FileDetailsFixture _f;

    static QStringList rows(const FileTagModel &model)
    {
        QStringList found;
        // Reads through rowCount() and data() as a view would, so it sees the capped rows and not
        // the full set of tags.
        for (int row = 0; row < model.rowCount(); ++row)
            found.append(model.data(model.index(row), Qt::DisplayRole).toString());
        return found;
    }

    // A model for a file of the server with these tags, once their reply is in.
    std::unique_ptr<FileTagModel> loaded(const QString &name, const QStringList &tags, const SystemTags &systemTags)
    {
        TestServer::RemoteItem &item = _f.server.files().insertFile(QStringLiteral("F/") + name, "x");
        TestServer::setFileTags(item, tags, systemTags);
        auto model = std::make_unique<FileTagModel>(QStringLiteral("/F/") + name, _f.state->account());
        // The constructor has already sent the request. The spy is still in time, because the
        // reply is handled only once wait() runs the event loop.
        QSignalSpy total(model.get(), &FileTagModel::totalTagsChanged);
        if (!total.wait(10000))
            return nullptr;
        return model;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_f.setUp()); }
    void cleanupTestCase() { _f.tearDown(); }

    void testTags_data()
    {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<SystemTags>("systemTags");
        QTest::addColumn<int>("maxTags");
        QTest::addColumn<QStringList>("expectedRows");
        QTest::addColumn<QString>("overflow");
        const auto system = [](const char *name) {
            return TestServer::SystemTag{QString::fromUtf8(name),
                                         {{QStringLiteral("can-assign"), QStringLiteral("true")}}};
        };
        // With a cap of 3 the tags a to e split into the rows a, b, c and the text "d, e". Plain
        // tags come before system tags.
        QTest::newRow("five, three shown") << QStringList{"a", "b"} << SystemTags{system("c"), system("d"), system("e")}
                                           << 3 << QStringList{"a", "b", "c"} << "d, e";
        QTest::newRow("three, three shown")
                << QStringList{"a", "b", "c"} << SystemTags{} << 3 << QStringList{"a", "b", "c"} << "";
        // No cap shows every row, and the text still joins all of them.
        QTest::newRow("no cap") << QStringList{"a", "b"} << SystemTags{} << 0 << QStringList{"a", "b"} << "a, b";
        QTest::newRow("system tags only, in their order")
                << QStringList{} << SystemTags{system("zeta"), system("alpha")} << 3 << QStringList{"zeta", "alpha"}
                << "";
        // A plain tag and a system tag of the same name are two rows and count twice in the total.
        QTest::newRow("duplicates stay") << QStringList{"same"} << SystemTags{system("same")} << 3
                                         << QStringList{"same", "same"} << "";
        QTest::newRow("markup is text") << QStringList{"<b>&amp;</b>"} << SystemTags{} << 3
                                        << QStringList{"<b>&amp;</b>"} << "";
    }
    void testTags()
    {
        QFETCH(QStringList, tags);
        QFETCH(SystemTags, systemTags);
        QFETCH(int, maxTags);
        QFETCH(QStringList, expectedRows);
        QFETCH(QString, overflow);

        auto model = loaded(QStringLiteral("tags.txt"), tags, systemTags);
        QVERIFY(model);
        // Watches the model from here on and fails the test if the change of the cap breaks the
        // rules for item models.
        QAbstractItemModelTester tester(model.get());
        QSignalSpy overflowChanged(model.get(), &FileTagModel::overflowTagsStringChanged);
        model->setMaxTags(maxTags);
        // For the row without a cap the text is asked for directly. The single signal expected
        // below covers this call and the setter together.
        if (maxTags == 0)
            model->updateOverflowTagsString();
        QCOMPARE(rows(*model), expectedRows);
        QCOMPARE(model->totalTags(), tags.size() + systemTags.size());
        QCOMPARE(model->overflowTagsString(), overflow);
        QCOMPARE(overflowChanged.size(), 1);
        // Roles the model does not serve give an invalid variant, not an empty string.
        QCOMPARE(model->data(model->index(0), Qt::EditRole), QVariant());
    }

    // A lower cap below the number of tags resets; a higher one leaves the rows to the views.
    void testLoweringTheCap()
    {
        auto model = loaded(QStringLiteral("five.txt"), {"a", "b", "c", "d", "e"}, {});
        QVERIFY(model);
        // Starts above the five tags, so going down to 3 really hides rows and has to reset the
        // model.
        model->setMaxTags(10);
        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        model->setMaxTags(3);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model->rowCount(), 3);
        // Setting the same cap again must not reset, since a reset makes views rebuild their rows.
        model->setMaxTags(3);
        QCOMPARE(reset.size(), 1);
    }

    // Another file empties the rows at once; they fill with its reply.
    void testNewPath()
    {
        auto model = loaded(QStringLiteral("first.txt"), {"old"}, {});
        QVERIFY(model);
        // Tagged before the model is pointed at it, so that the first reply already holds the new
        // tag.
        TestServer::setFileTags(_f.server.files().insertFile(QStringLiteral("F/second.txt"), "x"), {"new"});
        QSignalSpy pathChanged(model.get(), &FileTagModel::serverRelativePathChanged);
        // The path it already has is no change: no signal is sent and the rows stay.
        model->setServerRelativePath(QStringLiteral("/F/first.txt"));
        QCOMPARE(pathChanged.size(), 0);
        QCOMPARE(rows(*model), QStringList{"old"});

        QSignalSpy total(model.get(), &FileTagModel::totalTagsChanged);
        model->setServerRelativePath(QStringLiteral("/F/second.txt"));
        // Checked before the event loop runs, so the old file's tags are gone before the new reply
        // can arrive.
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(total.wait(10000));
        QTRY_COMPARE(rows(*model), QStringList{"new"});
    }

    // A failed request leaves the rows as they were.
    void testFailure()
    {
        auto model = loaded(QStringLiteral("kept.txt"), {"kept"}, {});
        QVERIFY(model);
        ParvellTest::LogCapture log;
        // Added after the first load, which has to succeed for the model to hold a row at all.
        _f.server.faults.addStatus("PROPFIND", QStringLiteral("*/F/kept.txt"), 500, {}, 1);
        model->resetForNewFile();
        QTRY_VERIFY(log.contains(QStringLiteral("File tag fetch request job ended with error.")));
        // resetForNewFile() empties the model before it asks again, and the failed reply adds
        // nothing, so both counts are 0.
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->totalTags(), 0);
    }

    void testNothingToAsk()
    {
        ParvellTest::LogCapture log;
        // The total is compared at the end, so it covers requests of every kind from either model.
        const qint64 before = _f.server.log.total();
        FileTagModel model(QString(), _f.state->account());
        QVERIFY(log.contains(
                QStringLiteral("Cannot fetch filetags as account is null, or server relative path is empty")));
        FileTagModel noAccount(QStringLiteral("/F/kept.txt"), AccountPtr());
        // The count includes the message of the first model, so each of the two has logged one.
        QCOMPARE(log.count(QStringLiteral("Cannot fetch filetags")), 2);
        QCOMPARE(_f.server.log.total(), before);
    }
};

QTEST_MAIN(TestFileTagModel)
#include "testfiletagmodel.moc"
