#pragma once

// What the store's tests share: a configuration folder of each test
// function's own, the keys the game keeps, and the store file's bytes.

#include "privateconfig.h"
#include "cp932.h"
#include "highscoretable.h"
#include "registryerror.h"
#include "regstore.h"
#include "storedvalues.h"
#include "storemarks.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QTest>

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

// The file as regedit reads it: the store's own marks, comment lines at its
// end, left out.
inline QByteArray withoutMarks(const QByteArray &bytes)
{
    return storemarks::split(bytes).document;
}

// A file as the game's earlier versions wrote it: marks of that generation,
// with the last erase at erasedAt (0: none), and the end line's checksum
// of everything above it.
inline QByteArray marked(const QByteArray &document, quint64 generation, quint64 erasedAt = 0)
{
    QByteArray out = document;
    if (!out.isEmpty() && !out.endsWith('\n'))
        out += "\r\n";
    out += ";moxabell marks: generation, erase and game identities (the game's own)\r\n";
    out += ";moxabell generation " + QByteArray::number(generation) + "\r\n";
    if (erasedAt != 0)
        out += ";moxabell erased " + QByteArray::number(erasedAt) + " Moxagame\r\n";
    out += ";moxabell end "
        + QCryptographicHash::hash(out, QCryptographicHash::Sha256).toHex().left(16) + "\r\n";
    return out;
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

// The store in a configuration folder that each test function starts
// afresh: call freshHome() from init().
class StoreFixture {
protected:
    void freshHome()
    {
        m_home.reset();
        m_home = std::make_unique<ScopedConfigHome>();
        QVERIFY(m_home->isValid());
        m_path = RegIniFile::storePath();
        QCOMPARE(m_path, m_home->storeFile());
    }

    std::unique_ptr<ScopedConfigHome> m_home;
    QString m_path;
};
