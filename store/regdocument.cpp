#include "regdocument.h"

#include "cp932.h"
#include "regimport.h"
#include "registryerror.h"
#include "regsyntax.h"

#include <algorithm>
#include <utility>

using namespace regsyntax;

namespace {

QByteArray encodedName(const QString &name)
{
    const auto bytes = cp932::encode(name);
    if (!bytes)
        throw RegistryError("The name \"" + name.toStdString() + "\" has no code page 932 form.");
    return *bytes;
}

} // namespace

RegDocument::RegDocument(QStringList base)
    : m_base(std::move(base))
{
}

RegDocument::RegDocument(QStringList base, const QByteArray &bytes)
    : m_base(std::move(base))
{
    if (regimport::isUnicodeExport(bytes)) {
        const regimport::Converted converted = regimport::fromUnicodeExport(bytes);
        m_damaged = converted.lossy;
        parse(converted.lines, converted.strings);
    } else {
        parse(splitLines(bytes));
    }
}

void RegDocument::saved()
{
    m_damaged = false;
    m_changed = false;
}

bool RegDocument::hasBase() const
{
    return findKey(foldedPath(m_base)) != nullptr;
}

bool RegDocument::holdsNoValues() const
{
    return m_trailer.isEmpty() && std::all_of(m_keys.cbegin(), m_keys.cend(), [](const auto &key) {
               return key->leading.isEmpty() && key->values.empty();
           });
}

void RegDocument::ensureBase()
{
    ensureKey(m_base);
}

std::optional<StoredText> RegDocument::text(const QString &section, const QString &name) const
{
    const Value *value = findValue(section, name);
    if (!value || value->kind == Kind::Other)
        return std::nullopt;
    return value->text;
}

void RegDocument::parse(const QList<QByteArray> &lines, const QHash<qsizetype, StoredText> &strings)
{
    qsizetype i = 0;
    if (!lines.isEmpty() && lines.first().trimmed() == kHeader)
        ++i;
    else
        m_damaged = true;

    Key *current = nullptr;
    // A comment right under a key's header or value stays with that key, so
    // that one ending a key keeps its place; after a blank line comments go
    // with what follows them: the next value of the key, or the next key.
    QList<QByteArray> comments;
    bool afterEntry = false;
    for (; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) {
            afterEntry = false;
            continue;
        }
        if (line.startsWith(';')) {
            if (afterEntry && current && comments.isEmpty())
                current->values.push_back(Value{{}, {}, Kind::Comment, {}, lines[i], false});
            else
                comments.append(lines[i]);
            continue;
        }
        afterEntry = true;

        if (line.startsWith('[')) {
            const auto rawPath = keyHeader(line);
            current = nullptr;
            if (!rawPath) {
                m_damaged = true;
                continue;
            }
            const QList<QByteArray> fold = foldedPath(*rawPath);
            current = findKey(fold);
            if (!current) {
                m_keys.push_back(std::make_unique<Key>());
                current = m_keys.back().get();
                current->rawPath = *rawPath;
                current->fold = fold;
                current->leading = std::exchange(comments, {});
                m_keyIndex.insert(pathKey(fold), current);
            }
            continue;
        }

        Value value;
        const qsizetype first = i;
        if (!takeValue(lines, i, value) || !current) {
            m_damaged = true;
            continue;
        }
        if (const auto found = strings.constFind(first); found != strings.cend() && value.kind != Kind::Other)
            value.text = *found;
        for (QByteArray &comment : comments)
            current->values.push_back(Value{{}, {}, Kind::Comment, {}, std::move(comment), false});
        comments.clear();
        putValue(*current, std::move(value));
    }
    m_trailer = comments;
}

void RegDocument::putValue(Key &key, Value &&value)
{
    // As on import, a later entry of the same name wins.
    const auto found = key.index.constFind(value.fold);
    if (found != key.index.cend()) {
        key.values[*found] = std::move(value);
        return;
    }
    key.index.insert(value.fold, key.values.size());
    key.values.push_back(std::move(value));
}

bool RegDocument::takeValue(const QList<QByteArray> &lines, qsizetype &i, Value &value)
{
    const QByteArray line = lines[i].trimmed();
    value.rawLines = lines[i];
    qsizetype pos = 0;
    if (line.startsWith('@')) {
        pos = 1;
    } else if (!takeQuoted(line, pos, value.rawName)) {
        return false;
    }
    value.fold = foldRaw(value.rawName);
    const qsizetype eq = line.indexOf('=', pos);
    if (eq < 0 || !line.mid(pos, eq - pos).trimmed().isEmpty())
        return false;
    QByteArray data = line.mid(eq + 1).trimmed();

    if (data.startsWith('"')) {
        value.kind = Kind::String;
        qsizetype at = 0;
        QByteArray text;
        if (!takeQuoted(data, at, text) || !data.mid(at).trimmed().isEmpty())
            return false;
        // An escaped NUL ends the string, as it ends it in the registry.
        value.text = StoredText::fromBytes(text).upToNul();
        return true;
    }
    const QByteArray lower = data.toLower();
    if (lower.startsWith("dword:")) {
        const QByteArray digits = data.mid(6);
        return !digits.isEmpty() && digits.size() <= 8 && isHexDigits(digits);
    }
    if (!lower.startsWith("hex"))
        return false;

    while (data.endsWith('\\') && i + 1 < lines.size()) {
        const QByteArray next = lines[i + 1].trimmed();
        if (!next.isEmpty() && startsEntry(next[0]))
            break;
        ++i;
        value.rawLines += kLineEnd + lines[i];
        data.chop(1);
        data += next;
    }
    const qsizetype colon = data.indexOf(':');
    if (colon < 0 || data.endsWith('\\'))
        return false;
    const QByteArray type = data.mid(3, colon - 3);
    if (!type.isEmpty() && !(type.startsWith('(') && type.endsWith(')') && isHexDigits(type.mid(1, type.size() - 2))))
        return false;
    QByteArray bytes;
    if (!takeHexBytes(data.mid(colon + 1), bytes))
        return false;
    // REG_SZ and REG_EXPAND_SZ in hex form are the string's bytes with its
    // NUL; anything else is not text.
    if (type == "(1)")
        value.kind = Kind::String;
    else if (type == "(2)")
        value.kind = Kind::ExpandString;
    value.text = StoredText::fromBytes(bytes).upToNul();
    return true;
}

bool RegDocument::needsUnicode() const
{
    return std::any_of(m_keys.cbegin(), m_keys.cend(), [](const auto &key) {
        return std::any_of(key->values.cbegin(), key->values.cend(),
                           [](const Value &value) { return value.kind != Kind::Other && value.text.isUnicode(); });
    });
}

QByteArray RegDocument::serializeUnicode() const
{
    QString out = QLatin1String(regimport::kUnicodeHeader) + QLatin1String(kLineEnd) + QLatin1String(kLineEnd);
    const auto line = [&out](const QString &text) { out += text + QLatin1String(kLineEnd); };
    for (const auto &key : m_keys) {
        for (const QByteArray &comment : key->leading)
            line(regimport::unicodeLines(comment));
        line(regimport::unicodeLines('[' + key->rawPath + ']'));
        for (const Value &value : key->values) {
            if (value.kind == Kind::String || value.kind == Kind::ExpandString)
                line(regimport::unicodeString(value.rawName, value.kind == Kind::ExpandString, value.text));
            else
                line(regimport::unicodeLines(value.rawLines));
        }
        out += QLatin1String(kLineEnd);
    }
    for (const QByteArray &comment : m_trailer)
        line(regimport::unicodeLines(comment));
    return regimport::unicodeFile(out);
}

QByteArray RegDocument::serialize() const
{
    if (needsUnicode())
        return serializeUnicode();
    QByteArray out = QByteArray(kHeader) + kLineEnd + kLineEnd;
    for (const auto &key : m_keys) {
        for (const QByteArray &comment : key->leading)
            out += comment + kLineEnd;
        out += '[' + key->rawPath + ']' + kLineEnd;
        for (const Value &value : key->values) {
            if (!value.changed) {
                out += value.rawLines + kLineEnd;
                continue;
            }
            const QByteArray name = value.rawName.isEmpty() ? QByteArray("@") : '"' + escaped(value.rawName) + '"';
            if (quotable(value.text.bytes()))
                out += name + "=\"" + escaped(value.text.bytes()) + '"' + kLineEnd;
            else
                out += hexEntry(name + "=hex(1):", value.text.bytes() + '\0') + kLineEnd;
        }
        out += kLineEnd;
    }
    for (const QByteArray &comment : m_trailer)
        out += comment + kLineEnd;
    return out;
}

QStringList RegDocument::fullPath(const QString &section) const
{
    return m_base + section.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

RegDocument::Key *RegDocument::findKey(const QList<QByteArray> &fold) const
{
    return m_keyIndex.value(pathKey(fold), nullptr);
}

const QByteArray &RegDocument::sectionKey(const QString &section) const
{
    auto found = m_sectionKeys.constFind(section);
    if (found == m_sectionKeys.cend())
        found = m_sectionKeys.insert(section, pathKey(foldedPath(fullPath(section))));
    return *found;
}

const RegDocument::Value *RegDocument::findValue(const QString &section, const QString &name) const
{
    const Key *key = m_keyIndex.value(sectionKey(section), nullptr);
    if (!key)
        return nullptr;
    const auto found = key->index.constFind(foldText(name));
    return found == key->index.cend() ? nullptr : &key->values[*found];
}

RegDocument::Key &RegDocument::ensureKey(const QStringList &path)
{
    const QList<QByteArray> fold = foldedPath(path);
    if (Key *found = findKey(fold))
        return *found;

    // Below the base key the parent's name is taken as stored, with its case.
    const bool belowBase = path.size() > m_base.size();
    QByteArray rawPath;
    if (belowBase) {
        rawPath = ensureKey(path.mid(0, path.size() - 1)).rawPath + '\\' + encodedName(path.last());
    } else {
        for (const QString &part : path)
            rawPath += (rawPath.isEmpty() ? QByteArray() : QByteArray("\\")) + encodedName(part);
    }

    // The file reads as a tree: a new key goes before its own subkeys, if
    // any came without it, else after its parent's last subkey.
    auto at = std::find_if(m_keys.begin(), m_keys.end(), [&](const auto &key) { return isUnder(key->fold, fold); });
    if (at == m_keys.end() && belowBase) {
        const QList<QByteArray> parent = fold.mid(0, fold.size() - 1);
        at = std::find_if(m_keys.rbegin(), m_keys.rend(), [&](const auto &key) { return isUnder(key->fold, parent); })
                 .base();
    }

    auto key = std::make_unique<Key>();
    key->rawPath = rawPath;
    key->fold = fold;
    Key &added = **m_keys.insert(at, std::move(key));
    m_keyIndex.insert(pathKey(fold), &added);
    m_changed = true;
    return added;
}

void RegDocument::reindexKeys()
{
    m_keyIndex.clear();
    for (const auto &key : m_keys)
        m_keyIndex.insert(pathKey(key->fold), key.get());
}

void RegDocument::writeText(const QString &section, const QString &name, const StoredText &text)
{
    // The registry keeps a string up to its NUL.
    const StoredText kept = text.upToNul();

    Key *known = m_keyIndex.value(sectionKey(section), nullptr);
    Key &key = known ? *known : ensureKey(fullPath(section));
    const QByteArray fold = foldText(name);
    const auto found = key.index.constFind(fold);
    if (found == key.index.cend()) {
        putValue(key, Value{encodedName(name), fold, Kind::String, kept, {}, true});
        m_changed = true;
        return;
    }
    Value &value = key.values[*found];
    if (value.kind == Kind::String && value.text == kept)
        return;
    value.kind = Kind::String;
    value.text = kept;
    value.changed = true;
    m_changed = true;
}

void RegDocument::erase(const QString &section)
{
    const QList<QByteArray> prefix = foldedPath(fullPath(section));
    const auto removed = std::remove_if(m_keys.begin(), m_keys.end(),
                                        [&](const auto &key) { return isUnder(key->fold, prefix); });
    if (removed != m_keys.end()) {
        m_changed = true;
        m_keys.erase(removed, m_keys.end());
        reindexKeys();
    }
    ensureKey(m_base);
}
