#include "regdocument.h"

#include "cp932.h"
#include "registryerror.h"
#include "regsyntax.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

using namespace regsyntax;

namespace {

constexpr char kHeader[] = "REGEDIT4";
constexpr char kUnicodeHeader[] = "Windows Registry Editor Version 5.00";

bool plainAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool plainAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Code page 932 a line at a time: a line of ASCII, as most are, needs no
// converter, and one byte that is no text spoils only its own line's fast
// way through.
QString decodeLines(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', at);
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArrayView line = QByteArrayView(bytes).sliced(at, end - at);
        out += plainAscii(line) ? QString::fromLatin1(line) : cp932::decodeWindows(line.toByteArray());
        at = end;
    }
    return out;
}

QByteArray encodeLines(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf(u'\n', at);
        end = end < 0 ? text.size() : end + 1;
        const QStringView line = QStringView(text).sliced(at, end - at);
        out += plainAscii(line) ? line.toLatin1() : cp932::encodeLossy(line.toString());
        at = end;
    }
    return out;
}

// The text's lines, ended by CR LF, LF or a lone CR. One empty line reads
// as any number of them, and a file of nothing but line ends must not cost
// a line's place for each: a run of them is one.
QList<QStringView> splitLines(const QString &text)
{
    QList<QStringView> lines;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = at;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        if (end > at || lines.isEmpty() || !lines.last().isEmpty())
            lines.append(QStringView(text).sliced(at, end - at));
        at = end + (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);
    }
    return lines;
}

void appendLine(QString &lines, QStringView line)
{
    if (!lines.isEmpty())
        lines += QLatin1String(kLineEnd);
    lines += line;
}

bool isUnder(const QByteArray &fold, const QByteArray &prefix)
{
    return fold == prefix || (fold.startsWith(prefix) && fold[prefix.size()] == '\n');
}

QString encodable(const QString &name)
{
    if (!cp932::encodeWindows(name))
        throw RegistryError("The name \"" + name.toStdString() + "\" has no code page 932 form.");
    return name;
}

bool isHex(QStringView s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return std::isxdigit(c.unicode()) != 0; });
}

bool hasControl(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

} // namespace

RegDocument::RegDocument(QStringList base)
    : m_base(std::move(base))
{
}

RegDocument::RegDocument(QStringList base, const QByteArray &bytes)
    : m_base(std::move(base))
{
    if (bytes.size() > std::numeric_limits<qint32>::max())
        throw RegistryError("The settings file is too large to read.");
    const bool wide = bytes.startsWith("\xFF\xFE");
    parse(wide ? fromUtf16(QByteArrayView(bytes).sliced(2)) : decodeLines(bytes), wide);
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

QString RegDocument::narrowed(const QString &text)
{
    if (plainAscii(text) || cp932::encodeWindows(text))
        return text;
    m_damaged = true;
    return cp932::decodeWindows(cp932::encodeLossy(text));
}

void RegDocument::parse(const QString &text, bool wide)
{
    const QList<QStringView> lines = splitLines(text);
    qsizetype i = 0;
    if (!lines.isEmpty() && lines[0].trimmed() == QLatin1String(wide ? kUnicodeHeader : kHeader))
        i = 1;
    else
        m_damaged = true;

    qsizetype current = -1;
    // A comment right under a key's header or value stays with that key, so
    // that one ending a key keeps its place; after a blank line comments go
    // with what follows them: the next value of the key, or the next key.
    QString comments;
    bool afterEntry = false;
    // Each key's values by name, while it is read.
    std::vector<QHash<QByteArray, std::size_t>> places;
    for (; i < lines.size(); ++i) {
        const QStringView line = lines[i].trimmed();
        if (line.isEmpty()) {
            afterEntry = false;
        } else if (line.startsWith(u';')) {
            const QString comment = wide ? narrowed(lines[i].toString()) : lines[i].toString();
            if (afterEntry && current >= 0 && comments.isEmpty()) {
                std::vector<Value> &values = m_keys[current].values;
                if (values.empty() || values.back().kind != Kind::Comment)
                    values.push_back({Kind::Comment, {}, {}, {}, {}, {}});
                appendLine(values.back().lines, comment);
            } else {
                appendLine(comments, comment);
            }
        } else if (line.startsWith(u'[')) {
            afterEntry = true;
            current = takeKey(wide ? narrowed(line.toString()) : line.toString(), comments);
        } else {
            afterEntry = true;
            Value value;
            if (current < 0 || !takeValue(lines, i, wide, value)) {
                m_damaged = true;
                continue;
            }
            Key &key = m_keys[current];
            if (!comments.isEmpty())
                key.values.push_back({Kind::Comment, {}, {}, std::exchange(comments, {}), {}, {}});
            places.resize(m_keys.size());
            addValue(key, std::move(value), places[std::size_t(current)]);
        }
    }
    m_trailer = comments;
}

// The key a header line names, made unless the document has it: its place,
// or -1 for a header that names none.
qsizetype RegDocument::takeKey(const QString &line, QString &comments)
{
    // The path runs to the closing bracket that ends the line: a key's name
    // may hold brackets of its own ("Tool [x86]"). "[-...]" asks an import
    // to delete the key, which this file never does.
    const QString path = line.mid(1, line.size() - 2);
    if (!line.endsWith(u']') || path.isEmpty() || path.startsWith(u'-')) {
        m_damaged = true;
        return -1;
    }
    const QByteArray lookup = pathFold(path.split(u'\\'));
    if (const auto found = m_index.constFind(lookup); found != m_index.cend())
        return *found;
    m_keys.push_back({path, lookup, std::exchange(comments, {}), {}});
    m_index.insert(lookup, qsizetype(m_keys.size()) - 1);
    return qsizetype(m_keys.size()) - 1;
}

bool RegDocument::takeValue(const QList<QStringView> &lines, qsizetype &i, bool wide, Value &value)
{
    const qsizetype first = i;
    const QString line = lines[i].trimmed().toString();
    qsizetype at = 0;
    if (line.startsWith(u'@'))
        at = 1;
    else if (!takeQuoted(line, at, value.name))
        return false;
    const qsizetype eq = line.indexOf(u'=', at);
    if (eq < 0 || !QStringView(line).sliced(at, eq - at).trimmed().isEmpty())
        return false;
    QString data = line.mid(eq + 1).trimmed();
    const bool hex = data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive);
    while (hex && data.endsWith(u'\\') && i + 1 < lines.size()) {
        const QStringView next = lines[i + 1].trimmed();
        if (!next.isEmpty() && startsEntry(next[0]))
            break;
        ++i;
        data.chop(1);
        data += next;
    }
    if (wide)
        value.name = narrowed(value.name);
    value.fold = fold(value.name);

    if (data.startsWith(u'"')) {
        QString quoted;
        qsizetype after = 0;
        if (!takeQuoted(data, after, quoted) || !QStringView(data).sliced(after).trimmed().isEmpty())
            return false;
        value.kind = Kind::String;
        // An escaped NUL ends the string, as it ends it in the registry.
        value.text = (wide ? StoredText::fromText(quoted) : StoredText::fromBytes(cp932::encodeLossy(quoted))).upToNul();
    } else if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6);
        if (digits.size() > 8 || !isHex(digits))
            return false;
    } else if (hex) {
        const qsizetype colon = data.indexOf(u':');
        if (colon < 0 || data.endsWith(u'\\'))
            return false;
        const QString type = data.mid(3, colon - 3).toLower();
        const bool typed = type.startsWith(u'(') && type.endsWith(u')') && isHex(QStringView(type).sliced(1).chopped(1));
        const std::optional<QByteArray> bytes = hexBytes(data.mid(colon + 1));
        if ((!type.isEmpty() && !typed) || !bytes)
            return false;
        if (type == QLatin1String("(1)") || type == QLatin1String("(2)")) {
            value.kind = type == QLatin1String("(1)") ? Kind::String : Kind::ExpandString;
            const bool units = wide && bytes->size() % 2 == 0;
            value.text = (units ? StoredText::fromText(fromUtf16(*bytes)) : StoredText::fromBytes(*bytes)).upToNul();
        } else if (type == QLatin1String("(7)")) {
            value.kind = Kind::MultiString;
            value.list = wide ? cp932::encodeLossy(narrowed(fromUtf16(*bytes))) : *bytes;
        }
    } else {
        return false;
    }
    // In REGEDIT4 an entry is written back as it was read; from the UTF-16
    // form, only what is the same in both (a number, bytes).
    if (!wide || value.kind == Kind::Other) {
        for (qsizetype n = first; n <= i; ++n)
            appendLine(value.lines, lines[n]);
        if (wide)
            value.lines = narrowed(value.lines);
    }
    return true;
}

void RegDocument::addValue(Key &key, Value &&value, QHash<QByteArray, std::size_t> &places)
{
    // As on import, a later entry of the same name wins, in the first one's
    // place.
    if (const auto place = places.constFind(value.fold); place != places.cend()) {
        key.values[*place] = std::move(value);
        return;
    }
    places.insert(value.fold, key.values.size());
    key.values.push_back(std::move(value));
}

QString RegDocument::written(const Value &value, bool wide) const
{
    const bool asRead = !value.lines.isEmpty() && (!wide || value.kind == Kind::Other || value.kind == Kind::Comment);
    if (asRead || value.kind == Kind::Other || value.kind == Kind::Comment)
        return value.lines;
    const QString head = value.name.isEmpty() ? QStringLiteral("@") : u'"' + escaped(value.name) + u'"';
    if (value.kind == Kind::MultiString)
        return hexEntry(head + QLatin1String("=hex(7):"), wide ? utf16(cp932::decodeWindows(value.list)) : value.list);
    const bool expandable = value.kind == Kind::ExpandString;
    const QString hexHead = head + (expandable ? QLatin1String("=hex(2):") : QLatin1String("=hex(1):"));
    const StoredText &text = value.text;
    const QString shown = text.isUnicode() ? text.text() : cp932::decodeWindows(text.bytes());
    const bool quotable = text.isUnicode() ? !hasControl(shown) : regsyntax::quotable(text.bytes());
    if (quotable && !expandable)
        return head + QLatin1String("=\"") + escaped(shown) + u'"';
    return wide ? hexEntry(hexHead, utf16(shown + QChar(0))) : hexEntry(hexHead, text.bytes() + '\0');
}

QString RegDocument::serializeText(bool wide) const
{
    const QLatin1String end(kLineEnd);
    QString out = QLatin1String(wide ? kUnicodeHeader : kHeader) + end + end;
    for (const Key &key : m_keys) {
        if (!key.leading.isEmpty())
            out += key.leading + end;
        out += u'[' + key.path + u']' + end;
        for (const Value &value : key.values)
            out += written(value, wide) + end;
        out += end;
    }
    if (!m_trailer.isEmpty())
        out += m_trailer + end;
    return out;
}

QByteArray RegDocument::serialize() const
{
    const bool wide = std::any_of(m_keys.cbegin(), m_keys.cend(), [](const Key &key) {
        return std::any_of(key.values.cbegin(), key.values.cend(), [](const Value &value) {
            return (value.kind == Kind::String || value.kind == Kind::ExpandString) && value.text.isUnicode();
        });
    });
    return wide ? "\xFF\xFE" + utf16(serializeText(true)) : encodeLines(serializeText(false));
}

QByteArray RegDocument::pathFold(const QStringList &path) const
{
    QByteArray out;
    for (const QString &part : path)
        out += (out.isEmpty() ? QByteArray() : QByteArray("\n")) + fold(part);
    return out;
}

const RegDocument::Value *RegDocument::find(const QString &section, const QString &name) const
{
    const auto key = m_index.constFind(pathFold(m_base + section.split(u'\\', Qt::SkipEmptyParts)));
    if (key == m_index.cend())
        return nullptr;
    const QByteArray wanted = fold(name);
    for (const Value &value : m_keys[std::size_t(*key)].values)
        if (value.kind != Kind::Comment && value.fold == wanted)
            return &value;
    return nullptr;
}

std::optional<StoredText> RegDocument::text(const QString &section, const QString &name) const
{
    const Value *value = find(section, name);
    if (!value || (value->kind != Kind::String && value->kind != Kind::ExpandString))
        return std::nullopt;
    return value->text;
}

RegDocument::Key &RegDocument::ensureKey(const QStringList &path)
{
    const QByteArray lookup = pathFold(path);
    if (const auto found = m_index.constFind(lookup); found != m_index.cend())
        return m_keys[std::size_t(*found)];

    // Below the base key the parent's name is taken as stored, with its case.
    const bool belowBase = path.size() > m_base.size();
    const QStringList parentPath = path.mid(0, path.size() - 1);
    QString made;
    if (belowBase) {
        made = ensureKey(parentPath).path + u'\\' + encodable(path.last());
    } else {
        for (const QString &part : path)
            made += (made.isEmpty() ? QString() : QStringLiteral("\\")) + encodable(part);
    }

    // The file reads as a tree: a new key goes before its own subkeys, if
    // any came without it, else after its parent's last subkey.
    auto at = std::find_if(m_keys.begin(), m_keys.end(), [&](const Key &key) { return isUnder(key.fold, lookup); });
    if (at == m_keys.end() && belowBase) {
        const QByteArray parent = pathFold(parentPath);
        at = std::find_if(m_keys.rbegin(), m_keys.rend(), [&](const Key &key) { return isUnder(key.fold, parent); })
                 .base();
    }
    const auto place = at - m_keys.begin();
    m_keys.insert(at, Key{made, lookup, {}, {}});
    reindex();
    m_changed = true;
    return m_keys[std::size_t(place)];
}

void RegDocument::reindex()
{
    m_index.clear();
    for (std::size_t place = 0; place < m_keys.size(); ++place)
        m_index.insert(m_keys[place].fold, qsizetype(place));
}

void RegDocument::writeText(const QString &section, const QString &name, const StoredText &text)
{
    // The registry keeps a string up to its NUL.
    const StoredText kept = text.upToNul();
    Key &key = ensureKey(m_base + section.split(u'\\', Qt::SkipEmptyParts));
    const QByteArray wanted = fold(name);
    for (Value &value : key.values) {
        if (value.kind == Kind::Comment || value.fold != wanted)
            continue;
        if (value.kind == Kind::String && value.text == kept)
            return;
        value.kind = Kind::String;
        value.text = kept;
        value.lines.clear();
        m_changed = true;
        return;
    }
    key.values.push_back({Kind::String, encodable(name), wanted, {}, kept, {}});
    m_changed = true;
}

void RegDocument::erase(const QString &section)
{
    const QByteArray prefix = pathFold(m_base + section.split(u'\\', Qt::SkipEmptyParts));
    const auto removed =
        std::remove_if(m_keys.begin(), m_keys.end(), [&](const Key &key) { return isUnder(key.fold, prefix); });
    if (removed != m_keys.end()) {
        m_keys.erase(removed, m_keys.end());
        reindex();
        m_changed = true;
    }
    ensureKey(m_base);
}
