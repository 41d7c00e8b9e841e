#include "regstore.h"

#include "confighome.h"
#include "regimport.h"
#include "regsyntax.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <utility>

namespace {

constexpr char kRoot[] = "HKEY_CURRENT_USER";

std::string shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

// The text with each run of empty lines cut to one. The reader takes a line
// at a time, and a file of nothing but line ends would cost it many times its
// size; one empty line reads as any number of them. regedit's UTF-16 form
// is taken as it is: its line ends are two bytes each, and a letter's two
// bytes may look like line ends.
QByteArray withoutBlankRuns(const QByteArray &bytes)
{
    if (regimport::isUnicodeExport(bytes))
        return bytes;
    // Most files have no run to cut: those are kept as they are, not copied.
    QByteArray out;
    bool cut = false;
    int breaksInARow = 0; // line ends with nothing between them
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') {
            breaksInARow = 0;
            if (cut)
                out += c;
            continue;
        }
        const qsizetype length = c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
        if (++breaksInARow <= 2) {
            if (cut)
                out += QByteArrayView(bytes).sliced(i, length);
        } else if (!cut) {
            cut = true;
            out.reserve(bytes.size());
            out.append(QByteArrayView(bytes).first(i));
        }
        i += length - 1;
    }
    return cut ? out : bytes;
}

// Why a write failed, with the system's own words.
std::string failureCause(const QString &path, const safefile::Outcome &failed)
{
    const std::string reason = failed.error.toStdString();
    switch (failed.reason) {
    case ENOSPC:
    case EDQUOT:
        return "the disk is full (" + reason + ").";
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
        return "its folder \"" + shownPath(QFileInfo(path).absolutePath()) + "\" cannot be written (" + reason + ").";
    default:
        return reason;
    }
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

RegIniFile::RegIniFile(const QStringList &base, const QByteArray &document, storemarks::Marks marks)
    : m_base(base)
    , m_lock(QString())
    , m_marks(std::move(marks))
    , m_document(base, withoutBlankRuns(document))
    , m_closed(true)
{
}

std::unique_ptr<RegIniFile> RegIniFile::detached(const QString &baseKey, quint64 after)
{
    storemarks::Marks marks;
    marks.generation = after + 1;
    auto store = std::unique_ptr<RegIniFile>(new RegIniFile(
        QStringList{QLatin1String(kRoot)} + baseKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts), QByteArray(), marks));
    store->m_path = storePath();
    store->m_document.ensureBase();
    return store;
}

void RegIniFile::keepAside() const
{
    const safefile::Outcome kept = safefile::keepAside(m_path, storemarks::join(m_document.serialize(), m_marks));
    if (kept.kind != safefile::Outcome::Done)
        throw RegistryError("Cannot keep the records beside the settings file \"" + shownPath(m_path)
                            + "\": " + kept.error.toStdString());
}

void RegIniFile::setNote(const QByteArray &name, const QByteArray &value)
{
    if (m_marks.notes.value(name) == value)
        return;
    if (value.isEmpty())
        m_marks.notes.remove(name);
    else
        m_marks.notes.insert(name, value);
    m_notesChanged = true;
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
    m_stalePaths.clear();
    m_newestLeftover = 0;
    m_removeLeftovers = false;
    m_erasing = false;
    m_notesChanged = false;
    m_unreadable = false;
    m_marks = {};
    m_notices.clear();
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
    const safefile::ReadFile read = safefile::read(m_path, kSizeLimit);
    if (read.outcome.kind != safefile::Outcome::Done)
        throw RegistryError("Cannot read the settings file \"" + shownPath(m_path) + "\": "
                            + read.outcome.error.toStdString());
    m_existed = read.id.exists;
    m_read = read.id;
    if (m_existed) {
        m_original = read.bytes;
        storemarks::Split split = storemarks::split(m_original);
        m_document = RegDocument(m_base, withoutBlankRuns(split.document));
        m_marks = std::move(split.marks);
    }
    m_document.ensureBase();
    findLeftovers();
}

void RegIniFile::findLeftovers()
{
    // Called with the lock held, so nothing of a save running now is found
    // but what a copy taken over as hung still has on its way.
    struct Whole {
        QString path;
        storemarks::Split split;
    };
    std::vector<Whole> wholes;
    for (safefile::Leftover &found : safefile::leftovers(m_path, kSizeLimit)) {
        storemarks::Split split = storemarks::split(found.bytes);
        if (!split.marks.whole) {
            setCutLeftoverAside(found);
            continue;
        }
        m_newestLeftover = std::max(m_newestLeftover, split.marks.generation);
        wholes.push_back({found.path, std::move(split)});
    }
    // An erase that never landed is carried out now: nothing of the store
    // before it stays.
    for (const Whole &whole : wholes) {
        const storemarks::Marks &marks = whole.split.marks;
        if (marks.erasedAt > m_marks.generation && marks.erasedAt > m_marks.erasedAt && !marks.erasedSection.isEmpty()) {
            m_document.erase(marks.erasedSection);
            m_marks.erasedAt = marks.erasedAt;
            m_marks.erasedSection = marks.erasedSection;
            m_marks.notes.clear();
            m_notesChanged = true;
        }
    }
    for (Whole &whole : wholes) {
        // Written before the last erase: what it holds was erased.
        if (whole.split.marks.generation <= m_marks.erasedAt) {
            m_stalePaths.append(whole.path);
            continue;
        }
        m_leftovers.push_back(std::unique_ptr<RegIniFile>(
            new RegIniFile(m_base, whole.split.document, std::move(whole.split.marks))));
        m_leftoverPaths.append(whole.path);
    }
}

void RegIniFile::setCutLeftoverAside(const safefile::Leftover &found)
{
    QString keptAs;
    if (safefile::keepCopy(m_path, found.bytes, keptAs).kind != safefile::Outcome::Done)
        return;
    QFile::remove(found.path);
    m_notices.append(QStringLiteral("A save of the records that was cut short, \"%1\", is not whole and was not "
                                    "taken in; it is kept as \"%2\".")
                         .arg(QDir::toNativeSeparators(found.path), QDir::toNativeSeparators(keptAs)));
}

void RegIniFile::leftoversMerged()
{
    m_removeLeftovers = !m_leftoverPaths.isEmpty();
}

QStringList RegIniFile::claimLeftovers()
{
    QStringList claimed;
    const bool all = m_removeLeftovers || m_erasing;
    for (const QString &path : std::as_const(m_stalePaths)) {
        if (const QString now = safefile::claim(path); !now.isEmpty())
            claimed.append(now);
    }
    if (!all)
        return claimed;
    for (const QString &path : std::as_const(m_leftoverPaths)) {
        const QString now = safefile::claim(path);
        const int reason = errno;
        // Not moved for another cause (an immutable folder): the save
        // could not be written either, and says why.
        if (now.isEmpty() && !m_erasing && reason != ENOENT)
            throw RegistryError("Cannot write the settings file \"" + shownPath(m_path)
                                + "\": " + failureCause(m_path, safefile::Outcome::failed(reason)));
        // Gone from its name: the copy that left it put it in place after
        // all, and the file is no longer the one read.
        if (now.isEmpty() && !m_erasing)
            throw StoreChanged("The settings file \"" + shownPath(m_path)
                               + "\" was written by another copy of the game meanwhile.");
        if (!now.isEmpty())
            claimed.append(now);
    }
    return claimed;
}

void RegIniFile::removeLeftovers(const QStringList &claimed)
{
    for (const QString &path : claimed)
        QFile::remove(path);
    m_stalePaths.clear();
    if (!m_removeLeftovers && !m_erasing)
        return;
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
    const std::optional<std::int32_t> value = text ? regsyntax::toInt32(text->bytes()) : std::nullopt;
    if (!value && m_document.holds(section, name))
        m_unreadable = true;
    return value.value_or(def);
}

QByteArray RegIniFile::ReadString(const QString &section, const QString &name, const QByteArray &def) const
{
    const auto text = m_document.text(section, name);
    if (!text && m_document.holds(section, name))
        m_unreadable = true;
    return text ? text->bytes() : def;
}

StoredText RegIniFile::ReadText(const QString &section, const QString &name, const StoredText &def) const
{
    const auto text = m_document.text(section, name);
    if (!text && m_document.holds(section, name))
        m_unreadable = true;
    return text.value_or(def);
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
        if (m_working) {
            m_erasing = true;
            m_marks.erasedSection = section;
            m_marks.notes.clear();
        }

        if (!m_working)
            return;
        try {
            commit();
        } catch (const StoreChanged &) {
            // Erased again from what the other copy wrote.
            if (attempt < RegIniFile::kChangedRetries)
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
    if (!m_document.changed() && !m_notesChanged && !m_erasing && m_existed) {
        QStringList gone = m_stalePaths;
        if (m_removeLeftovers)
            gone += m_leftoverPaths;
        removeLeftovers(gone);
        return;
    }
    const std::string shown = shownPath(m_path);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // What could not be read must not vanish with the rewrite.
    if ((m_document.damaged() || m_unreadable) && !m_original.isEmpty())
        keepDamagedCopy();
    const bool locked = m_lock.isLocked();
    // A first run's load makes a file that holds the base key and nothing
    // else. Lost in a power cut, it would leave the store as it was before the
    // run (no file, or an empty one, both read as a first run), so the load
    // does not wait for the disk before the window shows.
    const auto durability = !m_existed && m_document.holdsNoValues() && !m_erasing ? safefile::Durability::Unsynced
                                                                                    : safefile::Durability::Synced;
    storemarks::Marks marks = m_marks;
    marks.generation = std::max(m_marks.generation, m_newestLeftover) + 1;
    if (m_erasing)
        marks.erasedAt = marks.generation;
    QStringList claimed;
    try {
        claimed = claimLeftovers();
    } catch (const StoreChanged &) {
        m_lock.unlock();
        m_working = false;
        throw;
    }
    const safefile::Outcome written = safefile::replace(m_path, storemarks::join(m_document.serialize(), marks), m_read,
                                                        [&] { return !locked || m_lock.stillHeld(); }, durability);
    switch (written.kind) {
    case safefile::Outcome::Done:
        break;
    case safefile::Outcome::Changed:
        m_lock.unlock();
        m_working = false;
        throw StoreChanged("The settings file \"" + shown + "\" was written by another copy of the game meanwhile.");
    case safefile::Outcome::Failed:
        throw RegistryError("Cannot write the settings file \"" + shown + "\": " + failureCause(m_path, written));
    }
    removeLeftovers(claimed);
    m_document.saved();
    m_marks = marks;
    m_erasing = false;
    m_notesChanged = false;
    m_unreadable = false;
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
