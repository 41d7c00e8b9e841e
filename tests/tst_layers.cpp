// Every #include of the game's folders held to its layer: a folder reaches
// only its own files and the layers below it, and the store and the rules
// reach nothing of Qt but Qt Core, however the header is spelt. The build
// catches most of this too, but not all: Qt Core's include path is Qt's
// whole include root, so <QtWidgets/QWidget> would compile in a rule.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace {

struct Layer
{
    QString folder;
    QStringList reaches; // the game's folders below it
    bool coreOnly = false; // Qt Core and the C++ library alone
};

// Lowest first.
const QList<Layer> kLayers{
    {QStringLiteral("store"), {}, true},
    {QStringLiteral("platform"), {QStringLiteral("store")}},
    {QStringLiteral("rules"), {QStringLiteral("store")}, true},
    {QStringLiteral("highscore"), {QStringLiteral("rules"), QStringLiteral("store"), QStringLiteral("platform")}},
    {QStringLiteral("about"), {QStringLiteral("rules"), QStringLiteral("store"), QStringLiteral("platform")}},
    {QStringLiteral("main"),
     {QStringLiteral("rules"), QStringLiteral("store"), QStringLiteral("platform"), QStringLiteral("highscore"),
      QStringLiteral("about")}},
};

// Libraries outside Qt that only the platform and the windows may use.
const QStringList kForeignPrefixes{QStringLiteral("xcb/"), QStringLiteral("X11/"), QStringLiteral("pulse/"),
                                   QStringLiteral("glib"), QStringLiteral("gio/"), QStringLiteral("gtk")};

class Checker
{
public:
    explicit Checker(QString root, QString qtHeaders) : m_root(std::move(root)), m_qtHeaders(std::move(qtHeaders))
    {
        for (const Layer &layer : kLayers)
            for (const QString &name : QDir(m_root + u'/' + layer.folder).entryList(QDir::Files))
                m_folderOf[name].append(layer.folder);
    }

    // One line per include that reaches where its layer may not.
    QStringList violations(const Layer &layer) const
    {
        QStringList found;
        const QDir dir(m_root + u'/' + layer.folder);
        for (const QString &name : dir.entryList({QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                found << layer.folder + u'/' + name + QStringLiteral(": cannot be read");
                continue;
            }
            int line = 0;
            while (!file.atEnd()) {
                ++line;
                const QString text = QString::fromUtf8(file.readLine());
                const auto match = kInclude.match(text);
                if (!match.hasMatch())
                    continue;
                const QString reached = match.captured(1) == u'"' ? quoted(layer, match.captured(2))
                                                                   : angled(layer, match.captured(2));
                if (!reached.isEmpty())
                    found << QStringLiteral("%1/%2:%3: %4 reaches %5")
                                 .arg(layer.folder, name)
                                 .arg(line)
                                 .arg(match.captured(0).trimmed(), reached);
            }
        }
        return found;
    }

private:
    // The folder a header of the game's own is found in, where the layer
    // may not reach; empty where it may.
    QString quoted(const Layer &layer, const QString &header) const
    {
        const QString name = QFileInfo(header).fileName();
        const QStringList folders = header.contains(u'/') ? QStringList{header.section(u'/', 0, 0)}
                                                          : m_folderOf.value(name);
        if (folders.isEmpty() || folders.contains(layer.folder))
            return {};
        for (const QString &folder : folders)
            if (layer.reaches.contains(folder))
                return {};
        return folders.first() + u'/';
    }

    // The Qt module or foreign library a header belongs to, where the layer
    // may not reach; empty where it may.
    QString angled(const Layer &layer, const QString &header) const
    {
        if (!layer.coreOnly)
            return {};
        for (const QString &prefix : kForeignPrefixes)
            if (header.startsWith(prefix))
                return header.section(u'/', 0, 0);
        const QString module = qtModule(header);
        return module.isEmpty() || module == QLatin1String("QtCore") ? QString() : module;
    }

    QString qtModule(const QString &header) const
    {
        if (header.startsWith(QLatin1String("Qt")) && header.contains(u'/'))
            return header.section(u'/', 0, 0);
        const QDir root(m_qtHeaders);
        for (const QString &module : root.entryList({QStringLiteral("Qt*")}, QDir::Dirs))
            if (QFileInfo::exists(root.filePath(module + u'/' + header)))
                return module;
        return {};
    }

    static inline const QRegularExpression kInclude{QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]")};
    QString m_root;
    QString m_qtHeaders;
    QHash<QString, QStringList> m_folderOf;
};

QString qtHeaders()
{
    return QLibraryInfo::path(QLibraryInfo::HeadersPath);
}

const Layer &layerNamed(const QString &folder)
{
    for (const Layer &layer : kLayers)
        if (layer.folder == folder)
            return layer;
    qFatal("no layer %s", qPrintable(folder));
}

} // namespace

class TestLayers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tree_data();
    void tree();
    void planted_data();
    void planted();
};

void TestLayers::initTestCase()
{
    QVERIFY2(QFileInfo::exists(qtHeaders() + QStringLiteral("/QtWidgets/QWidget")),
             qPrintable(QStringLiteral("Qt's headers are not at %1").arg(qtHeaders())));
}

void TestLayers::tree_data()
{
    QTest::addColumn<QString>("folder");
    for (const Layer &layer : kLayers)
        QTest::newRow(qPrintable(layer.folder)) << layer.folder;
}

void TestLayers::tree()
{
    QFETCH(QString, folder);
    const QString root = QStringLiteral(MOXA_SOURCE_DIR);
    QVERIFY2(QDir(root + u'/' + folder).exists(), qPrintable(folder));
    const QStringList found = Checker(root, qtHeaders()).violations(layerNamed(folder));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

// A small tree of each layer's folder, one file planted with the include
// given: the checker must name the file, the line and what it reaches.
void TestLayers::planted_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("include");
    QTest::addColumn<QString>("reached"); // empty: allowed

    QTest::newRow("rule, widget by module path") << "rules" << "<QtWidgets/QWidget>" << "QtWidgets";
    QTest::newRow("rule, widget by class") << "rules" << "<QWidget>" << "QtWidgets";
    QTest::newRow("rule, widget by file") << "rules" << "<qwidget.h>" << "QtWidgets";
    QTest::newRow("rule, Qt Gui") << "rules" << "<QImage>" << "QtGui";
    QTest::newRow("rule, a window's header") << "rules" << "\"Fmbmain.h\"" << "main/";
    QTest::newRow("rule, a window's header by path") << "rules" << "\"highscore/Fhighscore.h\"" << "highscore/";
    QTest::newRow("rule, the platform") << "rules" << "\"shell.h\"" << "platform/";
    QTest::newRow("rule, xcb") << "rules" << "<xcb/xcb.h>" << "xcb";
    QTest::newRow("store, a rule") << "store" << "\"levels.h\"" << "rules/";
    QTest::newRow("store, the platform") << "store" << "\"shell.h\"" << "platform/";
    QTest::newRow("platform, a rule") << "platform" << "\"levels.h\"" << "rules/";
    QTest::newRow("window, the main window") << "highscore" << "\"Fmbmain.h\"" << "main/";
    QTest::newRow("rule, Qt Core") << "rules" << "<QtCore/QString>" << "";
    QTest::newRow("rule, Qt Core by class") << "rules" << "<QByteArray>" << "";
    QTest::newRow("rule, the C++ library") << "rules" << "<vector>" << "";
    QTest::newRow("rule, the store") << "rules" << "\"regstore.h\"" << "";
    QTest::newRow("platform, widgets") << "platform" << "<QWidget>" << "";
    QTest::newRow("main, every layer") << "main" << "\"Fhighscore.h\"" << "";
}

void TestLayers::planted()
{
    QFETCH(QString, folder);
    QFETCH(QString, include);
    QFETCH(QString, reached);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::map<QString, QString> owned{{"main", "Fmbmain.h"},   {"highscore", "Fhighscore.h"},
                                           {"platform", "shell.h"}, {"rules", "levels.h"},
                                           {"store", "regstore.h"}, {"about", "Fabout.h"}};
    for (const auto &[dir, header] : owned) {
        QVERIFY(QDir(root.path()).mkpath(dir));
        QFile file(root.filePath(dir + u'/' + header));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#pragma once\n");
    }
    QFile planted(root.filePath(folder + QStringLiteral("/planted.cpp")));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write("// planted\n\n#include " + include.toUtf8() + "\n");
    planted.close();

    const QStringList found = Checker(root.path(), qtHeaders()).violations(layerNamed(folder));
    if (reached.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        return;
    }
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first(), QStringLiteral("%1/planted.cpp:3: #include %2 reaches %3").arg(folder, include, reached));
}

QTEST_GUILESS_MAIN(TestLayers)
#include "tst_layers.moc"
