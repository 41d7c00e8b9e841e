#include "regstore.h"

#include "confighome.h"
#include "gametext.h"
#include "registryerror.h"
#include "regsyntax.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace {

QStringList basePath(const QString &baseKey)
{
    return QStringList{QStringLiteral("HKEY_CURRENT_USER")} + baseKey.split(u'\\', Qt::SkipEmptyParts);
}

} // namespace

RegIniFile::RegIniFile(const QString &baseKey, std::chrono::milliseconds lockWait)
    : m_path(storePath())
    , m_base(basePath(baseKey))
    , m_lock(m_path)
    , m_document(m_base)
{
    if (m_path.isEmpty())
        throw RegistryError(gameText("There is no home folder to keep the settings in."));
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Where the folder takes no lock file, no copy can write the store
    // either: it is read, and a save names the folder when it fails.
    m_lock.lock(lockWait);
    safefile::ReadFile read = safefile::read(m_path, kSizeLimit);
    if (!read.error.isEmpty())
        throw RegistryError(gameText("Cannot read the settings file \"%1\": %2").arg(m_path, read.error));
    if (read.exists) {
        // The bytes go once decoded: near the size limit they are a megabyte.
        m_document = RegDocument(m_base, std::exchange(read.bytes, {}));
        m_savedIds = m_document.marks().ids;
    }
    m_document.ensureBase();
    findKeptAside();
}

RegIniFile::RegIniFile(const QString &baseKey, const QByteArray &bytes)
    : m_base(basePath(baseKey))
    , m_lock(QString())
    , m_document(m_base, bytes)
{
}

QString RegIniFile::storePath()
{
    const QString folder = store::configHome();
    return folder.isEmpty() ? QString() : folder + QLatin1String("/Ravenmoor/registry.reg");
}

void RegIniFile::findKeptAside()
{
    QStringList skipped;
    for (safefile::Aside &found : safefile::asideFiles(m_path, kSizeLimit, skipped)) {
        // An earlier version's save is taken in when it is whole and came
        // after that version's last erase, as its marks tell; one plainly
        // erased is removed, any other left alone.
        const Marks marks = found.earlier ? RegDocument(m_base, found.bytes).marks() : Marks{};
        const Marks &ours = m_document.marks();
        if (found.earlier && marks.whole && ours.whole && marks.generation <= ours.erasedAt)
            QFile::remove(found.path);
        else if (!found.earlier || marks.whole)
            m_aside.push_back(std::move(found));
    }
    for (const QString &path : skipped)
        m_notices.append(gameText("A change kept aside by another copy of the game, \"%1\", cannot be taken in: it "
                                  "is a link, another user's, immutable, too large or unreadable. Remove it, or put "
                                  "it right, to have it taken in.")
                             .arg(path));
}

bool RegIniFile::ReadBool(const QString &section, const QString &name, bool def) const
{
    return ReadInteger(section, name, def) != 0;
}

std::int32_t RegIniFile::ReadInteger(const QString &section, const QString &name, std::int32_t def) const
{
    const std::optional<std::int32_t> value = regsyntax::toInt32(ReadText(section, name, {}).bytes());
    m_unreadable = m_unreadable || (!value && holds(section, name));
    return value.value_or(def);
}

QByteArray RegIniFile::ReadString(const QString &section, const QString &name, const QByteArray &def) const
{
    return ReadText(section, name, StoredText::fromBytes(def)).bytes();
}

StoredText RegIniFile::ReadText(const QString &section, const QString &name, const StoredText &def) const
{
    const auto text = m_document.text(section, name);
    m_unreadable = m_unreadable || (!text && holds(section, name));
    return text.value_or(def);
}

void RegIniFile::WriteInteger(const QString &section, const QString &name, std::int32_t value)
{
    WriteText(section, name, StoredText::fromBytes(QByteArray::number(value)));
}

void RegIniFile::WriteString(const QString &section, const QString &name, const QByteArray &value)
{
    WriteText(section, name, StoredText::fromBytes(value));
}

void RegIniFile::WriteText(const QString &section, const QString &name, const StoredText &value)
{
    m_document.writeText(section, name, value);
}

void RegIniFile::EraseSection(const QString &section)
{
    m_document.erase(section);
    m_document.marks().ids.clear();
}

void RegIniFile::setNote(const QByteArray &name, const QByteArray &value)
{
    if (value.isEmpty())
        m_document.marks().ids.remove(name);
    else
        m_document.marks().ids.insert(name, value);
}

void RegIniFile::dropKeptAside()
{
    if (const QString error = safefile::remove(m_aside); !error.isEmpty())
        throw RegistryError(gameText("Cannot remove what another copy kept aside: %1").arg(error));
    m_aside.clear();
}

void RegIniFile::close()
{
    // Whatever happens, the lock is let go: what failed is told, and the
    // next save starts from the file as it is.
    const auto letGo = qScopeGuard([this] { m_lock.unlock(); });
    // An earlier version's marks are read, never written: a store that
    // holds them is written anew.
    const Marks &marks = m_document.marks();
    const bool earlierMarks = marks.generation != 0 || marks.erasedAt != 0;
    // A missing file is written too: adding the base key changed the document.
    if (m_document.changed() || marks.ids != m_savedIds || earlierMarks) {
        const QByteArray bytes = m_document.serialize();
        if (bytes.size() > kSizeLimit)
            throw RegistryError(gameText("Cannot write the settings file \"%1\": it would be %2 bytes long, and the "
                                         "game reads no more than %3. Nothing was written.")
                                    .arg(m_path)
                                    .arg(bytes.size())
                                    .arg(kSizeLimit));
        // What could not be read must not vanish with the rewrite. It is read
        // again for that: a store near the size limit is not held twice over.
        QString keptAs;
        if (m_document.damaged() || m_unreadable) {
            if (const QString error = safefile::keepCopy(m_path, kSizeLimit, keptAs); !error.isEmpty())
                throw RegistryError(gameText("Cannot keep the unreadable settings file \"%1\" as \"%2\": %3")
                                        .arg(m_path, keptAs, error));
        }
        if (const QString error = safefile::replace(m_path, bytes); !error.isEmpty())
            throw RegistryError(gameText("Cannot write the settings file \"%1\": %2").arg(m_path, error));
        m_document.saved();
        m_savedIds = marks.ids;
    }
    // The store holds what they held: a kill before this leaves both, and
    // taking them in again adds nothing twice.
    if (m_asideTaken)
        dropKeptAside();
}

void RegIniFile::keepAside(const QByteArray &bytes)
{
    const QString path = storePath();
    if (path.isEmpty())
        throw RegistryError(gameText("There is no home folder to keep the settings in."));
    if (const QString error = safefile::keepAside(path, bytes); !error.isEmpty())
        throw RegistryError(gameText("Cannot keep the records beside the settings file \"%1\": %2").arg(path, error));
}
