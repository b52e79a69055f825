#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>

namespace {

// How the program's sources name a theme icon, and where below ":/client/theme/" the name is
// looked up: a bare name at the root or in a colour folder, as the recolouring image provider
// finds it; a path as it stands; or a name that must be in every one of the folders.
struct NameForm
{
    QRegularExpression pattern;
    QStringList folders;
    bool inEveryFolder = false;
};

QList<NameForm> nameForms()
{
    const QStringList anyColour{QString(), QStringLiteral("black/"), QStringLiteral("white/"),
                                QStringLiteral("colored/")};
    const QString name = QStringLiteral("([A-Za-z0-9_-]+\\.svg)");
    return {
            // The recolouring image provider, in QML and C++.
            {QRegularExpression(QStringLiteral("image://svgimage-custom-color/") + name), anyColour},
            // The program's resources by path.
            {QRegularExpression(QStringLiteral(
                     "(?:qrc:/*|:/)client/theme/((?:[A-Za-z0-9_-]+/)*[A-Za-z0-9_-]+\\.(?:svg|png|wav))")),
             {QString()}},
            // The share views' icon buttons.
            {QRegularExpression(QStringLiteral("iconFile:\\s*\"") + name + QLatin1Char('"')), anyColour},
            // The C++ helpers that take a theme icon's name.
            {QRegularExpression(QStringLiteral("(?:svgImageTemplate\\.arg|colorAware\\w*ThemeIcon)\\(\\s*"
                                               "(?:QStringLiteral|QLatin1String)\\(\"")
                                + name),
             anyColour},
            // The search's tables of icons by kind of app, drawn in black or white.
            {QRegularExpression(QStringLiteral("\\{\"\\w+\",\\s*\"") + name + QStringLiteral("\"\\}")),
             {QStringLiteral("black/"), QStringLiteral("white/")},
             true},
    };
}

} // namespace

// Every theme icon the program's QML and C++ name is in its resources: a name without its file
// costs a view its icon and logs a warning.
class TestIconNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namedIconExists_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("inEveryFolder");
        const QDir sources(QStringLiteral(PARVELL_SOURCE_DIR));
        const QList<NameForm> forms = nameForms();
        QSet<QString> names;
        for (const QString &top : {QStringLiteral("src"), QStringLiteral("theme")}) {
            QDirIterator files(sources.filePath(top),
                               {QStringLiteral("*.qml"), QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString text = QString::fromUtf8(file.readAll());
                for (const NameForm &form : forms) {
                    auto matches = form.pattern.globalMatch(text);
                    while (matches.hasNext()) {
                        const QString name = matches.next().captured(1);
                        const QString row = sources.relativeFilePath(file.fileName()) + QLatin1Char(' ') + name;
                        if (!names.contains(row))
                            QTest::newRow(qPrintable(row)) << name << form.folders << form.inEveryFolder;
                        names.insert(row);
                    }
                }
            }
        }
        // The scan itself finds what it should: the activity rows' badges and the tray's icons.
        QVERIFY(names.contains(QStringLiteral("src/gui/activity/activitylistmodel.cpp change-bordered.svg")));
        QVERIFY(names.contains(QStringLiteral("src/gui/tray/traymenuicons.cpp bell.svg")));
    }

    void namedIconExists()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, folders);
        QFETCH(bool, inEveryFolder);
        const auto exists = [&name](const QString &folder) {
            return QFile::exists(QStringLiteral(":/client/theme/") + folder + name);
        };
        const bool found = inEveryFolder ? std::all_of(folders.cbegin(), folders.cend(), exists)
                                         : std::any_of(folders.cbegin(), folders.cend(), exists);
        QVERIFY2(found, qPrintable(name + QStringLiteral(" in ") + folders.join(QLatin1Char(','))));
    }
};

QTEST_GUILESS_MAIN(TestIconNames)
#include "testiconnames.moc"
