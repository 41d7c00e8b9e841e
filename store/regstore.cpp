#include "regstore.h"

#include "confighome.h"
#include "regsyntax.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

constexpr char kRoot[] = "HKEY_CURRENT_USER";
// How often a save starts again because another copy wrote meanwhile
// before it gives up: each time, the other copy got its save done.
constexpr int kMaxRetries = 20;

std::string shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

} // namespace

RegIniFile::RegIniFile(const QString &baseKey, std::chrono::milliseconds lockWait, WaitNote whileWaiting)
    : m_path(storePath())
    , m_base(QStringList{QLatin1String(kRoot)} + baseKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
    , m_lockWait(lockWait)
    , m_whileWaiting(std::move(whileWaiting))
    , m_lock(m_path + QLatin1String(".lock"))
    , m_document(m_base)
{
    if (m_path.isEmpty())
        throw RegistryError("There is no home folder to keep the settings in.");
    lock();
}

RegIniFile::RegIniFile(const QStringList &base, const QByteArray &bytes)
    : m_base(base)
    , m_lock(QString())
    , m_document(base, bytes)
    , m_closed(true)
{
}

RegIniFile::~RegIniFile() = default;

QString RegIniFile::storePath()
{
    const QString folder = platform::configHome();
    return folder.isEmpty() ? QString() : folder + QLatin1String("/Ravenmoor/registry.reg");
}

void RegIniFile::lock()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const std::string shown = shownPath(m_path);
    // Unavailable means the folder takes no new files: the store can still
    // be read, no other copy can write it either, and a save reports the
    // folder when it fails.
    switch (m_lock.lock(m_lockWait, m_whileWaiting)) {
    case StoreLock::Result::Busy:
        throw RegistryError("The settings file \"" + shown + "\" is in use by another copy of the game.");
    case StoreLock::Result::Refused:
        throw RegistryError("The settings file \"" + shown + "\" cannot be locked: \"" + shown
                            + ".lock\" is not a file of the game's own. Remove it when no copy of the game runs.");
    case StoreLock::Result::Locked:
    case StoreLock::Result::Unavailable:
        break;
    }
    m_document = RegDocument(m_base);
    m_original.clear();
    m_leftovers.clear();
    m_leftoverPaths.clear();
    m_removeLeftovers = false;
    m_read = {};
    m_existed = false;
    try {
        load();
    } catch (...) {
        m_lock.unlock();
        throw;
    }
    m_working = true;
}

void RegIniFile::load()
{
    const safefile::ReadFile read = safefile::read(m_path);
    if (read.outcome.kind != safefile::Outcome::Done)
        throw RegistryError("Cannot read the settings file \"" + shownPath(m_path) + "\": "
                            + read.outcome.error.toStdString());
    m_existed = read.id.exists;
    m_read = read.id;
    if (m_existed) {
        m_original = read.bytes;
        m_document = RegDocument(m_base, m_original);
    }
    m_document.ensureBase();
    findLeftovers();
}

void RegIniFile::findLeftovers()
{
    // Called with the lock held, so nothing of a save running now is found.
    for (safefile::Leftover &found : safefile::leftovers(m_path)) {
        // Only what reads as a whole store of this program's; anything else
        // is no save of ours and stays.
        auto leftover = std::unique_ptr<RegIniFile>(new RegIniFile(m_base, found.bytes));
        if (leftover->m_document.damaged() || !leftover->m_document.hasBase())
            continue;
        m_leftovers.push_back(std::move(leftover));
        m_leftoverPaths.append(found.path);
    }
}

void RegIniFile::leftoversMerged()
{
    m_removeLeftovers = !m_leftoverPaths.isEmpty();
}

void RegIniFile::removeLeftovers()
{
    if (!m_removeLeftovers)
        return;
    for (const QString &path : std::as_const(m_leftoverPaths))
        QFile::remove(path);
    m_leftovers.clear();
    m_leftoverPaths.clear();
    m_removeLeftovers = false;
}

bool RegIniFile::ReadBool(const QString &section, const QString &name, bool def) const
{
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

std::int32_t RegIniFile::ReadInteger(const QString &section, const QString &name, std::int32_t def) const
{
    const auto text = m_document.text(section, name);
    return text ? regsyntax::toInt32(text->bytes()).value_or(def) : def;
}

QByteArray RegIniFile::ReadString(const QString &section, const QString &name, const QByteArray &def) const
{
    const auto text = m_document.text(section, name);
    return text ? text->bytes() : def;
}

StoredText RegIniFile::ReadText(const QString &section, const QString &name, const StoredText &def) const
{
    return m_document.text(section, name).value_or(def);
}

void RegIniFile::WriteBool(const QString &section, const QString &name, bool value)
{
    writeText(section, name, StoredText::fromBytes(value ? "1" : "0"));
}

void RegIniFile::WriteInteger(const QString &section, const QString &name, std::int32_t value)
{
    writeText(section, name, StoredText::fromBytes(QByteArray::number(value)));
}

void RegIniFile::WriteString(const QString &section, const QString &name, const QByteArray &value)
{
    writeText(section, name, StoredText::fromBytes(value));
}

void RegIniFile::WriteText(const QString &section, const QString &name, const StoredText &value)
{
    writeText(section, name, value);
}

void RegIniFile::writeText(const QString &section, const QString &name, const StoredText &text)
{
    if (!m_working && !m_closed)
        lock();
    m_document.writeText(section, name, text);
}

void RegIniFile::EraseSection(const QString &section)
{
    for (int attempt = 0;; ++attempt) {
        if (!m_working && !m_closed)
            lock();

        m_document.erase(section);

        if (!m_working)
            return;
        try {
            commit();
        } catch (const StoreChanged &) {
            // Erased again from what the other copy wrote.
            if (attempt < kMaxRetries)
                continue;
            throw;
        } catch (...) {
            letGo();
            throw;
        }
        m_lock.unlock();
        m_working = false;
        return;
    }
}

void RegIniFile::commit()
{
    if (!m_document.changed() && m_existed) {
        removeLeftovers();
        return;
    }
    const std::string shown = shownPath(m_path);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // What could not be read must not vanish with the rewrite.
    if (m_document.damaged() && !m_original.isEmpty())
        keepDamagedCopy();
    const bool locked = m_lock.isLocked();
    // A first run's load makes a file that holds the base key and nothing
    // else. Lost in a power cut, it would leave the store as it was before the
    // run (no file, or an empty one, both read as a first run), so the load
    // does not wait for the disk before the window shows.
    const auto durability = !m_existed && m_document.holdsNoValues() ? safefile::Durability::Unsynced
                                                                      : safefile::Durability::Synced;
    const safefile::Outcome written = safefile::replace(m_path, m_document.serialize(), m_read,
                                                        [&] { return !locked || m_lock.stillHeld(); }, durability);
    switch (written.kind) {
    case safefile::Outcome::Done:
        break;
    case safefile::Outcome::Changed:
        m_lock.unlock();
        m_working = false;
        throw StoreChanged("The settings file \"" + shown + "\" was written by another copy of the game meanwhile.");
    case safefile::Outcome::Failed:
        throw RegistryError("Cannot write the settings file \"" + shown + "\": " + written.error.toStdString());
    }
    removeLeftovers();
    m_document.saved();
    m_original.clear();
    m_existed = true;
    if (const safefile::FileId now = safefile::idOf(m_path); now.exists)
        m_read = now;
}

void RegIniFile::keepDamagedCopy() const
{
    QString keptAs;
    const safefile::Outcome kept = safefile::keepCopy(m_path, m_original, keptAs);
    if (kept.kind != safefile::Outcome::Done)
        throw RegistryError("Cannot keep the unreadable settings file \"" + shownPath(m_path) + "\" aside as \""
                            + shownPath(keptAs) + "\": " + kept.error.toStdString());
}

void RegIniFile::close()
{
    if (m_closed)
        return;
    if (m_working) {
        try {
            commit();
        } catch (...) {
            letGo();
            throw;
        }
    }
    letGo();
}

void RegIniFile::letGo()
{
    m_lock.unlock();
    m_working = false;
    m_closed = true;
}
