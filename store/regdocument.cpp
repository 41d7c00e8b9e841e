#include "regdocument.h"

#include "cp932.h"

#include <QCryptographicHash>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

namespace {

constexpr char16_t kRegedit4[] = u"REGEDIT4";
constexpr char16_t kUnicodeHeader[] = u"Windows Registry Editor Version 5.00";
// regedit breaks hex lists so that no line passes this width.
constexpr qsizetype kHexLineWidth = 80;
// The escapes regedit-format writers use: the letter after the backslash,
// and what it stands for.
constexpr char16_t kEscapeLetters[] = {u'\\', u'"', u'n', u'r', u'0'};
constexpr char16_t kEscaped[] = {u'\\', u'"', u'\n', u'\r', 0};
constexpr char kMarkPrefix[] = ";moxabell ";
// The words a line of the game's marks starts with; ";moxabell" and any
// other word is a comment of the player's.
const QList<QByteArray> kMarkWords{"marks:", "generation", "erased", "note", "end", "id", "game"};

// The line starting at pos, without its end (CR LF, LF or a lone CR);
// leaves pos after that end.
QStringView nextLine(QStringView text, qsizetype &pos)
{
    const qsizetype start = pos;
    qsizetype end = start;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
        ++end;
    pos = end;
    if (pos < text.size())
        pos += text[pos] == u'\r' && pos + 1 < text.size() && text[pos + 1] == u'\n' ? 2 : 1;
    return text.sliced(start, end - start);
}

bool isHexDigits(QStringView s)
{
    return !s.isEmpty()
        && std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80 && std::isxdigit(c.unicode()); });
}

// Reads a quoted text starting at pos into out unless it is null; leaves
// pos after the closing quote.
bool takeQuoted(QStringView line, qsizetype &pos, QString *out)
{
    if (pos >= line.size() || line[pos] != u'"')
        return false;
    for (++pos; pos < line.size(); ++pos) {
        QChar c = line[pos];
        if (c == u'"') {
            ++pos;
            return true;
        }
        if (c == u'\\') {
            const qsizetype escape = ++pos < line.size() ? QStringView(kEscapeLetters, 5).indexOf(line[pos]) : -1;
            if (escape < 0)
                return false;
            c = kEscaped[escape];
        }
        if (out)
            *out += c;
    }
    return false;
}

QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const qsizetype escape = QStringView(kEscaped, 5).indexOf(c);
        if (escape >= 0)
            out += u'\\';
        out += escape >= 0 ? QChar(kEscapeLetters[escape]) : c;
    }
    return out;
}

// A value entry: "Name"=... or @=..., with the continuation lines of a
// broken hex list.
struct Entry {
    enum class Type { Quoted, Dword, Hex };
    QString name; // empty for the default value
    Type type = Type::Quoted;
    int hexType = 0;   // n of hex(n); 0 for plain hex
    QString text;      // a quoted string's text
    QByteArray bytes;  // a hex list's bytes
    qsizetype end = 0; // where its last line's text ends
};

// The entry whose first line, first, text holds just before pos; leaves pos
// after its last line. Without data, the text and bytes are only checked.
std::optional<Entry> takeEntry(QStringView text, qsizetype &pos, QStringView first, bool data = true)
{
    const QStringView line = first.trimmed();
    Entry entry;
    entry.end = first.data() - text.data() + first.size();
    qsizetype at = line.startsWith(u'@') ? 1 : 0;
    if (at == 0 && !takeQuoted(line, at, &entry.name))
        return std::nullopt;
    const qsizetype eq = line.indexOf(u'=', at);
    if (eq < 0 || !line.sliced(at, eq - at).trimmed().isEmpty())
        return std::nullopt;
    QStringView value = line.sliced(eq + 1).trimmed();
    if (value.startsWith(u'"')) {
        qsizetype after = 0;
        if (!takeQuoted(value, after, data ? &entry.text : nullptr) || !value.sliced(after).trimmed().isEmpty())
            return std::nullopt;
        return entry;
    }
    if (value.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        entry.type = Entry::Type::Dword;
        return value.size() <= 14 && isHexDigits(value.sliced(6)) ? std::optional(std::move(entry)) : std::nullopt;
    }
    if (!value.startsWith(QLatin1String("hex"), Qt::CaseInsensitive))
        return std::nullopt;
    // A list broken over lines, joined; a line that starts an entry of its
    // own is never the rest of one, whatever the line before it ends with.
    QString joined;
    while (value.endsWith(u'\\') && pos < text.size()) {
        qsizetype peek = pos;
        const QStringView next = nextLine(text, peek);
        const QStringView rest = next.trimmed();
        if (!rest.isEmpty() && QStringView(u"[\"@;").contains(rest[0]))
            break;
        entry.end = next.data() - text.data() + next.size();
        pos = peek;
        if (joined.isNull())
            joined = value.toString();
        joined.chop(1);
        joined += rest;
        value = joined;
    }
    const qsizetype colon = value.indexOf(u':');
    if (colon < 0 || value.endsWith(u'\\'))
        return std::nullopt;
    // "hex:" or "hex(n):", n in hex digits.
    const QStringView type = value.sliced(3, colon - 3);
    const QStringView n = type.size() > 2 ? type.sliced(1, type.size() - 2) : QStringView();
    if (!type.isEmpty() && !(type.startsWith(u'(') && type.endsWith(u')') && isHexDigits(n)))
        return std::nullopt;
    entry.type = Entry::Type::Hex;
    entry.hexType = n.toInt(nullptr, 16);
    // The bytes as regedit writes them ("61,62").
    const QStringView list = value.sliced(colon + 1).trimmed();
    for (const QStringView item : list.isEmpty() ? QList<QStringView>() : list.split(u',')) {
        const QStringView digits = item.trimmed();
        if (digits.size() > 2 || !isHexDigits(digits))
            return std::nullopt;
        if (data)
            entry.bytes += char(digits.toUInt(nullptr, 16));
    }
    return entry;
}

// The entry a value's lines hold, read again: they were read once already.
Entry entryIn(QStringView lines)
{
    qsizetype pos = 0;
    return *takeEntry(lines, pos, nextLine(lines, pos));
}

// "Name"= or @=, as an entry of that name starts.
QString entryHead(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("@=") : u'"' + escaped(name) + QLatin1String("\"=");
}

// Names as compared: regardless of case, as the registry compares them.
// A character at a time, since a lone surrogate (a byte that is no text)
// must stay itself: QString's own folding makes every one U+FFFD.
QString fold(QStringView name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            out += QChar::fromUcs4(QChar::toCaseFolded(QChar::surrogateToUcs4(name[i], name[i + 1])));
            ++i;
        } else {
            out += QChar(char16_t(QChar::toCaseFolded(name[i].unicode())));
        }
    }
    return out;
}

// Never 0, which stands for no name.
quint32 hashOf(const QString &fold)
{
    return quint32(qHash(fold)) | 1;
}

// Whether path is prefix itself or a key below it, both folded.
bool isUnder(const QString &path, const QString &prefix)
{
    return path.startsWith(prefix) && (path.size() == prefix.size() || path[prefix.size()] == u'\\');
}

// UTF-16 as the file holds it, unit by unit, so that a lone surrogate, which
// stands for a byte that is no text, comes through as it is.
QString fromUtf16(QByteArrayView bytes)
{
    QString out(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.data(), out.size(), out.data());
    return out;
}

void appendUtf16(QByteArray &out, QStringView text)
{
    // An empty view may have no data at all, which the copy must not be given.
    const qsizetype at = out.size();
    out.resize(at + text.size() * 2);
    if (!text.isEmpty())
        qToLittleEndian<char16_t>(text.data(), text.size(), out.data() + at);
}

// The letters of a stored text: a byte that is no text as decodeWindows
// gives it, so that writing them in code page 932 gives the bytes back.
QString letters(const StoredText &text)
{
    return text.isUnicode() ? text.text() : cp932::decodeWindows(text.bytes());
}

// Whether a quoted string gives the text back exactly: no line breaks or
// other control characters, and bytes that are code page 932 text, so that
// no lead byte can take the closing quote or an escape for its second half.
bool quotable(const StoredText &text)
{
    const QString shown = letters(text);
    return (text.isUnicode() || cp932::encode(shown) == text.bytes())
        && std::none_of(shown.cbegin(), shown.cend(), [](QChar c) { return c < u' ' || c == u'\x7f'; });
}

// Items named again, found by hash and told apart by name: each later one is
// joined to the first of its name, which leaves it without a hash. A hash of
// 0 is no name.
template<typename Item, typename Hash, typename Name, typename Join>
void joinRepeated(std::vector<Item> &items, Hash hash, Name name, Join join)
{
    std::vector<std::pair<quint32, quint32>> order; // hash, place
    for (quint32 i = 0; i < items.size(); ++i) {
        if (hash(items[i]) != 0)
            order.emplace_back(hash(items[i]), i);
    }
    std::sort(order.begin(), order.end());
    for (auto a = order.cbegin(); a != order.cend(); ++a) {
        for (auto b = a + 1; b != order.cend() && b->first == a->first; ++b) {
            Item &first = items[a->second];
            Item &later = items[b->second];
            if (hash(first) != 0 && hash(later) != 0 && name(first) == name(later))
                join(first, later);
        }
    }
}

} // namespace

// The file's bytes in one form; a character that form cannot hold spoils it.
struct RegDocument::Writer {
    Form form;
    QByteArray bytes;
    bool ok = true;

    void line(QStringView text)
    {
        if (form == Form::Unicode) {
            appendUtf16(bytes, text);
            bytes.append("\r\0\n\0", 4);
        } else {
            ok = ok && cp932::encodeWindows(text, bytes);
            bytes += "\r\n";
        }
    }
    // Each line of a piece that is not blank.
    void lines(QStringView text)
    {
        for (qsizetype pos = 0; pos < text.size();) {
            const QStringView one = nextLine(text, pos);
            if (!one.trimmed().isEmpty())
                line(one);
        }
    }
};

RegDocument::RegDocument(QStringList base, QByteArray bytes)
    : m_base(std::move(base))
    , m_form(bytes.startsWith("\xFF\xFE") ? Form::Unicode : Form::Regedit4)
    , m_text(m_form == Form::Unicode ? fromUtf16(QByteArrayView(bytes).sliced(2)) : cp932::decodeWindows(bytes))
{
    bytes = QByteArray();
    takeMarks();
    parse();
}

QStringView RegDocument::view(Span span) const
{
    const bool written = span.at >= m_text.size();
    return QStringView(written ? m_written : m_text).sliced(span.at - (written ? m_text.size() : 0), span.size);
}

RegDocument::Span RegDocument::append(const QString &text)
{
    const Span span{qint32(m_text.size() + m_written.size()), qint32(text.size())};
    m_written += text;
    return span;
}

// The marks are taken out of the text before it is parsed, in place: one
// among comments or in a broken hex list must not stay in the piece of text
// those are kept as, and a copy of a text near the size limit would be two
// megabytes more.
void RegDocument::takeMarks()
{
    const QStringView text(m_text);
    std::vector<std::pair<qsizetype, qsizetype>> taken; // where a mark's line starts, and the next one
    std::pair<qsizetype, QByteArray> lastEnd; // where the last end line starts, and its checksum
    qsizetype pos = 0;
    // In UTF-16 the first line starts with the byte order mark: it is no mark.
    if (m_form == Form::Unicode)
        nextLine(text, pos);
    for (qsizetype at = pos; at < text.size(); at = pos) {
        const QStringView line = nextLine(text, pos);
        if (!line.trimmed().startsWith(QLatin1String(kMarkPrefix)))
            continue;
        // The words as the file's bytes hold them; in UTF-16 a unit past
        // ASCII is one byte 0x80, which no mark holds.
        QByteArray bytes;
        if (m_form == Form::Regedit4)
            cp932::encodeWindows(line, bytes);
        else
            std::transform(line.begin(), line.end(), std::back_inserter(bytes),
                           [](QChar c) { return c.unicode() < 0x80 ? char(c.unicode()) : '\x80'; });
        const QByteArray mark = bytes.trimmed();
        const QList<QByteArray> words = mark.startsWith(kMarkPrefix)
            ? mark.sliced(qsizetype(sizeof kMarkPrefix) - 1).split(' ')
            : QList<QByteArray>();
        const QByteArray what = words.value(0);
        if (!kMarkWords.contains(what))
            continue;
        taken.emplace_back(at, pos);
        // A count that is no number reads as 0, which adds nothing.
        if ((what == "note" || what == "id") && words.size() == 3) {
            m_marks.ids.insert(words[1], words[2]);
        } else if (what == "generation") {
            m_marks.generation = std::max(m_marks.generation, words.value(1).toULongLong());
        } else if (what == "erased") {
            m_marks.erasedAt = std::max(m_marks.erasedAt, words.value(1).toULongLong());
        } else if (what == "end") {
            lastEnd = {at, words.value(1)};
        }
    }
    // Only the last end line counts, so its checksum alone is taken: one for
    // each line of a crafted file would read it over and over. It is of the
    // file's bytes above the line, which the text gives back exactly.
    if (!lastEnd.second.isNull()) {
        QByteArray file = m_form == Form::Unicode ? QByteArray("\xFF\xFE") : QByteArray();
        if (m_form == Form::Unicode)
            appendUtf16(file, text.first(lastEnd.first));
        else
            cp932::encodeWindows(text.first(lastEnd.first), file);
        const QByteArray sum = QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex().left(16);
        m_marks.whole = lastEnd.second == sum;
    }
    if (taken.empty())
        return;
    taken.emplace_back(text.size(), text.size());
    QChar *const data = m_text.data();
    qsizetype kept = taken.front().first;
    for (std::size_t i = 1; i < taken.size(); ++i)
        kept = std::copy(data + taken[i - 1].second, data + taken[i].first, data + kept) - data;
    m_text.truncate(kept);
}

void RegDocument::parse()
{
    const QStringView text(m_text);
    qsizetype pos = 0;
    if (nextLine(text, pos).trimmed() != QStringView(m_form == Form::Unicode ? kUnicodeHeader : kRegedit4)) {
        pos = 0;
        m_damaged = true;
    }
    // Room for every key at once, and for the game's own: growing a list of
    // thousands of keys would hold it twice over for a moment.
    qsizetype headers = 16;
    for (qsizetype at = pos; at < text.size();)
        headers += nextLine(text, at).trimmed().startsWith(u'[') ? 1 : 0;
    m_keys.reserve(std::size_t(headers));

    qsizetype current = -1;
    // A comment right under a key's header or value stays with that key, so
    // that one ending a key keeps its place; after a blank line comments go
    // with what follows them: the next value of the key, or the next key.
    Span comments;
    bool afterEntry = false;
    while (pos < text.size()) {
        const qsizetype lineAt = pos;
        const QStringView line = nextLine(text, pos);
        const QStringView trimmed = line.trimmed();
        const Span here{qint32(lineAt), qint32(line.size())};
        if (trimmed.isEmpty()) {
            afterEntry = false;
        } else if (trimmed.startsWith(u';') && afterEntry && current >= 0 && comments.size == 0) {
            std::vector<Value> &values = m_keys[current].values;
            if (values.empty() || values.back().kind != Kind::Comment)
                values.push_back({{}, 0, Kind::Comment});
            values.back().lines.take(here);
        } else if (trimmed.startsWith(u';')) {
            comments.take(here);
        } else if (trimmed.startsWith(u'[')) {
            // The path runs to the closing bracket that ends the line: a key's
            // name may hold brackets of its own ("Tool [x86]"), as regedit
            // writes them. "[-...]" asks an import to delete the key; this
            // file never does. A key named twice is made one at the end.
            afterEntry = true;
            const bool header = trimmed.endsWith(u']') && trimmed.size() >= 3 && trimmed[1] != u'-';
            current = header ? qsizetype(m_keys.size()) : -1;
            m_damaged = m_damaged || !header;
            if (!header)
                continue;
            const QStringView path = trimmed.sliced(1, trimmed.size() - 2);
            m_keys.push_back({{qint32(path.data() - text.data()), qint32(path.size())}, std::exchange(comments, {}),
                              hashOf(fold(path)), {}});
            // Room for its values at once, for the same reason as the keys,
            // and for a few more: a value the game adds must not copy a long
            // list whole.
            qsizetype entries = 0;
            for (qsizetype at = pos; at < text.size();) {
                const QStringView next = nextLine(text, at).trimmed();
                if (next.startsWith(u'['))
                    break;
                entries += next.startsWith(u'"') || next.startsWith(u'@') ? 1 : 0;
            }
            m_keys.back().values.reserve(std::size_t(entries + entries / 16));
        } else {
            afterEntry = true;
            const auto entry = takeEntry(text, pos, line, false);
            if (!entry || current < 0) {
                m_damaged = true;
                continue;
            }
            Kind kind = entry->type == Entry::Type::Quoted ? Kind::Quoted : Kind::Other;
            if (entry->type == Entry::Type::Hex && (entry->hexType == 1 || entry->hexType == 2 || entry->hexType == 7))
                kind = entry->hexType == 1 ? Kind::HexString : entry->hexType == 2 ? Kind::HexExpand : Kind::HexList;
            std::vector<Value> &values = m_keys[current].values;
            if (comments.size != 0)
                values.push_back({std::exchange(comments, {}), 0, Kind::Comment});
            values.push_back({{qint32(lineAt), qint32(entry->end - lineAt)}, hashOf(fold(entry->name)), kind});
        }
    }
    m_trailer = comments;
    // As on import, a key named again takes the later values after the
    // first ones, and a later value of a name wins, in the first one's place.
    joinRepeated(m_keys, [](const Key &key) { return key.hash; },
                 [this](const Key &key) { return fold(view(key.path)); },
                 [](Key &first, Key &later) {
                     if (later.leading.size != 0)
                         first.values.push_back({later.leading, 0, Kind::Comment});
                     first.values.insert(first.values.end(), later.values.cbegin(), later.values.cend());
                     later = {};
                 });
    std::erase_if(m_keys, [](const Key &key) { return key.hash == 0; });
    for (Key &key : m_keys) {
        joinRepeated(key.values, [](const Value &value) { return value.kind == Kind::Comment ? 0 : value.hash; },
                     [this](const Value &value) { return fold(entryIn(view(value.lines)).name); },
                     [](Value &first, Value &later) { first = std::exchange(later, {}); });
        std::erase_if(key.values, [](const Value &value) { return value.kind != Kind::Comment && value.hash == 0; });
    }
}

std::optional<StoredText> RegDocument::textOf(const Value &value) const
{
    if (value.kind == Kind::Comment || value.kind == Kind::Other || value.kind == Kind::HexList)
        return std::nullopt;
    const Entry entry = entryIn(view(value.lines));
    // A hex string is the string's bytes with its NUL, in code page 932 or
    // UTF-16 as the file's form is.
    if (entry.type == Entry::Type::Quoted || m_form == Form::Unicode)
        return StoredText::fromText(entry.type == Entry::Type::Quoted ? entry.text : fromUtf16(entry.bytes)).upToNul();
    return StoredText::fromBytes(entry.bytes).upToNul();
}

void RegDocument::writeValue(Writer &out, const Value &value) const
{
    const bool hex = value.kind == Kind::HexString || value.kind == Kind::HexExpand || value.kind == Kind::HexList;
    // A string is written anew where it was written here, and in the UTF-16
    // form, which quotes every text it can, as regedit's export does.
    const bool anew = value.kind == Kind::Written || (value.kind == Kind::HexString && out.form == Form::Unicode);
    if (!anew && !(hex && out.form != m_form))
        return out.lines(view(value.lines));
    const Entry entry = entryIn(view(value.lines));
    QString line = entryHead(entry.name);
    QByteArray bytes;
    if (anew) {
        const StoredText text = *textOf(value);
        if (quotable(text))
            return out.line(line + u'"' + escaped(letters(text)) + u'"');
        if (out.form == Form::Unicode)
            appendUtf16(bytes, QString(letters(text) + QChar(0)));
        else if (text.isUnicode())
            out.ok = false;
        else
            bytes = text.bytes() + '\0';
    } else if (out.form == Form::Unicode) {
        appendUtf16(bytes, cp932::decodeWindows(entry.bytes));
    } else if (entry.bytes.size() % 2 != 0 || !cp932::encodeWindows(fromUtf16(entry.bytes), bytes)) {
        out.ok = false;
    }
    // Broken over lines as regedit breaks them.
    line += QStringLiteral("hex(%1):").arg(anew ? 1 : entry.hexType);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const QString item = QStringLiteral("%1").arg(quint8(bytes[i]), 2, 16, QChar(u'0'))
            + QLatin1String(i + 1 < bytes.size() ? "," : "");
        // Room for the item and the backslash that ends a broken line.
        if (line.size() + item.size() + 1 > kHexLineWidth) {
            out.line(line + u'\\');
            line = QStringLiteral("  ");
        }
        line += item;
    }
    out.line(line);
}

QByteArray RegDocument::serialize() const
{
    for (const Form form : {Form::Regedit4, Form::Unicode}) {
        Writer out{form, {}};
        // Room for the text, and for line ends of one character written as
        // two: growing would hold the bytes twice over for a moment.
        out.bytes.reserve((form == Form::Unicode ? 2 : 1) * (m_text.size() + m_written.size() + 4096) * 3 / 2);
        if (form == Form::Unicode)
            out.bytes.append("\xFF\xFE", 2);
        out.line(form == Form::Unicode ? kUnicodeHeader : kRegedit4);
        out.line({});
        for (const Key &key : m_keys) {
            out.lines(view(key.leading));
            out.line(u'[' + view(key.path).toString() + u']');
            for (const Value &value : key.values)
                writeValue(out, value);
            out.line({});
        }
        out.lines(view(m_trailer));
        if (!m_marks.ids.isEmpty())
            out.line(u";moxabell game identities (the game's own)");
        // An identity's bytes as read: in UTF-16 a byte a unit.
        for (auto id = m_marks.ids.cbegin(); id != m_marks.ids.cend(); ++id) {
            const QByteArray mark = kMarkPrefix + QByteArray("id ") + id.key() + ' ' + id.value();
            out.line(form == Form::Unicode ? QString::fromLatin1(mark) : cp932::decodeWindows(mark));
        }
        if (out.ok)
            return std::move(out.bytes);
    }
    return QByteArray(); // never: the UTF-16 form holds every text
}

RegDocument::Key *RegDocument::findKey(const QStringList &path) const
{
    const QString folded = fold(path.join(u'\\'));
    const quint32 hash = hashOf(folded);
    for (const Key &key : m_keys) {
        if (key.hash == hash && fold(view(key.path)) == folded)
            return const_cast<Key *>(&key);
    }
    return nullptr;
}

RegDocument::Value *RegDocument::findValue(Key &key, const QString &name) const
{
    const QString folded = fold(name);
    const quint32 hash = hashOf(folded);
    for (Value &value : key.values) {
        if (value.kind != Kind::Comment && value.hash == hash && fold(entryIn(view(value.lines)).name) == folded)
            return &value;
    }
    return nullptr;
}

std::optional<StoredText> RegDocument::text(const QString &section, const QString &name) const
{
    Key *key = findKey(fullPath(section));
    const Value *value = key ? findValue(*key, name) : nullptr;
    return value ? textOf(*value) : std::nullopt;
}

bool RegDocument::holds(const QString &section, const QString &name) const
{
    Key *key = findKey(fullPath(section));
    return key && findValue(*key, name);
}

RegDocument::Key &RegDocument::ensureKey(const QStringList &path)
{
    if (Key *found = findKey(path))
        return *found;
    // Below the base key the parent's name is taken as stored, with its case.
    const QStringList parent = path.mid(0, path.size() - 1);
    const bool belowBase = path.size() > m_base.size();
    const QString made = belowBase ? view(ensureKey(parent).path).toString() + u'\\' + path.last() : path.join(u'\\');
    // The file reads as a tree: a new key goes before its own subkeys, if
    // any came without it, else after its parent's last subkey.
    const auto under = [this](const QStringList &prefix) {
        const QString folded = fold(prefix.join(u'\\'));
        return [this, folded](const Key &key) { return isUnder(fold(view(key.path)), folded); };
    };
    auto at = std::find_if(m_keys.begin(), m_keys.end(), under(path));
    if (at == m_keys.end() && belowBase)
        at = std::find_if(m_keys.rbegin(), m_keys.rend(), under(parent)).base();
    const std::size_t place = std::size_t(at - m_keys.begin());
    m_keys.insert(at, {append(made), {}, hashOf(fold(made)), {}});
    m_changed = true;
    return m_keys[place];
}

void RegDocument::writeText(const QString &section, const QString &name, const StoredText &text)
{
    // The registry keeps a string up to its NUL.
    const StoredText kept = text.upToNul();
    Key &key = ensureKey(fullPath(section));
    Value *value = findValue(key, name);
    if (value && value->kind != Kind::HexExpand && textOf(*value) == kept)
        return;
    // A value keeps its name as the file spells it.
    const QString spelled = value ? entryIn(view(value->lines)).name : name;
    if (!value)
        value = &key.values.emplace_back();
    *value = {append(entryHead(spelled) + u'"' + escaped(letters(kept)) + u'"'), hashOf(fold(name)), Kind::Written};
    m_changed = true;
}

void RegDocument::erase(const QString &section)
{
    const QString prefix = fold(fullPath(section).join(u'\\'));
    if (std::erase_if(m_keys, [&](const Key &key) { return isUnder(fold(view(key.path)), prefix); }) != 0)
        m_changed = true;
    ensureKey(m_base);
}
