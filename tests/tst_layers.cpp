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
#include <QSet>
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

// The layers, lowest first, as cmake/layers.txt gives them (the table the
// build holds the libraries' links to): a folder, its library, its Qt (core or
// widgets) and the folders it may reach. Empty, with `error` set, where the
// table cannot be read.
QList<Layer> readLayers(const QString &table, QString *error)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = table + QStringLiteral(": cannot be read");
        return {};
    }
    QList<Layer> layers;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 3) {
            *error = table + QStringLiteral(": a row without a library or a Qt: ") + line;
            return {};
        }
        Layer layer;
        layer.folder = fields.takeFirst();
        fields.removeFirst(); // the library, the build's own business
        layer.coreOnly = fields.takeFirst() == QLatin1String("core");
        layer.reaches = fields;
        layers << layer;
    }
    return layers;
}

const QList<Layer> &layers()
{
    static const QList<Layer> table = [] {
        QString error;
        QList<Layer> read = readLayers(QStringLiteral(MOXA_SOURCE_DIR "/cmake/layers.txt"), &error);
        if (read.isEmpty())
            qFatal("%s", qPrintable(error.isEmpty() ? QStringLiteral("cmake/layers.txt names no layer") : error));
        return read;
    }();
    return table;
}

// Libraries outside Qt that only the platform and the windows may use.
const QStringList kForeignPrefixes{QStringLiteral("xcb/"), QStringLiteral("X11/"), QStringLiteral("pulse/"),
                                   QStringLiteral("glib"), QStringLiteral("gio/"), QStringLiteral("gtk")};

class Checker
{
public:
    explicit Checker(QString root, QString qtHeaders) : m_root(std::move(root)), m_qtHeaders(std::move(qtHeaders))
    {
        for (const Layer &layer : layers())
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

    // The chain of the game's own headers by which `header` (a path under the
    // root, as "main/Fmbmain.h") pulls in a header of `folder`, from `header`
    // to that one; empty where it pulls in none.
    QStringList chainInto(const QString &header, const QString &folder) const
    {
        QSet<QString> seen;
        return chainFrom(header, folder, seen);
    }

private:
    QStringList chainFrom(const QString &header, const QString &folder, QSet<QString> &seen) const
    {
        if (seen.contains(header))
            return {};
        seen.insert(header);
        if (header.section(u'/', 0, 0) == folder)
            return {header};
        QFile file(m_root + u'/' + header);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        while (!file.atEnd()) {
            const auto match = kInclude.match(QString::fromUtf8(file.readLine()));
            if (!match.hasMatch() || match.captured(1) != u'"')
                continue;
            const QString reached = resolved(header.section(u'/', 0, 0), match.captured(2));
            if (reached.isEmpty())
                continue;
            const QStringList rest = chainFrom(reached, folder, seen);
            if (!rest.isEmpty())
                return QStringList{header} + rest;
        }
        return {};
    }

    // Where a quoted include of a file in `from` is found among the game's
    // folders ("rules/levels.h"), its own folder first; empty where it is
    // not the game's (a generated header, say).
    QString resolved(const QString &from, const QString &include) const
    {
        if (include.contains(u'/'))
            return QFileInfo::exists(m_root + u'/' + include) ? include : QString();
        const QStringList folders = m_folderOf.value(include);
        if (folders.isEmpty())
            return {};
        return (folders.contains(from) ? from : folders.first()) + u'/' + include;
    }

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
    for (const Layer &layer : layers())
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
    void windowHeaders_data();
    void windowHeaders();
    void plantedChain_data();
    void plantedChain();
};

void TestLayers::initTestCase()
{
    QVERIFY2(QFileInfo::exists(qtHeaders() + QStringLiteral("/QtWidgets/QWidget")),
             qPrintable(QStringLiteral("Qt's headers are not at %1").arg(qtHeaders())));
}

void TestLayers::tree_data()
{
    QTest::addColumn<QString>("folder");
    for (const Layer &layer : layers())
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
    QTest::newRow("platform, the store") << "platform" << "\"regstore.h\"" << "store/";
    QTest::newRow("about, a rule") << "about" << "\"levels.h\"" << "rules/";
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

// A window's header (a form's unit, F*.h) includes what its declarations
// need and forward-declares the rest: whatever it pulls in, by any chain of
// the game's headers, none is the store's.
void TestLayers::windowHeaders_data()
{
    QTest::addColumn<QString>("header");
    const QString root = QStringLiteral(MOXA_SOURCE_DIR);
    for (const Layer &layer : layers())
        for (const QString &name : QDir(root + u'/' + layer.folder)
                                       .entryList({QStringLiteral("F*.h")}, QDir::Files | QDir::CaseSensitive))
            QTest::newRow(qPrintable(layer.folder + u'/' + name)) << layer.folder + u'/' + name;
}

void TestLayers::windowHeaders()
{
    QFETCH(QString, header);
    const QStringList chain =
        Checker(QStringLiteral(MOXA_SOURCE_DIR), qtHeaders()).chainInto(header, QStringLiteral("store"));
    QVERIFY2(chain.isEmpty(), qPrintable(chain.join(QStringLiteral(" -> "))));
}

// A small tree where a window's header reaches the store, or does not, by
// the headers planted.
void TestLayers::plantedChain_data()
{
    QTest::addColumn<QStringList>("files"); // "folder/name.h: included.h ..."
    QTest::addColumn<QString>("chain");     // empty: none
    QTest::newRow("directly") << QStringList{"main/Fw.h: regstore.h", "store/regstore.h:"}
                              << "main/Fw.h -> store/regstore.h";
    QTest::newRow("through a rule and the store's own headers")
        << QStringList{"main/Fw.h: a.h", "rules/a.h: b.h", "rules/b.h: regstore.h", "store/regstore.h: lock.h",
                       "store/lock.h:"}
        << "main/Fw.h -> rules/a.h -> rules/b.h -> store/regstore.h";
    QTest::newRow("by path") << QStringList{"main/Fw.h: rules/a.h", "rules/a.h: store/s.h", "store/s.h:"}
                             << "main/Fw.h -> rules/a.h -> store/s.h";
    QTest::newRow("includes that go round") << QStringList{"main/Fw.h: a.h", "rules/a.h: b.h", "rules/b.h: a.h"}
                                            << "";
    QTest::newRow("rules without the store") << QStringList{"main/Fw.h: a.h", "rules/a.h:", "store/s.h:"} << "";
    QTest::newRow("the store from a source, not the header")
        << QStringList{"main/Fw.h: a.h", "rules/a.h:", "rules/a.cpp: s.h", "store/s.h:"} << "";
}

void TestLayers::plantedChain()
{
    QFETCH(QStringList, files);
    QFETCH(QString, chain);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (const QString &entry : files) {
        const QString path = entry.section(u':', 0, 0);
        QVERIFY(QDir(root.path()).mkpath(path.section(u'/', 0, 0)));
        QFile file(root.filePath(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#pragma once\n");
        for (const QString &include : entry.section(u':', 1).split(u' ', Qt::SkipEmptyParts))
            file.write("#include \"" + include.toUtf8() + "\"\n");
    }
    const QStringList found =
        Checker(root.path(), qtHeaders()).chainInto(QStringLiteral("main/Fw.h"), QStringLiteral("store"));
    QCOMPARE(found.join(QStringLiteral(" -> ")), chain);
}

QTEST_GUILESS_MAIN(TestLayers)
#include "tst_layers.moc"
