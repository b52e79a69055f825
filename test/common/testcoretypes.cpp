/*
 * Checks the small value types that the rest of the program shares: enumerations, their
 * conversions, a file stat record, a file status and the result and optional templates. The
 * table-driven tests come in pairs, where a slot ending in _data fills rows and the slot of the
 * same name runs once for each row. Column order in the first and fetched types in the second must
 * agree, because the link between them is made at run time. The remaining tests build their
 * objects directly and walk them through their states, so the order of statements inside them is
 * part of what is checked.
 */
#include "encryptionstatusenums.h"
#include "logcapture.h"
#include "pinstate.h"
#include "result.h"
#include "syncfilestatus.h"
#include "vazerenums.h"

#include <QDebug>
#include <QMetaEnum>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;

// QMetaEnum is not a type that QVariant knows by default, and a test data column stores its cells
// by meta type. The macro has to stand at global scope and before the first addColumn or QFETCH
// that uses the type.
Q_DECLARE_METATYPE(QMetaEnum)

namespace {
using Entries = QList<QPair<QByteArray, int>>;

// E cannot be deduced from the arguments, so callers name it. The compile-time type becomes a
// run-time QMetaEnum here, which lets one test body serve each enumeration. fromType only compiles
// for enumerations registered with Qt's meta-object system, so dropping a registration breaks the
// build rather than the test.
template<typename E>
void addEnumRow(const char *tag, const Entries &expected)
{
    // The order of the two values has to follow the addColumn calls in enumerationValues_data:
    // metaEnum first, then expected.
    QTest::newRow(tag) << QMetaEnum::fromType<E>() << expected;
}

// Gives the text a value prints through QDebug, for comparison with a literal.
template<typename T>
QString debugText(const T &value)
{
    QString text;
    // The QDebug is a temporary, so it ends with this statement and its output is complete in text
    // before the next line reads it.
    QDebug(&text) << value;
    // QDebug puts a space after each item. Trimming removes it, and would also remove white space
    // at the ends of the value's own text.
    return text.trimmed();
}
} // namespace

class TestCoreTypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Stored in the journal and spoken on the socket: names and values must never move.
    void enumerationValues_data()
    {
        // Both columns are fetched by name and exact type in enumerationValues, so a renamed
        // column or a changed type has to be changed there too.
        QTest::addColumn<QMetaEnum>("metaEnum");
        QTest::addColumn<Entries>("expected");

        addEnumRow<VAzerEnums::ItemType>("ItemType",
                                         {{"ItemTypeFile", 0},
                                          {"ItemTypeSoftLink", 1},
                                          {"ItemTypeDirectory", 2},
                                          {"ItemTypeSkip", 3},
                                          {"ItemTypeVirtualFile", 4},
                                          {"ItemTypeVirtualFileDownload", 5},
                                          {"ItemTypeVirtualFileDehydration", 6},
                                          {"ItemTypeVirtualDirectory", 7},
                                          {"ItemTypeSkipError", 8}});
        // The list follows declaration order, not numeric order, because the test compares entry
        // by entry: 0x800 stands between 0x4 and 0x8. Apart from NONE each value is a single bit,
        // so a new instruction needs an unused bit if values are to stay combinable in a mask.
        addEnumRow<VAzerEnums::SyncInstructions>("SyncInstructions",
                                                 {{"VAZER_INSTRUCTION_NONE", 0x0},
                                                  {"VAZER_INSTRUCTION_EVAL", 0x1},
                                                  {"VAZER_INSTRUCTION_REMOVE", 0x2},
                                                  {"VAZER_INSTRUCTION_RENAME", 0x4},
                                                  {"VAZER_INSTRUCTION_EVAL_RENAME", 0x800},
                                                  {"VAZER_INSTRUCTION_NEW", 0x8},
                                                  {"VAZER_INSTRUCTION_CONFLICT", 0x10},
                                                  {"VAZER_INSTRUCTION_IGNORE", 0x20},
                                                  {"VAZER_INSTRUCTION_SYNC", 0x40},
                                                  {"VAZER_INSTRUCTION_STAT_ERROR", 0x80},
                                                  {"VAZER_INSTRUCTION_ERROR", 0x100},
                                                  {"VAZER_INSTRUCTION_TYPE_CHANGE", 0x200},
                                                  {"VAZER_INSTRUCTION_UPDATE_METADATA", 0x400},
                                                  {"VAZER_INSTRUCTION_CASE_CLASH_CONFLICT", 0x1000},
                                                  {"VAZER_INSTRUCTION_UPDATE_VFS_METADATA", 0x2000},
                                                  {"VAZER_INSTRUCTION_UPDATE_ENCRYPTION_METADATA", 0x4000}});
        // Success is 0 and the errors run from 1024 to 1052 without a gap. A code inserted in the
        // middle would shift the ones after it and fail here, while one added at the end only
        // needs a new last entry.
        addEnumRow<VAzerEnums::vazer_status_codes_e>("vazer_status_codes_e",
                                                     {{"VAZER_STATUS_OK", 0},
                                                      {"VAZER_STATUS_ERROR", 1024},
                                                      {"VAZER_STATUS_UNSUCCESSFUL", 1025},
                                                      {"VAZER_STATUS_STATEDB_LOAD_ERROR", 1026},
                                                      {"VAZER_STATUS_UPDATE_ERROR", 1027},
                                                      {"VAZER_STATUS_TIMEOUT", 1028},
                                                      {"VAZER_STATUS_HTTP_ERROR", 1029},
                                                      {"VAZER_STATUS_PERMISSION_DENIED", 1030},
                                                      {"VAZER_STATUS_NOT_FOUND", 1031},
                                                      {"VAZER_STATUS_FILE_EXISTS", 1032},
                                                      {"VAZER_STATUS_OUT_OF_SPACE", 1033},
                                                      {"VAZER_STATUS_SERVICE_UNAVAILABLE", 1034},
                                                      {"VAZER_STATUS_STORAGE_UNAVAILABLE", 1035},
                                                      {"VAZER_STATUS_FILE_SIZE_ERROR", 1036},
                                                      {"VAZER_STATUS_OPENDIR_ERROR", 1037},
                                                      {"VAZER_STATUS_READDIR_ERROR", 1038},
                                                      {"VAZER_STATUS_OPEN_ERROR", 1039},
                                                      {"VAZER_STATUS_ABORTED", 1040},
                                                      {"VAZER_STATUS_INDIVIDUAL_IS_SYMLINK", 1041},
                                                      {"VAZER_STATUS_INDIVIDUAL_IGNORE_LIST", 1042},
                                                      {"VAZER_STATUS_INDIVIDUAL_IS_INVALID_CHARS", 1043},
                                                      {"VAZER_STATUS_INDIVIDUAL_TRAILING_SPACE", 1044},
                                                      {"VAZER_STATUS_INDIVIDUAL_EXCLUDE_LONG_FILENAME", 1045},
                                                      {"VAZER_STATUS_INDIVIDUAL_EXCLUDE_HIDDEN", 1046},
                                                      {"VAZER_STATUS_INVALID_CHARACTERS", 1047},
                                                      {"VAZER_STATUS_INDIVIDUAL_STAT_FAILED", 1048},
                                                      {"VAZER_STATUS_FORBIDDEN", 1049},
                                                      {"VAZER_STATUS_INDIVIDUAL_TOO_DEEP", 1050},
                                                      {"VAZER_STATUS_INDIVIDUAL_IS_CONFLICT_FILE", 1051},
                                                      {"VAZER_STATUS_INDIVIDUAL_CANNOT_ENCODE", 1052}});
        // PinState and VfsItemAvailability share two names with different numbers: AlwaysLocal is
        // 1 here and 0 in the next row, OnlineOnly is 2 here and 4 there. A plain cast between the
        // two would therefore change the meaning.
        addEnumRow<PinState>(
                "PinState",
                {{"Inherited", 0}, {"AlwaysLocal", 1}, {"OnlineOnly", 2}, {"Unspecified", 3}, {"Excluded", 4}});
        addEnumRow<VfsItemAvailability>(
                "VfsItemAvailability",
                {{"AlwaysLocal", 0}, {"AllHydrated", 1}, {"Mixed", 2}, {"AllDehydrated", 3}, {"OnlineOnly", 4}});
        // The stored enumeration has one more entry than the item enumeration below, at 2, so the
        // numbers part from there on: EncryptedMigratedV1_2 is 3 here but 2 there. That is why
        // values cross over through the conversion functions tested further down and not by a
        // cast.
        addEnumRow<EncryptionStatusEnums::JournalDbEncryptionStatus>("JournalDbEncryptionStatus",
                                                                     {{"NotEncrypted", 0},
                                                                      {"Encrypted", 1},
                                                                      {"EncryptedMigratedV1_2Invalid", 2},
                                                                      {"EncryptedMigratedV1_2", 3},
                                                                      {"EncryptedMigratedV2_0", 4}});
        addEnumRow<EncryptionStatusEnums::ItemEncryptionStatus>(
                "ItemEncryptionStatus",
                {{"NotEncrypted", 0}, {"Encrypted", 1}, {"EncryptedMigratedV1_2", 2}, {"EncryptedMigratedV2_0", 3}});
        // The number matters beyond this table: the debug text checked in fileStatusValue prints
        // the tag as a number, 4 for StatusError.
        addEnumRow<SyncFileStatus::SyncFileStatusTag>("SyncFileStatusTag",
                                                      {{"StatusNone", 0},
                                                       {"StatusSync", 1},
                                                       {"StatusWarning", 2},
                                                       {"StatusUpToDate", 3},
                                                       {"StatusError", 4},
                                                       {"StatusExcluded", 5}});
    }

    // Compares names and numbers by position, so a swap of two entries fails even when the set of
    // pairs is unchanged.
    void enumerationValues()
    {
        QFETCH(QMetaEnum, metaEnum);
        QFETCH(Entries, expected);
        QVERIFY(metaEnum.isValid());
        // The enumerations must be registered as plain enumerations, not as flags, even
        // SyncInstructions with its one-bit values.
        QVERIFY(!metaEnum.isFlag());
        // Has to come before the loop. QCOMPARE leaves the function on a mismatch, so
        // expected.at(i) is never reached with an index past the end, and an added or removed
        // enumerator is caught even if the shared part still agrees.
        QCOMPARE(metaEnum.keyCount(), expected.size());
        for (int i = 0; i < metaEnum.keyCount(); ++i) {
            // key() returns a C string. Wrapping it makes the comparison look at the characters
            // and gives both sides the same type.
            QCOMPARE(QByteArray(metaEnum.key(i)), expected.at(i).first);
            QCOMPARE(metaEnum.value(i), expected.at(i).second);
        }
    }

    // Whether an enumeration is scoped decides how code may use it. Scoped ones need an explicit
    // cast to and from int, as the conversion tests below do, while the enumerators of unscoped
    // ones are reached without the enumeration's name, as in VAzerEnums::ItemTypeSkip.
    void scopedEnumerations()
    {
        QVERIFY(QMetaEnum::fromType<PinState>().isScoped());
        QVERIFY(QMetaEnum::fromType<VfsItemAvailability>().isScoped());
        QVERIFY(QMetaEnum::fromType<EncryptionStatusEnums::JournalDbEncryptionStatus>().isScoped());
        QVERIFY(!QMetaEnum::fromType<VAzerEnums::ItemType>().isScoped());
        QVERIFY(!QMetaEnum::fromType<VAzerEnums::SyncInstructions>().isScoped());
    }

    // EVAL_RENAME is declared out of value order; printing must still find its name.
    void instructionsPrintByName()
    {
        QCOMPARE(debugText(VAzerEnums::VAZER_INSTRUCTION_EVAL_RENAME),
                 QStringLiteral("VAzerEnums::VAZER_INSTRUCTION_EVAL_RENAME"));
        // A scoped enumerator prints with its enumeration's name in the path, whereas the unscoped
        // one above prints only the enclosing scope and the enumerator.
        QCOMPARE(debugText(PinState::OnlineOnly), QStringLiteral("HKV::PinState::OnlineOnly"));
    }

    void fileStatDefaults()
    {
        // A const object declared without an initialiser compiles only if the type itself provides
        // the starting values, so this line already requires defaults for the members.
        const vazer_file_stat_s stat;
        // The default is ItemTypeSkip, which is 3. Zeroing the structure instead would give
        // ItemTypeFile, and an entry nobody filled in would pass for a real file.
        QCOMPARE(stat.type, VAzerEnums::ItemTypeSkip);
        QVERIFY(!stat.hidden);
        QVERIFY(!stat.metadataMissing);
        QVERIFY(!stat.permissionsInvalid);
        QCOMPARE(stat.modtime, 0);
        QCOMPARE(stat.size, 0);
        QCOMPARE(stat.inode, 0u);
        QVERIFY(stat.path.isEmpty());
        QVERIFY(stat.rawPath.isEmpty());

        // The largest type must survive the 4-bit field.
        vazer_file_stat_s entry;
        // ItemTypeSkipError is 8, binary 1000, which takes the top bit of the field. Read as a
        // signed 4-bit number it would come back as -8, so the field has to behave as unsigned.
        // Values up to 15 fit; a type numbered 16 would need a wider field.
        entry.type = VAzerEnums::ItemTypeSkipError;
        QCOMPARE(entry.type, VAzerEnums::ItemTypeSkipError);
    }

    // Each row follows one stored number to the item status and back again. Plain ints are used so
    // that a row can also hold a number that has no enumerator.
    void encryptionConversions_data()
    {
        QTest::addColumn<int>("db");
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("backToDb");
        QTest::newRow("not encrypted") << 0 << 0 << 0;
        QTest::newRow("encrypted") << 1 << 1 << 1;
        // The way back is not an exact inverse: stored 2 reads as item status 1, and that is
        // written back as 1. Loading and saving such an entry thus loses the invalid-migration
        // marker.
        QTest::newRow("invalid migration reads as first scheme") << 2 << 1 << 1;
        QTest::newRow("scheme 1.2") << 3 << 2 << 3;
        QTest::newRow("scheme 2.0") << 4 << 3 << 4;
        // The enumerators end at 4. A larger number, such as 7, must fall back to NotEncrypted and
        // is then written back as 0, not as the number that was read.
        QTest::newRow("unknown stored value") << 7 << 0 << 0;
    }

    void encryptionConversions()
    {
        using namespace EncryptionStatusEnums;
        QFETCH(int, db);
        QFETCH(int, item);
        QFETCH(int, backToDb);
        // A scoped enumeration has a fixed underlying type, so casting 7 is well defined even
        // though no enumerator has that value. The function therefore really receives the unknown
        // number.
        const auto itemStatus = fromDbEncryptionStatus(JournalDbEncryptionStatus(db));
        QCOMPARE(int(itemStatus), item);
        // Takes the status produced above and not the item column, so the last column describes
        // the complete round trip.
        QCOMPARE(int(toDbEncryptionStatus(itemStatus)), backToDb);
    }

    // The rows sit on both sides of the steps: 0.9 still gives 0, 1.0 and 1.1 give 1, 1.2 gives 2,
    // and 2.0 gives 3. Each lower bound belongs to the higher step.
    void encryptionFromApiVersion_data()
    {
        QTest::addColumn<double>("version");
        QTest::addColumn<int>("item");
        QTest::newRow("none") << 0.0 << 0;
        QTest::newRow("below 1.0") << 0.9 << 0;
        QTest::newRow("1.0") << 1.0 << 1;
        QTest::newRow("1.1") << 1.1 << 1;
        QTest::newRow("1.2") << 1.2 << 2;
        QTest::newRow("2.0") << 2.0 << 3;
        // A version above the last step keeps the newest status and does not fall back to not
        // encrypted.
        QTest::newRow("2.1") << 2.1 << 3;
    }

    void encryptionFromApiVersion()
    {
        QFETCH(double, version);
        QFETCH(int, item);
        QCOMPARE(int(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(version)), item);
    }

    // The shared column is what the same status answers once its shared flag is set. The literals
    // become QString cells when streamed into the row, which is what the columns and QFETCH
    // expect.
    void fileStatusSocketWord_data()
    {
        QTest::addColumn<SyncFileStatus::SyncFileStatusTag>("tag");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("shared");
        // The one row where both words are equal: a status of none gets no +SWM suffix even when
        // shared.
        QTest::newRow("none") << SyncFileStatus::StatusNone << "NOP"
                              << "NOP";
        QTest::newRow("sync") << SyncFileStatus::StatusSync << "SYNC"
                              << "SYNC+SWM";
        QTest::newRow("warning") << SyncFileStatus::StatusWarning << "IGNORE"
                                 << "IGNORE+SWM";
        QTest::newRow("up to date") << SyncFileStatus::StatusUpToDate << "OK"
                                    << "OK+SWM";
        QTest::newRow("error") << SyncFileStatus::StatusError << "ERROR"
                               << "ERROR+SWM";
        // Excluded and warning send the same word, so the receiver on the socket cannot tell them
        // apart.
        QTest::newRow("excluded") << SyncFileStatus::StatusExcluded << "IGNORE"
                                  << "IGNORE+SWM";
    }

    void fileStatusSocketWord()
    {
        QFETCH(SyncFileStatus::SyncFileStatusTag, tag);
        QFETCH(QString, plain);
        QFETCH(QString, shared);
        // One object is used for both checks. A status built from a tag starts unshared, and
        // setShared alone has to change the word, with the tag untouched.
        SyncFileStatus status(tag);
        QVERIFY(!status.shared());
        QCOMPARE(status.toSocketAPIString(), plain);
        status.setShared(true);
        QCOMPARE(status.toSocketAPIString(), shared);
    }

    void fileStatusValue()
    {
        SyncFileStatus status;
        QCOMPARE(status.tag(), SyncFileStatus::StatusNone);
        status.setShared(true);
        // The order matters: the flag is set before the tag, so the next check shows that set()
        // replaces the tag and keeps the shared flag.
        status.set(SyncFileStatus::StatusError);
        QVERIFY(status.shared());
        // Equality covers the flag as well as the tag. Both sides are StatusError here and differ
        // only in being shared; clearing the flag below makes them equal.
        QVERIFY(!(SyncFileStatus(SyncFileStatus::StatusError) == status));
        status.setShared(false);
        QVERIFY(SyncFileStatus(SyncFileStatus::StatusError) == status);

        // The debug form packs its fields and leaves the stream's spacing as it was.
        status.setShared(true);
        QString text;
        // The neighbours on both sides are the point. If the status operator turned automatic
        // spacing off and did not restore it, the final b would stick to the closing bracket.
        QDebug(&text) << "a" << status << "b";
        QCOMPARE(text.trimmed(), QStringLiteral("a HKV::SyncFileStatus(shared=true, tag=4) b"));

        // A status has to pass through QVariant unchanged, with the shared flag still set from
        // above, since equality compares both parts.
        const QVariant variant = QVariant::fromValue(status);
        QVERIFY(variant.value<SyncFileStatus>() == status);
    }

    // State and content are separate things: an empty error is still a failure, and an empty
    // string or a zero is still a value. Code must test the object, not what it holds.
    void resultStates()
    {
        const Result<void, QString> success;
        QVERIFY(success);
        QVERIFY(success.isValid());
        // The braces are needed. With QString() in their place this line would declare a function
        // named failure instead of an object.
        const Result<void, QString> failure(QString{});
        QVERIFY(!failure);
        QCOMPARE(failure.error(), QString());

        const Optional<int> nothing;
        QVERIFY(!nothing);
        // The object converts to true because it holds something, although the int inside would
        // convert to false.
        const Optional<int> zero(0);
        QVERIFY(zero);
        QCOMPARE(*zero, 0);
        const Optional<QString> empty(QString{});
        QVERIFY(empty.isValid());

        const Result<QString, int> value(QStringLiteral("v"));
        QCOMPARE(value->size(), 1);
        QCOMPARE(value.get(), QStringLiteral("v"));
    }

    // Copies and assignments carry the side they hold, also from one side to the other.
    void resultCopyAndAssign()
    {
        using R = Result<QString, QByteArray>;
        R a(QStringLiteral("value"));
        const R b(QByteArrayLiteral("error"));
        // Copy construction first. The lines below then assign from value to error and back, so
        // both changes of side are covered.
        R c = a;
        QCOMPARE(c.get(), QStringLiteral("value"));
        // Until here c holds a QString, afterwards a QByteArray. The assignment has to switch the
        // held type and cannot simply assign onto the old content.
        c = b;
        QVERIFY(!c);
        QCOMPARE(c.error(), QByteArrayLiteral("error"));
        // From here on a is moved from and is not read again; the same goes for c after d is built
        // from it.
        c = std::move(a);
        QCOMPARE(c.get(), QStringLiteral("value"));
        R d(std::move(c));
        QCOMPARE(d.get(), QStringLiteral("value"));
        // Self-assignment must keep the value. An implementation that discards the old content
        // before copying from the source would have nothing left to copy.
        d = d;
        QCOMPARE(d.get(), QStringLiteral("value"));
    }

    // Reading the wrong side is reported, and gives an empty value instead of the other side's memory.
    void resultMisuseIsReported()
    {
        // The capture has to exist before the first wrong access, because the counts below refer
        // to messages logged since it was made or last cleared.
        LogCapture capture;
        const Result<QString, int> failed(7);
        // The result holds an error, so get() yields a default QString and execution goes on: the
        // failed assertion is logged and does not end the process.
        QCOMPARE(failed.get(), QString());
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("ASSERT: \"!_isError\"")), 1);

        // Clearing between the cases lets each expected count be exactly 1 for its own access.
        capture.clear();
        const Result<QString, int> succeeded(QStringLiteral("fine"));
        QCOMPARE(succeeded.error(), 0);
        // The opening quote is part of the pattern, so this text does not match the "!_isError"
        // message of the opposite case.
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("ASSERT: \"_isError\"")), 1);

        capture.clear();
        const Optional<PinState> none;
        // An empty Optional reports the same condition as a failed Result and yields the zero
        // value, which for PinState is Inherited. A caller that skips the check would take that
        // for a real pin state.
        QCOMPARE(*none, PinState::Inherited);
        QCOMPARE(capture.count(QStringLiteral("\"!_isError\"")), 1);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included at the
// end because a Q_OBJECT class defined in a source file needs its generated code in the same
// translation unit.
QTEST_GUILESS_MAIN(TestCoreTypes)
#include "testcoretypes.moc"
