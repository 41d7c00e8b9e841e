#include "regdocument.h"

#include "cp932.h"
#include "regimport.h"
#include "registryerror.h"
#include "regsyntax.h"

#include <QHashFunctions>

#include <algorithm>
#include <limits>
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

// The line of text starting at pos, without its end (CR LF, LF or a lone
// CR); leaves pos after that end and lineEnd where the line's bytes end.
QByteArrayView nextLine(QByteArrayView text, qsizetype &pos, qsizetype &lineEnd)
{
    const qsizetype start = pos;
    qsizetype i = start;
    while (i < text.size() && text[i] != '\n' && text[i] != '\r')
        ++i;
    lineEnd = i;
    if (i < text.size())
        i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    pos = i;
    return text.sliced(start, lineEnd - start);
}

quint32 hashOf(QByteArrayView fold)
{
    return quint32(qHash(fold, QHashSeed::globalSeed()));
}

void appendLine(QByteArray &lines, QByteArrayView line)
{
    if (!lines.isEmpty())
        lines.append(kLineEnd);
    lines.append(line);
}

// Comment lines kept joined, one at a time, for what takes a line.
template<typename Each>
void forEachLine(QByteArrayView lines, Each each)
{
    for (qsizetype pos = 0, end = 0; pos < lines.size();)
        each(nextLine(lines, pos, end));
}

} // namespace

RegDocument::RegDocument(QStringList base)
    : m_base(std::move(base))
{
}

RegDocument::RegDocument(QStringList base, const QByteArray &bytes)
    : m_base(std::move(base))
{
    // Pieces of the text are kept as 32-bit places.
    if (bytes.size() > std::numeric_limits<qint32>::max())
        throw RegistryError("The settings file is too large to read.");
    if (regimport::isUnicodeExport(bytes)) {
        regimport::Converted converted = regimport::fromUnicodeExport(bytes);
        m_damaged = converted.lossy;
        m_source = std::move(converted.document);
        parse(converted.strings);
    } else {
        m_source = bytes;
        parse();
    }
}

void RegDocument::saved()
{
    m_damaged = false;
    m_changed = false;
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
    return entry(*value).text;
}

QByteArrayView RegDocument::rawLines(const Value &value) const
{
    const ValueOwn *more = own(value);
    if (more && !more->rawLines.isNull())
        return more->rawLines;
    const Span lines = more ? more->lines : value.lines;
    return QByteArrayView(m_source).sliced(lines.at, lines.size);
}

const RegDocument::ValueOwn *RegDocument::own(const Value &value) const
{
    return value.owned ? &m_owns[std::size_t(value.lines.at)] : nullptr;
}

RegDocument::ValueOwn &RegDocument::makeOwn(Value &value)
{
    if (!value.owned) {
        m_owns.push_back(ValueOwn{value.lines, {}, {}, {}});
        value.lines = {qint32(m_owns.size() - 1), 0};
        value.owned = true;
    }
    return m_owns[std::size_t(value.lines.at)];
}

QByteArrayView RegDocument::rawPath(const Key &key) const
{
    if (key.own && !key.own->rawPath.isNull())
        return key.own->rawPath;
    return QByteArrayView(m_source).sliced(key.path.at, key.path.size);
}

QByteArray RegDocument::leading(const Key &key) const
{
    return key.own ? key.own->leading : QByteArray();
}

QList<QByteArray> RegDocument::keyFold(const Key &key) const
{
    return foldedPath(rawPath(key).toByteArray());
}

RegDocument::Entry RegDocument::entry(const Value &value) const
{
    Entry out;
    if (value.changed) {
        out.rawName = own(value)->rawName;
        out.text = *own(value)->text;
    } else {
        const QByteArrayView lines = rawLines(value);
        qsizetype pos = 0;
        qsizetype end = 0;
        bool crlf = true;
        const QByteArrayView first = nextLine(lines, pos, end);
        takeValue(lines, pos, first, out, end, crlf);
        if (const ValueOwn *more = own(value); more && more->text)
            out.text = *more->text;
    }
    out.kind = value.kind;
    return out;
}

QByteArray RegDocument::valueFold(const Value &value) const
{
    return foldRaw(entry(value).rawName);
}

void RegDocument::parse(const QHash<qsizetype, StoredText> &strings)
{
    const QByteArrayView text(m_source);
    qsizetype pos = 0;
    qsizetype lineEnd = 0;
    if (!text.isEmpty() && nextLine(text, pos, lineEnd).trimmed() == kHeader) {
        // past the header
    } else {
        pos = 0;
        m_damaged = true;
    }

    // Room for every key at once: growing a list of thousands of keys
    // would hold it twice over for a moment.
    qsizetype headers = 0;
    for (qsizetype at = pos, end = 0; at < text.size();)
        headers += nextLine(text, at, end).trimmed().startsWith('[') ? 1 : 0;
    m_keys.reserve(std::size_t(headers));

    qsizetype current = -1;
    // A comment right under a key's header or value stays with that key, so
    // that one ending a key keeps its place; after a blank line comments go
    // with what follows them: the next value of the key, or the next key.
    QByteArray comments;
    bool afterEntry = false;
    while (pos < text.size()) {
        const qsizetype lineAt = pos;
        const QByteArrayView raw = nextLine(text, pos, lineEnd);
        const QByteArrayView line = raw.trimmed();
        if (line.isEmpty()) {
            afterEntry = false;
            continue;
        }
        if (line.startsWith(';')) {
            if (afterEntry && current >= 0 && comments.isEmpty())
                addComment(m_keys[current], lineAt, raw);
            else
                appendLine(comments, raw);
            continue;
        }
        afterEntry = true;

        if (line.startsWith('[')) {
            current = takeKeyHeader(text, line, comments);
            continue;
        }
        if (!takeValueAt(text, pos, lineAt, raw, lineEnd, strings, current, comments))
            m_damaged = true;
    }
    m_trailer = comments;
    for (Key &key : m_keys)
        dropRepeatedNames(key);
}

// The key a header line names, made unless the document has it: its index,
// or -1 for a header that names none.
qsizetype RegDocument::takeKeyHeader(QByteArrayView text, QByteArrayView line, QByteArray &comments)
{
    const auto path = keyHeader(line.toByteArray());
    if (!path) {
        m_damaged = true;
        return -1;
    }
    const QByteArray lookup = pathKey(foldedPath(*path));
    if (const Key *found = findKey(lookup))
        return found - m_keys.data();
    Key key;
    key.path = {qint32(line.data() - text.data()) + 1, qint32(path->size())};
    key.hash = hashOf(lookup);
    if (!comments.isEmpty()) {
        key.own = std::make_unique<KeyOwn>();
        key.own->leading = std::exchange(comments, {});
    }
    m_keys.push_back(std::move(key));
    const qsizetype index = qsizetype(m_keys.size()) - 1;
    indexKey(index);
    return index;
}

// The value that starts at lineAt, with the lines it goes on over, into
// the key `current`; false for one that cannot be read or has no key.
bool RegDocument::takeValueAt(QByteArrayView text, qsizetype &pos, qsizetype lineAt, QByteArrayView raw,
                              qsizetype lineEnd, const QHash<qsizetype, StoredText> &strings, qsizetype current,
                              QByteArray &comments)
{
    Entry read;
    qsizetype end = lineEnd;
    bool crlf = true;
    if (!takeValue(text, pos, raw, read, end, crlf) || current < 0)
        return false;
    Value value;
    value.kind = read.kind;
    value.hash = hashOf(foldRaw(read.rawName));
    if (crlf) {
        value.lines = {qint32(lineAt), qint32(end - lineAt)};
    } else {
        ValueOwn &more = makeOwn(value);
        forEachLine(text.sliced(lineAt, end - lineAt),
                    [&more](QByteArrayView part) { appendLine(more.rawLines, part); });
    }
    if (const auto found = strings.constFind(lineAt);
        found != strings.cend() && value.kind != Kind::Other && !(*found == read.text)) {
        makeOwn(value).text = *found;
    }
    Key &key = m_keys[current];
    addCommentLines(key, std::exchange(comments, {}));
    key.values.push_back(std::move(value));
    return true;
}

void RegDocument::addComment(Key &key, qsizetype at, QByteArrayView line)
{
    if (!key.values.empty() && key.values.back().kind == Kind::Comment) {
        Value &last = key.values.back();
        // The line right after it: the piece keeps the line ends as read,
        // and each line is written back with CR LF.
        if (!last.owned) {
            const qsizetype lastEnd = last.lines.at + last.lines.size;
            const QByteArrayView gap = QByteArrayView(m_source).sliced(lastEnd, at - lastEnd);
            if (gap == "\r\n" || gap == "\n" || gap == "\r") {
                last.lines.size = qint32(at + line.size() - last.lines.at);
                return;
            }
        }
        const QByteArray before = rawLines(last).toByteArray();
        ValueOwn &more = makeOwn(last);
        if (more.rawLines.isNull())
            more.rawLines = before;
        appendLine(more.rawLines, line);
        return;
    }
    Value comment;
    comment.kind = Kind::Comment;
    comment.lines = {qint32(at), qint32(line.size())};
    key.values.push_back(std::move(comment));
}

void RegDocument::addCommentLines(Key &key, const QByteArray &lines)
{
    if (lines.isEmpty())
        return;
    Value comment;
    comment.kind = Kind::Comment;
    makeOwn(comment).rawLines = lines;
    key.values.push_back(std::move(comment));
}

void RegDocument::dropRepeatedNames(Key &key) const
{
    if (key.values.size() < 2)
        return;
    std::vector<std::pair<quint32, quint32>> order;
    order.reserve(key.values.size());
    for (std::size_t i = 0; i < key.values.size(); ++i)
        if (key.values[i].kind != Kind::Comment)
            order.emplace_back(key.values[i].hash, quint32(i));
    std::sort(order.begin(), order.end());
    std::vector<bool> dropped(key.values.size(), false);
    bool any = false;
    for (std::size_t run = 0; run < order.size();) {
        std::size_t runEnd = run + 1;
        while (runEnd < order.size() && order[runEnd].first == order[run].first)
            ++runEnd;
        for (std::size_t a = run; a + 1 < runEnd; ++a) {
            const std::size_t first = order[a].second;
            if (dropped[first])
                continue;
            const QByteArray fold = valueFold(key.values[first]);
            std::size_t last = first;
            for (std::size_t b = a + 1; b < runEnd; ++b) {
                const std::size_t other = order[b].second;
                if (!dropped[other] && valueFold(key.values[other]) == fold) {
                    dropped[other] = true;
                    last = other;
                }
            }
            if (last != first) {
                key.values[first] = std::move(key.values[last]);
                any = true;
            }
        }
        run = runEnd;
    }
    if (!any)
        return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < key.values.size(); ++i)
        if (!dropped[i])
            key.values[kept++] = std::move(key.values[i]);
    key.values.erase(key.values.begin() + std::ptrdiff_t(kept), key.values.end());
}

bool RegDocument::takeValue(QByteArrayView text, qsizetype &pos, QByteArrayView first, Entry &entry, qsizetype &end,
                            bool &crlf)
{
    const QByteArray line = first.trimmed().toByteArray();
    qsizetype at = 0;
    if (line.startsWith('@')) {
        at = 1;
    } else if (!takeQuoted(line, at, entry.rawName)) {
        return false;
    }
    const qsizetype eq = line.indexOf('=', at);
    if (eq < 0 || !QByteArrayView(line).sliced(at, eq - at).trimmed().isEmpty())
        return false;
    QByteArray data = QByteArrayView(line).sliced(eq + 1).trimmed().toByteArray();

    if (data.startsWith('"')) {
        entry.kind = Kind::String;
        qsizetype after = 0;
        QByteArray quoted;
        if (!takeQuoted(data, after, quoted) || !QByteArrayView(data).sliced(after).trimmed().isEmpty())
            return false;
        // An escaped NUL ends the string, as it ends it in the registry.
        entry.text = StoredText::fromBytes(quoted).upToNul();
        return true;
    }
    const QByteArray lower = data.toLower();
    if (lower.startsWith("dword:")) {
        const QByteArray digits = data.mid(6);
        return !digits.isEmpty() && digits.size() <= 8 && isHexDigits(digits);
    }
    if (!lower.startsWith("hex"))
        return false;

    while (data.endsWith('\\') && pos < text.size()) {
        qsizetype peek = pos;
        qsizetype peekEnd = 0;
        const QByteArrayView next = nextLine(text, peek, peekEnd).trimmed();
        if (!next.isEmpty() && startsEntry(next[0]))
            break;
        crlf = crlf && pos - end == 2;
        end = peekEnd;
        pos = peek;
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
        entry.kind = Kind::String;
    else if (type == "(2)")
        entry.kind = Kind::ExpandString;
    entry.text = StoredText::fromBytes(bytes).upToNul();
    return true;
}

bool RegDocument::needsUnicode() const
{
    // Only a text the UTF-16 form held, or one written, can be one code page
    // 932 lacks.
    return std::any_of(m_keys.cbegin(), m_keys.cend(), [this](const Key &key) {
        return std::any_of(key.values.cbegin(), key.values.cend(), [this](const Value &value) {
            const ValueOwn *more = own(value);
            return value.kind != Kind::Other && more && more->text && more->text->isUnicode();
        });
    });
}

QByteArray RegDocument::serializeUnicode() const
{
    QString out = QLatin1String(regimport::kUnicodeHeader) + QLatin1String(kLineEnd) + QLatin1String(kLineEnd);
    const auto line = [&out](const QString &text) { out += text + QLatin1String(kLineEnd); };
    const auto comments = [&line](QByteArrayView lines) {
        forEachLine(lines, [&line](QByteArrayView one) { line(regimport::unicodeLines(one.toByteArray())); });
    };
    for (const Key &key : m_keys) {
        comments(leading(key));
        line(regimport::unicodeLines('[' + rawPath(key).toByteArray() + ']'));
        for (const Value &value : key.values) {
            if (value.kind == Kind::String || value.kind == Kind::ExpandString) {
                const Entry read = entry(value);
                line(regimport::unicodeString(read.rawName, value.kind == Kind::ExpandString, read.text));
            } else if (value.kind == Kind::Comment) {
                comments(rawLines(value));
            } else {
                line(regimport::unicodeLines(rawLines(value).toByteArray()));
            }
        }
        out += QLatin1String(kLineEnd);
    }
    comments(m_trailer);
    return regimport::unicodeFile(out);
}

QByteArray RegDocument::serialize() const
{
    if (needsUnicode())
        return serializeUnicode();
    QByteArray out;
    out.reserve(m_source.size() + 4096);
    out += QByteArray(kHeader) + kLineEnd + kLineEnd;
    const auto comments = [&out](QByteArrayView lines) {
        if (!lines.isEmpty())
            out.append(lines).append(kLineEnd);
    };
    for (const Key &key : m_keys) {
        comments(leading(key));
        out.append('[').append(rawPath(key)).append(']').append(kLineEnd);
        for (const Value &value : key.values) {
            if (value.kind == Kind::Comment) {
                forEachLine(rawLines(value), [&out](QByteArrayView line) { out.append(line).append(kLineEnd); });
                continue;
            }
            if (!value.changed) {
                out.append(rawLines(value)).append(kLineEnd);
                continue;
            }
            const QByteArray &rawName = own(value)->rawName;
            const QByteArray &bytes = own(value)->text->bytes();
            const QByteArray name = rawName.isEmpty() ? QByteArray("@") : '"' + escaped(rawName) + '"';
            if (quotable(bytes))
                out += name + "=\"" + escaped(bytes) + '"' + kLineEnd;
            else
                out += hexEntry(name + "=hex(1):", bytes + '\0') + kLineEnd;
        }
        out += kLineEnd;
    }
    comments(m_trailer);
    return out;
}

QStringList RegDocument::fullPath(const QString &section) const
{
    return m_base + section.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

RegDocument::Key *RegDocument::findKey(const QByteArray &lookup) const
{
    if (m_keySlots.empty())
        return nullptr;
    const quint32 hash = hashOf(lookup);
    const std::size_t mask = m_keySlots.size() - 1;
    for (std::size_t slot = hash & mask; m_keySlots[slot] >= 0; slot = (slot + 1) & mask) {
        const Key &key = m_keys[std::size_t(m_keySlots[slot])];
        if (key.hash == hash && pathKey(keyFold(key)) == lookup)
            return const_cast<Key *>(&key);
    }
    return nullptr;
}

RegDocument::Key *RegDocument::findSection(const QString &section) const
{
    auto found = m_sectionPlaces.constFind(section);
    if (found == m_sectionPlaces.cend()) {
        auto lookup = m_sectionKeys.constFind(section);
        if (lookup == m_sectionKeys.cend())
            lookup = m_sectionKeys.insert(section, pathKey(foldedPath(fullPath(section))));
        const Key *key = findKey(*lookup);
        found = m_sectionPlaces.insert(section, key ? key - m_keys.data() : -1);
    }
    return *found < 0 ? nullptr : const_cast<Key *>(&m_keys[std::size_t(*found)]);
}

RegDocument::Value *RegDocument::findValue(Key &key, const QByteArray &fold) const
{
    const quint32 hash = hashOf(fold);
    for (Value &value : key.values)
        if (value.kind != Kind::Comment && value.hash == hash && valueFold(value) == fold)
            return &value;
    return nullptr;
}

const RegDocument::Value *RegDocument::findValue(const QString &section, const QString &name) const
{
    Key *key = findSection(section);
    return key ? findValue(*key, foldText(name)) : nullptr;
}

void RegDocument::indexKey(qsizetype place)
{
    m_sectionPlaces.clear();
    if (m_keys.size() * 4 > m_keySlots.size() * 3) {
        reindexKeys();
        return;
    }
    const std::size_t mask = m_keySlots.size() - 1;
    std::size_t slot = m_keys[std::size_t(place)].hash & mask;
    while (m_keySlots[slot] >= 0)
        slot = (slot + 1) & mask;
    m_keySlots[slot] = qint32(place);
}

void RegDocument::reindexKeys()
{
    m_sectionPlaces.clear();
    std::size_t size = 16;
    while (size < m_keys.size() * 2)
        size *= 2;
    m_keySlots.assign(size, -1);
    const std::size_t mask = size - 1;
    for (std::size_t place = 0; place < m_keys.size(); ++place) {
        std::size_t slot = m_keys[place].hash & mask;
        while (m_keySlots[slot] >= 0)
            slot = (slot + 1) & mask;
        m_keySlots[slot] = qint32(place);
    }
}

RegDocument::Key &RegDocument::ensureKey(const QStringList &path)
{
    const QList<QByteArray> fold = foldedPath(path);
    const QByteArray lookup = pathKey(fold);
    if (Key *found = findKey(lookup))
        return *found;

    // Below the base key the parent's name is taken as stored, with its case.
    const bool belowBase = path.size() > m_base.size();
    QByteArray made;
    if (belowBase) {
        const Key &parent = ensureKey(path.mid(0, path.size() - 1));
        made = rawPath(parent).toByteArray() + '\\' + encodedName(path.last());
    } else {
        for (const QString &part : path)
            made += (made.isEmpty() ? QByteArray() : QByteArray("\\")) + encodedName(part);
    }

    // The file reads as a tree: a new key goes before its own subkeys, if
    // any came without it, else after its parent's last subkey.
    auto at = std::find_if(m_keys.begin(), m_keys.end(), [&](const Key &key) { return isUnder(keyFold(key), fold); });
    if (at == m_keys.end() && belowBase) {
        const QList<QByteArray> parent = fold.mid(0, fold.size() - 1);
        at = std::find_if(m_keys.rbegin(), m_keys.rend(), [&](const Key &key) { return isUnder(keyFold(key), parent); })
                 .base();
    }

    Key key;
    key.own = std::make_unique<KeyOwn>();
    key.own->rawPath = made;
    key.hash = hashOf(lookup);
    Key &added = *m_keys.insert(at, std::move(key));
    const std::size_t place = std::size_t(&added - m_keys.data());
    reindexKeys();
    m_changed = true;
    return m_keys[place];
}

void RegDocument::writeText(const QString &section, const QString &name, const StoredText &text)
{
    // The registry keeps a string up to its NUL.
    const StoredText kept = text.upToNul();

    Key *known = findSection(section);
    Key &key = known ? *known : ensureKey(fullPath(section));
    const QByteArray fold = foldText(name);
    Value *value = findValue(key, fold);
    if (!value) {
        Value added;
        ValueOwn &more = makeOwn(added);
        more.rawName = encodedName(name);
        more.text = kept;
        added.hash = hashOf(fold);
        added.kind = Kind::String;
        added.changed = true;
        key.values.push_back(std::move(added));
        m_changed = true;
        return;
    }
    const Entry read = entry(*value);
    if (value->kind == Kind::String && read.text == kept)
        return;
    ValueOwn &more = makeOwn(*value);
    more.rawName = read.rawName;
    more.text = kept;
    value->kind = Kind::String;
    value->changed = true;
    m_changed = true;
}

void RegDocument::erase(const QString &section)
{
    const QList<QByteArray> prefix = foldedPath(fullPath(section));
    const auto removed = std::remove_if(m_keys.begin(), m_keys.end(),
                                        [&](const Key &key) { return isUnder(keyFold(key), prefix); });
    if (removed != m_keys.end()) {
        m_changed = true;
        m_keys.erase(removed, m_keys.end());
        reindexKeys();
    }
    ensureKey(m_base);
}
