/*
 * Builds StoredText values from bytes or from text, keeping the text itself only when code page
 * 932 bytes cannot give it back exactly, and reads them back as shown text or cut at the first
 * NUL.
 */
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
    StoredText stored;
    if (cp932::encodeWindows(text, stored.m_bytes) && cp932::decodeWindows(stored.m_bytes) == text)
        return stored;
    // The failed try may have left bytes behind; they are cleared before the text is encoded
    // again.
    stored.m_bytes.clear();
    cp932::encodeWindows(text, stored.m_bytes, true);
    stored.m_text = text;
    return stored;
}

QString StoredText::text() const
{
    return isUnicode() ? m_text : cp932::decode(m_bytes);
}

StoredText StoredText::upToNul() const
{
    const qsizetype nul = isUnicode() ? m_text.indexOf(QChar(0)) : m_bytes.indexOf('\0');
    if (nul < 0)
        return *this;
    // A cut text goes through fromText again, so a prefix that code page 932 holds is kept as
    // bytes only.
    return isUnicode() ? fromText(m_text.first(nul)) : fromBytes(m_bytes.first(nul));
}
