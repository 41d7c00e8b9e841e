#pragma once

#include <QByteArray>
#include <QString>

// A string value as the store keeps it. A text that code page 932 holds is
// kept as its bytes, as the records have always been kept and as a Japanese
// Windows reads them; so are bytes that are no text at all, exactly as they
// were stored. Any other text (a "ü", say) is kept as the text itself.
class StoredText
{
public:
    StoredText() = default;
    static StoredText fromBytes(const QByteArray &bytes);
    // As bytes when they give back the same text, else as the text itself.
    static StoredText fromText(const QString &text);

    // Whether it is text that code page 932 cannot hold.
    bool isUnicode() const { return !m_text.isEmpty(); }
    // The bytes; for a text code page 932 cannot hold, as the registry's
    // 8-bit calls give it ("?" for each such character).
    const QByteArray &bytes() const { return m_bytes; }
    // The text as shown: a byte that is no code page 932 text shows as U+FFFD.
    QString text() const;
    bool isEmpty() const { return m_bytes.isEmpty(); }
    // Cut at the first NUL, as the registry keeps a string.
    StoredText upToNul() const;

    friend bool operator==(const StoredText &a, const StoredText &b) = default;

private:
    QByteArray m_bytes;
    QString m_text; // only for a text code page 932 cannot hold, which is never empty
};
