#include "storesnapshot.h"

#include "regstore.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// The value is there as a string with this text: a missing value or one of
// another type reads as the default, which is never the text itself.
bool holds(const RegIniFile &store, const QString &section, const QString &name, const QByteArray &text)
{
    return store.ReadString(section, name, text + '\x01') == text;
}

bool holds(const RegIniFile &store, const QString &section, const QString &name, const StoredText &text)
{
    return store.ReadText(section, name, StoredText::fromBytes(text.bytes() + '\x01')) == text;
}

QString valueName(const char *field, int rank)
{
    return QLatin1String(field) + QString::number(rank + 1);
}

} // namespace

bool StoreSnapshot::FileStamp::operator==(const FileStamp &other) const
{
    return device == other.device && inode == other.inode && size == other.size
        && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
        && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::optional<StoreSnapshot::FileStamp> StoreSnapshot::stampOf(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool StoreSnapshot::holdsAsSaved(const RegIniFile &store, const StoredSettings &settings,
                                 const HighScoreTable &tables)
{
    // A setting is written only when the run changes it: one stored in
    // another form that reads the same ("2" for on) stays as it is.
    const QString section = QLatin1String(kSettingsSection);
    const StoredSettings stored = loadSettings(store);
    if (stored.soundOn != settings.soundOn || stored.level != settings.level
        || store.ReadString(section, QStringLiteral("Sound"), "\x01") == "\x01"
        || store.ReadString(section, QStringLiteral("LastDifficulty"), "\x01") == "\x01")
        return false;
    for (int level = 0; level < kLevelCount; ++level) {
        const QString records = recordSection(level);
        for (int rank = 0; rank < kRankCount; ++rank) {
            const shighScore &entry = tables[level][rank];
            if (!holds(store, records, valueName("Time", rank), QByteArray::number(entry.time))
                || !holds(store, records, valueName("Name", rank), entry.name)
                || !holds(store, records, valueName("Score", rank), QByteArray::number(entry.score)))
                return false;
        }
    }
    return true;
}

StoreSnapshot StoreSnapshot::afterLoad(const RegIniFile &store, const StoredSettings &settings,
                                       const HighScoreTable &tables)
{
    StoreSnapshot snapshot;
    snapshot.m_settings = settings;
    snapshot.m_stamp = stampOf(RegIniFile::storePath());
    snapshot.m_holdsAll = snapshot.m_stamp && holdsAsSaved(store, settings, tables);
    return snapshot;
}

StoreSnapshot StoreSnapshot::afterSave(const StoredSettings &settings)
{
    StoreSnapshot snapshot;
    snapshot.m_settings = settings;
    snapshot.m_stamp = stampOf(RegIniFile::storePath());
    snapshot.m_holdsAll = snapshot.m_stamp.has_value();
    return snapshot;
}

bool StoreSnapshot::saveWouldChange(const StoredSettings &settings, bool gamesUnsaved) const
{
    if (gamesUnsaved || !m_holdsAll || settings.soundOn != m_settings.soundOn || settings.level != m_settings.level)
        return true;
    const std::optional<FileStamp> now = stampOf(RegIniFile::storePath());
    return !now || !(*now == *m_stamp);
}
