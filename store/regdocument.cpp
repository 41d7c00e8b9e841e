#include "regdocument.h"

#include "cp932.h"
#include "regsyntax.h"

#include <QtEndian>

#include <algorithm>
#include <utility>

using namespace regsyntax;

namespace {

constexpr char16_t kRegedit4[] = u"REGEDIT4";
constexpr char16_t kUnicodeHeader[] = u"Windows Registry Editor Version 5.00";

// Names as compared: regardless of case, as the registry compares them.
// A character at a time, since a lone surrogate (a byte that is no text)
// must stay itself: QString's own folding makes every one U+FFFD.
QString fold(QStringView name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const bool pair = name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(name[i], name[i + 1]) : name[i].unicode();
        out += QChar::fromUcs4(QChar::toCaseFolded(c));
        i += pair ? 1 : 0;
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
    const qsizetype at = out.size();
    out.resize(at + text.size() * 2);
    qToLittleEndian<char16_t>(text.data(), text.size(), out.data() + at);
}

// The entry a value's lines hold, read again: they were read once already.
Entry entryIn(QStringView lines)
{
    qsizetype pos = 0;
    return *takeEntry(lines, pos, nextLine(lines, pos));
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
// joined to the first of its name, then goes. A hash of 0 is no name.
template<typename Item, typename Hash, typename Name, typename Join>
void joinRepeated(std::vector<Item> &items, Hash hash, Name name, Join join)
{
    std::vector<std::pair<quint32, quint32>> order; // hash, place
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (const quint32 h = hash(items[i]))
            order.emplace_back(h, quint32(i));
    }
    std::sort(order.begin(), order.end());
    std::vector<bool> gone(items.size(), false);
    for (auto a = order.cbegin(); a != order.cend(); ++a) {
        for (auto b = a + 1; b != order.cend() && b->first == a->first; ++b) {
            if (!gone[a->second] && !gone[b->second] && name(items[a->second]) == name(items[b->second])) {
                join(items[a->second], items[b->second]);
                gone[b->second] = true;
            }
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!gone[i] && kept != i)
            items[kept] = std::move(items[i]);
        kept += gone[i] ? 0 : 1;
    }
    items.resize(kept);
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

RegDocument::RegDocument(QStringList base)
    : m_base(std::move(base))
{
}

RegDocument::RegDocument(QStringList base, QByteArray bytes)
    : m_base(std::move(base))
{
    if (bytes.startsWith("\xFF\xFE")) {
        m_form = Form::Unicode;
        m_text = fromUtf16(QByteArrayView(bytes).sliced(2));
    } else {
        m_text = cp932::decodeWindows(bytes);
    }
    bytes = QByteArray();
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
            afterEntry = true;
            const auto path = keyHeader(trimmed);
            current = path ? qsizetype(m_keys.size()) : -1;
            m_damaged = m_damaged || !path;
            if (!path)
                continue;
            // A key named twice is made one once the whole file is read.
            m_keys.push_back({{qint32(path->data() - text.data()), qint32(path->size())}, std::exchange(comments, {}),
                              hashOf(fold(*path)), {}});
            // Room for its values at once, for the same reason as the keys,
            // and for a few more: a value the game adds must not copy a long
            // list whole. The count starts on the header's own line.
            qsizetype entries = 0;
            for (qsizetype at = m_keys.back().path.at; at < text.size();) {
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
                 [](Key &first, const Key &later) {
                     if (later.leading.size != 0)
                         first.values.push_back({later.leading, 0, Kind::Comment});
                     first.values.insert(first.values.end(), later.values.cbegin(), later.values.cend());
                 });
    for (Key &key : m_keys) {
        joinRepeated(key.values, [](const Value &value) { return value.kind == Kind::Comment ? 0 : value.hash; },
                     [this](const Value &value) { return fold(entryName(view(value.lines))); },
                     [](Value &first, const Value &later) { first = later; });
    }
}

std::optional<StoredText> RegDocument::textOf(const Value &value) const
{
    if (value.kind == Kind::Comment || value.kind == Kind::Other || value.kind == Kind::HexList)
        return std::nullopt;
    const Entry entry = entryIn(view(value.lines));
    if (entry.type == Entry::Type::Quoted)
        return StoredText::fromText(entry.text).upToNul();
    // A hex string is the string's bytes with its NUL, in code page 932 or
    // UTF-16 as the file's form is.
    if (m_form == Form::Unicode)
        return StoredText::fromText(fromUtf16(entry.bytes)).upToNul();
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
    const QString head = entryHead(entry.name);
    QByteArray bytes;
    if (anew) {
        const StoredText text = *textOf(value);
        if (quotable(text))
            return out.line(head + u'"' + escaped(letters(text)) + u'"');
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
    out.lines(hexEntry(head + QStringLiteral("hex(%1):").arg(anew ? 1 : entry.hexType), bytes));
}

std::optional<QByteArray> RegDocument::serialize(Form form) const
{
    Writer out{form, {}};
    // Room for the text, and for line ends of one character written as two:
    // growing would hold the bytes twice over for a moment.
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
    return out.ok ? std::optional(std::move(out.bytes)) : std::nullopt;
}

QByteArray RegDocument::serialize() const
{
    if (auto plain = serialize(Form::Regedit4))
        return *plain;
    return serialize(Form::Unicode).value_or(QByteArray());
}

QStringList RegDocument::fullPath(const QString &section) const
{
    return m_base + section.split(u'\\', Qt::SkipEmptyParts);
}

RegDocument::Key *RegDocument::findKey(const QString &fold) const
{
    const quint32 hash = hashOf(fold);
    for (const Key &key : m_keys) {
        if (key.hash == hash && ::fold(view(key.path)) == fold)
            return const_cast<Key *>(&key);
    }
    return nullptr;
}

RegDocument::Value *RegDocument::findValue(Key &key, const QString &fold) const
{
    const quint32 hash = hashOf(fold);
    for (Value &value : key.values) {
        if (value.kind != Kind::Comment && value.hash == hash && ::fold(entryName(view(value.lines))) == fold)
            return &value;
    }
    return nullptr;
}

const RegDocument::Value *RegDocument::findValue(const QString &section, const QString &name) const
{
    Key *key = findKey(fold(fullPath(section).join(u'\\')));
    return key ? findValue(*key, fold(name)) : nullptr;
}

std::optional<StoredText> RegDocument::text(const QString &section, const QString &name) const
{
    const Value *value = findValue(section, name);
    return value ? textOf(*value) : std::nullopt;
}

bool RegDocument::holds(const QString &section, const QString &name) const
{
    return findValue(section, name) != nullptr;
}

RegDocument::Key &RegDocument::ensureKey(const QStringList &path)
{
    const QString folded = fold(path.join(u'\\'));
    if (Key *found = findKey(folded))
        return *found;
    // Below the base key the parent's name is taken as stored, with its case.
    const QStringList parent = path.mid(0, path.size() - 1);
    const bool belowBase = path.size() > m_base.size();
    const QString made = belowBase ? view(ensureKey(parent).path).toString() + u'\\' + path.last() : path.join(u'\\');
    // The file reads as a tree: a new key goes before its own subkeys, if
    // any came without it, else after its parent's last subkey.
    const auto under = [this](const QString &prefix) {
        return [this, prefix](const Key &key) { return isUnder(fold(view(key.path)), prefix); };
    };
    auto at = std::find_if(m_keys.begin(), m_keys.end(), under(folded));
    if (at == m_keys.end() && belowBase)
        at = std::find_if(m_keys.rbegin(), m_keys.rend(), under(fold(parent.join(u'\\')))).base();
    const std::size_t place = std::size_t(at - m_keys.begin());
    m_keys.insert(at, {append(made), {}, hashOf(folded), {}});
    m_changed = true;
    return m_keys[place];
}

void RegDocument::writeText(const QString &section, const QString &name, const StoredText &text)
{
    // The registry keeps a string up to its NUL.
    const StoredText kept = text.upToNul();
    Key &key = ensureKey(fullPath(section));
    const QString folded = fold(name);
    Value *value = findValue(key, folded);
    if (value && value->kind != Kind::HexExpand && textOf(*value) == kept)
        return;
    // A value keeps its name as the file spells it.
    const QString spelled = value ? entryName(view(value->lines)) : name;
    const Value written{append(entryHead(spelled) + u'"' + escaped(letters(kept)) + u'"'), hashOf(folded),
                        Kind::Written};
    if (value)
        *value = written;
    else
        key.values.push_back(written);
    m_changed = true;
}

void RegDocument::erase(const QString &section)
{
    const QString prefix = fold(fullPath(section).join(u'\\'));
    if (std::erase_if(m_keys, [&](const Key &key) { return isUnder(fold(view(key.path)), prefix); }) != 0) {
            m_changed = true;
    }
    ensureKey(m_base);
}
