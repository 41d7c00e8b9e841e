/*
 * Decides at exit whether a save can be skipped. afterLoad and afterSave record the settings and a
 * stat stamp of the store file, and afterLoad also checks with holdsAsSaved that the store already
 * holds every value as a save would write it. saveWouldChange answers false only when no game is
 * unsaved, that check held, the settings are unchanged and the file's stamp is the same.
 */
#include "storesnapshot.h"

#include "regstore.h"

#include <QFile>

#include <sys/stat.h>

bool StoreSnapshot::FileStamp::operator==(const FileStamp &other) const
{
    // Identity, size and both times to the nanosecond: a rewrite that keeps the size still moves
    // the change time.
    return device == other.device && inode == other.inode && size == other.size
        && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
        && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::optional<StoreSnapshot::FileStamp> StoreSnapshot::stampOf(const QString &path)
{
    struct stat st {};
    // An empty path or a failed stat gives no stamp, so the snapshot counts as knowing nothing.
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
    for (const SettingValue &value : kSettingValues)
        if (!sameSetting(value, stored, settings)
            || store.ReadString(section, QLatin1String(value.name), "\x01") == "\x01")
            return false;
    for (int level = 0; level < kLevelCount; ++level) {
        const QString records = recordSection(level);
        for (int rank = 0; rank < kRankCount; ++rank)
            for (const RecordValue &value : kRecordValues)
                if (!holdsRecordValue(store, records, value, rank, tables[level][rank]))
                    return false;
    }
    return true;
}

StoreSnapshot StoreSnapshot::afterLoad(const RegIniFile &store, const StoredSettings &settings,
                                       const HighScoreTable &tables)
{
    StoreSnapshot snapshot;
    snapshot.m_settings = settings;
    snapshot.m_stamp = stampOf(RegIniFile::storePath());
    // Without a stamp the hold check is skipped and m_holdsAll stays false, so every later save
    // goes ahead.
    snapshot.m_holdsAll = snapshot.m_stamp && holdsAsSaved(store, settings, tables);
    return snapshot;
}

StoreSnapshot StoreSnapshot::afterSave(const StoredSettings &settings)
{
    StoreSnapshot snapshot;
    snapshot.m_settings = settings;
    snapshot.m_stamp = stampOf(RegIniFile::storePath());
    // A save has just written every value, so only the stamp needs taking.
    snapshot.m_holdsAll = snapshot.m_stamp.has_value();
    return snapshot;
}

bool StoreSnapshot::saveWouldChange(const StoredSettings &settings, bool gamesUnsaved) const
{
    if (gamesUnsaved || !m_holdsAll || !sameSettings(settings, m_settings))
        return true;
    const std::optional<FileStamp> now = stampOf(RegIniFile::storePath());
    // A vanished or different stamp means the file changed since the snapshot, so the save goes
    // ahead.
    return !now || !(*now == *m_stamp);
}
