#include "storedtext.h"

#include "cp932.h"

StoredText StoredText::fromBytes(const QByteArray &bytes)
{
    StoredText stored;
    stored.m_bytes = bytes;
    return stored;
}

StoredText StoredText::fromText(const QString &text)
{
    if (const auto bytes = cp932::encodeWindows(text); bytes && cp932::decodeWindows(*bytes) == text)
        return fromBytes(*bytes);
    StoredText stored;
    stored.m_bytes = cp932::encodeLossy(text);
    stored.m_text = text;
    stored.m_unicode = true;
    return stored;
}

QString StoredText::text() const
{
    return m_unicode ? m_text : cp932::decode(m_bytes);
}

StoredText StoredText::upToNul() const
{
    if (!m_unicode) {
        const qsizetype nul = m_bytes.indexOf('\0');
        return nul < 0 ? *this : fromBytes(m_bytes.left(nul));
    }
    const qsizetype nul = m_text.indexOf(QChar(0));
    return nul < 0 ? *this : fromText(m_text.left(nul));
}
