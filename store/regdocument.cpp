#include "regdocument.h"

#include "cp932.h"
#include "regsyntax.h"

#include <QtEndian>

#include <algorithm>
#include <utility>

using namespace regsyntax;

namespace {

constexpr char kRegedit4[] = "REGEDIT4";
constexpr char kUnicodeHeader[] = "Windows Registry Editor Version 5.00";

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
    const qsizetype at = out.size();
    out.resize(at + text.size() * 2);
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
    const std::optional<QString> shown = text.isUnicode() ? text.text() : cp932::decodeExact(text.bytes());
    return shown && std::none_of(shown->cbegin(), shown->cend(), [](QChar c) { return c < u' ' || c == u'\x7f'; });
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
    for (std::size_t a = 0; a < order.size(); ++a) {
        for (std::size_t b = a + 1; b < order.size() && order[b].first == order[a].first; ++b) {
            Item &first = items[order[a].second];
            const Item &later = items[order[b].second];
            if (!gone[order[a].second] && !gone[order[b].second] && name(first) == name(later)) {
                join(first, later);
                gone[order[b].second] = true;
            }
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (gone[i])
            continue;
        if (kept != i)
            items[kept] = std::move(items[i]);
        ++kept;
    }
    items.resize(kept);
}

} // namespace

// The file's bytes in one form; a character that form cannot hold spoils it.
class RegDocument::Writer {
public:
    // Room for size characters, and for line ends of one character written
    // as two: growing would hold the bytes twice over for a moment.
    Writer(Form form, qsizetype size)
        : m_form(form)
    {
        m_out.reserve((form == Form::Unicode ? 2 : 1) * size * 3 / 2);
        if (form == Form::Unicode)
            m_out.append("\xFF\xFE", 2);
    }
    Form form() const { return m_form; }
    void fail() { m_ok = false; }
    std::optional<QByteArray> bytes() { return m_ok ? std::optional(std::move(m_out)) : std::nullopt; }

    void line(QStringView text)
    {
        if (!m_ok)
            return;
        if (m_form == Form::Unicode) {
            appendUtf16(m_out, text);
            m_out.append("\r\0\n\0", 4);
        } else {
            m_ok = cp932::encodeWindows(text, m_out);
            m_out += "\r\n";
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

private:
    Form m_form;
    QByteArray m_out;
    bool m_ok = true;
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

QStringView RegDocument::view(Span span, bool written) const
{
    return QStringView(written ? m_written : m_text).sliced(span.at, span.size);
}

RegDocument::Span RegDocument::append(const QString &text)
{
    const Span span{qint32(m_written.size()), qint32(text.size())};
    m_written += text;
    return span;
}

void RegDocument::parse()
{
    const QStringView text(m_text);
    qsizetype pos = 0;
    if (nextLine(text, pos).trimmed() != QLatin1String(m_form == Form::Unicode ? kUnicodeHeader : kRegedit4)) {
        pos = 0;
        m_damaged = true;
    }
    // Room for every key at once: growing a list of thousands of keys
    // would hold it twice over for a moment.
    qsizetype headers = 0;
    for (qsizetype at = pos; at < text.size();)
        headers += nextLine(text, at).trimmed().startsWith(u'[') ? 1 : 0;
    m_keys.reserve(std::size_t(headers) + 16); // and for the game's own keys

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
        } else if (trimmed.startsWith(u';')) {
            std::vector<Value> *values = afterEntry && current >= 0 && comments.size == 0 ? &m_keys[current].values
                                                                                          : nullptr;
            if (values && !values->empty() && values->back().kind == Kind::Comment)
                values->back().lines.size = here.at + here.size - values->back().lines.at;
            else if (values)
                values->push_back({here, 0, Kind::Comment});
            else
                comments = comments.size == 0 ? here : Span{comments.at, here.at + here.size - comments.at};
        } else if (trimmed.startsWith(u'[')) {
            afterEntry = true;
            if (const auto path = keyHeader(trimmed))
                takeKey(*path, comments, current);
            else
                current = -1;
            m_damaged = m_damaged || current < 0;
        } else {
            afterEntry = true;
            qsizetype end = 0;
            const auto entry = takeEntry(text, pos, line, end, false);
            if (!entry || current < 0) {
                m_damaged = true;
                continue;
            }
            Kind kind = entry->type == Entry::Type::Quoted ? Kind::Quoted : Kind::Other;
            if (entry->type == Entry::Type::Hex && (entry->hexType == 1 || entry->hexType == 2 || entry->hexType == 7))
                kind = entry->hexType == 1 ? Kind::HexString : entry->hexType == 2 ? Kind::HexExpand : Kind::HexList;
            Key &key = m_keys[current];
            if (comments.size != 0)
                key.values.push_back({std::exchange(comments, {}), 0, Kind::Comment});
            key.values.push_back({{qint32(lineAt), qint32(end - lineAt)}, hashOf(fold(entry->name)), kind});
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
    reindex();
    for (Key &key : m_keys) {
        joinRepeated(key.values, [](const Value &value) { return value.kind == Kind::Comment ? 0 : value.hash; },
                     [this](const Value &value) { return fold(entryName(view(value.lines))); },
                     [](Value &first, const Value &later) { first = later; });
    }
}

// The key a header names; one named twice is made one after the whole file
// is read.
void RegDocument::takeKey(QStringView path, Span &comments, qsizetype &current)
{
    Key key;
    key.path = {qint32(path.data() - m_text.constData()), qint32(path.size())};
    key.hash = hashOf(fold(path));
    key.leading = std::exchange(comments, {});
    // Room for its values at once, for the same reason as the keys, and for
    // a few more: a value the game adds must not copy a long list whole. The
    // count starts on the header's own line.
    qsizetype entries = 0;
    for (qsizetype at = key.path.at; at < m_text.size();) {
        const QStringView line = nextLine(m_text, at).trimmed();
        if (line.startsWith(u'['))
            break;
        entries += line.startsWith(u'"') || line.startsWith(u'@') ? 1 : 0;
    }
    key.values.reserve(std::size_t(entries + entries / 16));
    current = qsizetype(m_keys.size());
    m_keys.push_back(std::move(key));
}

std::optional<StoredText> RegDocument::textOf(const Value &value) const
{
    if (value.kind != Kind::Quoted && value.kind != Kind::HexString && value.kind != Kind::HexExpand
        && value.kind != Kind::Written)
        return std::nullopt;
    const QStringView lines = view(value.lines, value.kind == Kind::Written);
    qsizetype pos = 0;
    qsizetype end = 0;
    const auto entry = takeEntry(lines, pos, nextLine(lines, pos), end);
    if (entry->type == Entry::Type::Quoted)
        return StoredText::fromText(entry->text).upToNul();
    // A hex string is the string's bytes with its NUL, in code page 932 or
    // UTF-16 as the file's form is.
    if (m_form == Form::Unicode)
        return StoredText::fromText(fromUtf16(entry->bytes)).upToNul();
    return StoredText::fromBytes(entry->bytes).upToNul();
}

void RegDocument::writeValue(Writer &out, const Value &value) const
{
    const bool hex = value.kind == Kind::HexString || value.kind == Kind::HexExpand || value.kind == Kind::HexList;
    // A string is written anew where it was written here, and in the UTF-16
    // form, which quotes every text it can, as regedit's export does.
    const bool anew = value.kind == Kind::Written || (value.kind == Kind::HexString && out.form() == Form::Unicode);
    const QStringView lines = view(value.lines, value.kind == Kind::Written);
    if (!anew && !(hex && out.form() != m_form)) {
        out.lines(lines);
        return;
    }
    qsizetype pos = 0;
    qsizetype end = 0;
    const auto entry = takeEntry(lines, pos, nextLine(lines, pos), end);
    const QString head = entryHead(entry->name);
    QByteArray bytes;
    if (anew) {
        const StoredText text = *textOf(value);
        if (quotable(text))
            return out.line(head + u'"' + escaped(letters(text)) + u'"');
        if (out.form() == Form::Unicode)
            appendUtf16(bytes, QString(letters(text) + QChar(0)));
        else if (text.isUnicode())
            out.fail();
        else
            bytes = text.bytes() + '\0';
    } else if (out.form() == Form::Unicode) {
        appendUtf16(bytes, cp932::decodeWindows(entry->bytes));
    } else if (entry->bytes.size() % 2 != 0 || !cp932::encodeWindows(fromUtf16(entry->bytes), bytes)) {
        out.fail();
    }
    out.lines(hexEntry(head + QStringLiteral("hex(%1):").arg(anew ? 1 : entry->hexType), bytes));
}

std::optional<QByteArray> RegDocument::serialize(Form form) const
{
    Writer out(form, m_text.size() + m_written.size() + 4096);
    out.line(QString::fromLatin1(form == Form::Unicode ? kUnicodeHeader : kRegedit4));
    out.line({});
    for (const Key &key : m_keys) {
        out.lines(view(key.leading));
        out.line(u'[' + view(key.path, key.made).toString() + u']');
        for (const Value &value : key.values)
            writeValue(out, value);
        out.line({});
    }
    out.lines(view(m_trailer));
    return out.bytes();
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
    const auto first = std::lower_bound(m_index.cbegin(), m_index.cend(), std::pair(hash, qint32(0)));
    for (auto it = first; it != m_index.cend() && it->first == hash; ++it) {
        const Key &key = m_keys[std::size_t(it->second)];
        if (::fold(view(key.path, key.made)) == fold)
            return const_cast<Key *>(&key);
    }
    return nullptr;
}

RegDocument::Value *RegDocument::findValue(Key &key, const QString &fold) const
{
    const quint32 hash = hashOf(fold);
    for (Value &value : key.values) {
        if (value.kind != Kind::Comment && value.hash == hash
            && ::fold(entryName(view(value.lines, value.kind == Kind::Written))) == fold)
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

void RegDocument::reindex()
{
    m_index.resize(m_keys.size());
    for (std::size_t place = 0; place < m_keys.size(); ++place)
        m_index[place] = {m_keys[place].hash, qint32(place)};
    std::sort(m_index.begin(), m_index.end());
}

RegDocument::Key &RegDocument::ensureKey(const QStringList &path)
{
    const QString folded = fold(path.join(u'\\'));
    if (Key *found = findKey(folded))
        return *found;
    // Below the base key the parent's name is taken as stored, with its case.
    const QStringList parent = path.mid(0, path.size() - 1);
    const bool belowBase = path.size() > m_base.size();
    QString made = path.join(u'\\');
    if (belowBase) {
        const Key &above = ensureKey(parent);
        made = view(above.path, above.made).toString() + u'\\' + path.last();
    }
    // The file reads as a tree: a new key goes before its own subkeys, if
    // any came without it, else after its parent's last subkey.
    const auto under = [this](const QString &prefix) {
        return [this, prefix](const Key &key) { return isUnder(fold(view(key.path, key.made)), prefix); };
    };
    auto at = std::find_if(m_keys.begin(), m_keys.end(), under(folded));
    if (at == m_keys.end() && belowBase)
        at = std::find_if(m_keys.rbegin(), m_keys.rend(), under(fold(parent.join(u'\\')))).base();

    Key key;
    key.path = append(made);
    key.made = true;
    key.hash = hashOf(folded);
    const std::size_t place = std::size_t(at - m_keys.begin());
    m_keys.insert(at, std::move(key));
    reindex();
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
    const QString spelled = value ? entryName(view(value->lines, value->kind == Kind::Written)) : name;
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
    const auto gone = std::remove_if(m_keys.begin(), m_keys.end(),
                                     [&](const Key &key) { return isUnder(fold(view(key.path, key.made)), prefix); });
    if (gone != m_keys.end()) {
        m_keys.erase(gone, m_keys.end());
        reindex();
        m_changed = true;
    }
    ensureKey(m_base);
}
