/*
 * Runs unzip and zipinfo as child processes through one helper, run(), and turns their standard
 * output and exit codes into the answers the tests compare.
 */
#include "unzip.h"

#include <QDebug>
#include <QProcess>

namespace ParvellTest {

namespace {

struct Run
{
    // Stays -1 when the program did not start or crashed, so a comparison with 0 covers those
    // cases too.
    int exitCode = -1;
    QByteArray output;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(30000))
        return result;
    // A program that reads its standard input gets end of file instead of waiting for an answer.
    process.closeWriteChannel();
    // A second without output is no failure: the loop goes on until the process has ended.
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(1000);
        result.output += process.readAllStandardOutput();
    }
    result.output += process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    if (result.exitCode != 0)
        qWarning().noquote() << program << arguments << process.readAllStandardError();
    return result;
}

} // namespace

QByteArray entryContent(const QString &archive, const QString &name)
{
    const Run extracted = run(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, name});
    return extracted.exitCode == 0 ? extracted.output : QByteArray("unzip failed");
}

QStringList entryNames(const QString &archive)
{
    const Run listing = run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    // SkipEmptyParts drops the empty part after the last line break; a run that printed nothing
    // gives an empty list.
    return QString::fromUtf8(listing.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool testedByUnzip(const QString &archive)
{
    return run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}).exitCode == 0;
}

QStringList zipinfoLine(const QString &archive, const QString &name)
{
    const Run info = run(QStringLiteral("zipinfo"), {archive, name});
    return QString::fromUtf8(info.output).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QByteArray allEntriesContent(const QString &archive)
{
    const Run extracted = run(QStringLiteral("unzip"), {QStringLiteral("-p"), archive});
    return extracted.exitCode == 0 ? extracted.output : QByteArray("unzip failed");
}

} // namespace ParvellTest
