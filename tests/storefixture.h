#pragma once

// What the store's tests share: a configuration folder of each test
// function's own, the keys the game keeps, the store file's bytes, and the
// records as another copy puts them in and as the store holds them.

#include "privateconfig.h"
#include "cp932.h"
#include "highscoretable.h"
#include "recordstore.h"
#include "registryerror.h"
#include "regstore.h"
#include "storechange.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QTest>

#include <cstdint>
#include <functional>
#include <memory>

inline const QString kBase = QStringLiteral("Software\\Ravenmoor");
inline const QString kSettings = QStringLiteral("Moxagame");
inline const QString kLevel1 = QStringLiteral("Moxagame\\HighScore1");
inline const QString kLevel2 = QStringLiteral("Moxagame\\HighScore2");

// The lines as the store writes them.
inline const QByteArray kHeader = "REGEDIT4\r\n\r\n";
inline const QByteArray kBaseKey = "[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n";
inline const QByteArray kSettingsKey = "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n";
inline const QByteArray kLevel1Key = "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n";
inline const QByteArray kLevel2Key = "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore2]\r\n";
// The file a first load leaves: the base key alone.
inline const QByteArray kBaseOnly = kHeader + kBaseKey + "\r\n";

inline QByteArray sjis(const QString &text)
{
    return cp932::encode(text).value();
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool putFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// ASCII as regedit's UTF-16 form has it.
inline QByteArray widened(const QByteArray &ascii)
{
    QByteArray out;
    for (const char c : ascii)
        out += QByteArray(1, c) + '\0';
    return out;
}

// The file as regedit reads it: the identities the store writes at its end
// left out. Anything but identities after their first line leaves the file
// as it is, so that a comparison fails.
inline QByteArray withoutMarks(const QByteArray &bytes)
{
    const bool wide = bytes.startsWith("\xFF\xFE");
    const QByteArray head = ";moxabell game identities (the game's own)\r\n";
    const qsizetype at = bytes.indexOf(wide ? widened(head) : head);
    if (at < 0)
        return bytes;
    const QByteArray rest = bytes.sliced(at);
    const QString marks = wide ? QStringDecoder(QStringDecoder::Utf16LE).decode(rest) : QString::fromLatin1(rest);
    static const QRegularExpression identities(
        QStringLiteral("^;moxabell game identities \\(the game's own\\)\r\n(;moxabell id \\S+ \\S+\r\n)*\\z"));
    return identities.match(marks).hasMatch() ? bytes.first(at) : bytes;
}

// A file as the game's earlier versions wrote it: marks of that generation,
// with the last erase at erasedAt (0: none) and the games' notes, and the end
// line's checksum of everything above it. A document in regedit's UTF-16
// form gets them as UTF-16 lines.
inline QByteArray marked(const QByteArray &document, quint64 generation, quint64 erasedAt = 0,
                         const QMap<QByteArray, QByteArray> &notes = {})
{
    const bool wide = document.startsWith("\xFF\xFE");
    const auto form = [wide](const QByteArray &ascii) { return wide ? widened(ascii) : ascii; };
    QByteArray out = document;
    if (!out.isEmpty() && !out.endsWith(form("\n")))
        out += form("\r\n");
    out += form(";moxabell marks: generation, erase and game identities (the game's own)\r\n");
    out += form(";moxabell generation " + QByteArray::number(generation) + "\r\n");
    if (erasedAt != 0)
        out += form(";moxabell erased " + QByteArray::number(erasedAt) + " Moxagame\r\n");
    for (auto note = notes.cbegin(); note != notes.cend(); ++note)
        out += form(";moxabell note " + note.key() + ' ' + note.value() + "\r\n");
    out += form(";moxabell end " + QCryptographicHash::hash(out, QCryptographicHash::Sha256).toHex().left(16)
                + "\r\n");
    return out;
}

// Whether bytes hold any of the earlier versions' marks, which the store
// reads but never writes.
inline bool holdsEarlierMarks(const QByteArray &bytes)
{
    for (const QByteArray &word : {QByteArray(";moxabell generation"), QByteArray(";moxabell erased"),
                                   QByteArray(";moxabell end"), QByteArray(";moxabell marks:")}) {
        if (bytes.contains(word) || bytes.contains(widened(word)))
            return true;
    }
    return false;
}

// What a full save writes: every setting, and every value of each rank of
// each level.
inline constexpr int kFullStoreValueCount = kStoredValueCount;

// How many string values the store file holds: the game writes each of its
// values as one "name"="text" line.
inline int storedValueCount(const QByteArray &bytes)
{
    static const QRegularExpression value(QStringLiteral("^\"[^\"]+\"=\"[^\"]*\"\r$"),
                                          QRegularExpression::MultilineOption);
    return int(QString::fromLatin1(bytes).count(value));
}

// What the store said when action failed with a RegistryError; empty when
// it did not fail.
inline QString registryError(const std::function<void()> &action)
{
    try {
        action();
    } catch (const RegistryError &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Runs a tool to its end; whether it did what it was asked.
inline bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A file or folder made immutable (chattr +i) while this lives. Needs root,
// and a file system that has immutable files (a folder made by
// freshHome(OnDisk)).
class Immutable {
public:
    explicit Immutable(const QString &path)
        : m_path(path)
        , m_set(runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), path}))
    {
    }
    ~Immutable()
    {
        if (m_set)
            runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
    }
    Immutable(const Immutable &) = delete;
    Immutable &operator=(const Immutable &) = delete;
    bool isSet() const { return m_set; }

private:
    QString m_path;
    bool m_set;
};

// The names in the store's folder, lock and all.
inline QStringList namesBeside(const QString &store)
{
    return QDir(QFileInfo(store).absolutePath())
        .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Puts a game and the settings into the store as another copy's save does.
inline void storeAsAnotherCopy(const StoredSettings &settings, PlacedGame game)
{
    RegIniFile store{QLatin1String(kStoreBaseKey)};
    StoreChange change;
    change.settings = settings;
    change.changedSettings = (1u << kSettingValues.size()) - 1;
    game.id = newGameId();
    change.games.push_back(game);
    applyChange(store, change);
    store.close();
}

// Level 0's table as the store holds it, "time name" a rank.
inline QStringList storedEasyTable(std::int32_t &lastLevel)
{
    RegIniFile store{QLatin1String(kStoreBaseKey)};
    HighScoreTable tables;
    loadRecords(store, tables);
    lastLevel = loadSettings(store).level;
    store.close();
    QStringList rows;
    for (const shighScore &entry : tables[0])
        rows << QString::number(entry.time) + QLatin1Char(' ') + entry.name.text();
    return rows;
}

// The store holds `table` as level 0's and `lastLevel` as the last level.
inline void checkStored(const QStringList &table, int lastLevel)
{
    std::int32_t stored = -1;
    QCOMPARE(storedEasyTable(stored), table);
    QCOMPARE(stored, lastLevel);
}

// The store in a configuration folder that each test function starts
// afresh: call freshHome() from init().
class StoreFixture {
protected:
    // In the system's temporary folder, or on the disk the tests are built
    // on, for what a tmpfs does not have (immutable files).
    enum Where { Temporary, OnDisk };

    void freshHome(Where where = Temporary)
    {
        m_home.reset();
        m_home = where == OnDisk ? std::make_unique<ScopedConfigHome>(QCoreApplication::applicationDirPath())
                                 : std::make_unique<ScopedConfigHome>();
        QVERIFY(m_home->isValid());
        m_path = RegIniFile::storePath();
        QCOMPARE(m_path, m_home->storeFile());
    }

    QByteArray storeBytes() const { return fileBytes(m_path); }

    std::unique_ptr<ScopedConfigHome> m_home;
    QString m_path;
};
