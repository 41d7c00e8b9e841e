#pragma once

#include "highscoretable.h"
#include "recordstore.h"

#include <QString>

#include <ctime>
#include <optional>

#include <sys/types.h>

class RegIniFile;

// What the store held when this run last read or wrote it: enough to tell at
// exit whether a save would change anything. Leaving the game with the
// settings as stored and no game to add writes nothing, not even the lock;
// whenever that cannot be told for sure, the save goes ahead.
class StoreSnapshot
{
public:
    // Knows nothing, so every save goes ahead.
    StoreSnapshot() = default;

    // Taken while `store` is still open after the load, so that no other copy
    // can have written between the reading and the look at the file.
    static StoreSnapshot afterLoad(const RegIniFile &store, const StoredSettings &settings,
                                   const HighScoreTable &tables);
    // Taken once a save has written every value.
    static StoreSnapshot afterSave(const StoredSettings &settings);

    // False only when the file is still the one seen, holds every value a
    // save writes exactly as the save would write it, the settings are the
    // ones it holds, and no game waits to be added.
    bool saveWouldChange(const StoredSettings &settings, bool gamesUnsaved) const;

    // Whether the store holds every value a save writes, as it writes them
    // (the settings as they read),
    // for these settings and tables.
    static bool holdsAsSaved(const RegIniFile &store, const StoredSettings &settings, const HighScoreTable &tables);

private:
    // Who the file is: a save replaces it with a new file, so its identity
    // and times change with every write.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileStamp &other) const;
    };
    static std::optional<FileStamp> stampOf(const QString &path);

    bool m_holdsAll = false;
    StoredSettings m_settings;
    std::optional<FileStamp> m_stamp;
};
