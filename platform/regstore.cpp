#include "regstore.h"

#include "cp932.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kRoot[] = "HKEY_CURRENT_USER";
constexpr char kHeader[] = "REGEDIT4";
constexpr char kUnicodeHeader[] = "Windows Registry Editor Version 5.00";
constexpr char kLineEnd[] = "\r\n";
// How often a save starts again because another copy wrote meanwhile
// before it gives up: each time, the other copy got its save done.
constexpr int kMaxRetries = 20;
// What a save names its new file until it is renamed into place: the
// store's name, a dot and six letters or digits, as QSaveFile names it.
constexpr int kTempSuffixLength = 6;
// regedit breaks hex lists so that no line passes this width.
constexpr qsizetype kHexLineWidth = 80;
// Copies of damaged files kept beside the store before giving up on more.
constexpr int kMaxDamagedCopies = 1000;

// The file is code page 932 text, where the second byte of a double-byte
// character may be a backslash, a bracket or any other ASCII mark; scanning
// a character at a time keeps those from passing for escapes or brackets.
bool isLeadByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool isTrailByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// How many bytes the character at pos takes.
qsizetype charLength(const QByteArray &s, qsizetype pos)
{
    return pos + 1 < s.size() && isLeadByte(s[pos]) && isTrailByte(s[pos + 1]) ? 2 : 1;
}

bool isPlainAscii(const QByteArray &s)
{
    return std::all_of(s.cbegin(), s.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = charLength(text, i);
        if (n == 1 && text[i] == '\n')
            out += "\\n";
        else if (n == 1 && text[i] == '\r')
            out += "\\r";
        else if (n == 1 && text[i] == '\0')
            out += "\\0";
        else if (n == 1 && (text[i] == '\\' || text[i] == '"'))
            out += '\\' + text.mid(i, n);
        else
            out += text.mid(i, n);
        i += n;
    }
    return out;
}

// Lines ended by CR LF, LF or a lone CR, without their ends; the empty piece
// after a last line end is not a line.
QList<QByteArray> splitLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        lines.append(bytes.mid(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.append(bytes.mid(start));
    return lines;
}

// Whether a quoted string gives back exactly these bytes: no line breaks or
// other control bytes, and clean code page 932, so that no lead byte can
// take the closing quote or an escape for its second half.
bool quotable(const QByteArray &text)
{
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return false;
    }
    return isPlainAscii(text) || cp932::decodeExact(text).has_value();
}

// A value in hex form, broken over lines as regedit does.
QByteArray hexEntry(const QByteArray &head, const QByteArray &bytes)
{
    QByteArray out = head;
    qsizetype width = head.size();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        QByteArray item = QByteArray::number(static_cast<unsigned char>(bytes[i]), 16).rightJustified(2, '0');
        if (i + 1 < bytes.size())
            item += ',';
        // Room for the item and the backslash that ends a broken line.
        if (width + item.size() + 1 > kHexLineWidth) {
            out += QByteArray("\\") + kLineEnd + "  ";
            width = 2;
        }
        out += item;
        width += item.size();
    }
    return out;
}

// Reads a quoted text starting at pos; leaves pos after the closing quote.
bool takeQuoted(const QByteArray &line, qsizetype &pos, QByteArray &out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    while (pos < line.size()) {
        const qsizetype n = charLength(line, pos);
        if (n == 2) {
            out += line.mid(pos, 2);
        } else if (line[pos] == '"') {
            ++pos;
            return true;
        } else if (line[pos] == '\\') {
            // The escapes regedit-format writers use.
            if (pos + 1 >= line.size())
                return false;
            switch (line[++pos]) {
            case '\\':
            case '"':
                out += line[pos];
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '0':
                out += '\0';
                break;
            default:
                return false;
            }
        } else {
            out += line[pos];
        }
        pos += n;
    }
    return false;
}

QList<QByteArray> splitPath(const QByteArray &path)
{
    QList<QByteArray> parts{QByteArray()};
    for (qsizetype i = 0; i < path.size();) {
        const qsizetype n = charLength(path, i);
        if (n == 1 && path[i] == '\\')
            parts.append(QByteArray());
        else
            parts.last() += path.mid(i, n);
        i += n;
    }
    return parts;
}

// Names are compared regardless of case, as the registry compares them.
QByteArray foldText(const QString &name)
{
    return name.toCaseFolded().toUtf8();
}

QByteArray foldAscii(const QByteArray &raw)
{
    QByteArray out = raw;
    for (qsizetype i = 0; i < out.size();) {
        const qsizetype n = charLength(out, i);
        if (n == 1 && out[i] >= 'A' && out[i] <= 'Z')
            out[i] = char(out[i] - 'A' + 'a');
        i += n;
    }
    return out;
}

QByteArray foldRaw(const QByteArray &raw)
{
    if (isPlainAscii(raw))
        return foldAscii(raw);
    if (const auto text = cp932::decodeExact(raw))
        return foldText(*text);
    // Bytes that are not text of their own: two such names are the same only
    // if their bytes are, letting alone the case of ASCII letters. The mark
    // never starts UTF-8, so no text name can meet them.
    return '\xFF' + foldAscii(raw);
}

QList<QByteArray> foldedPath(const QByteArray &rawPath)
{
    QList<QByteArray> fold = splitPath(rawPath);
    for (QByteArray &part : fold)
        part = foldRaw(part);
    return fold;
}

QList<QByteArray> foldedPath(const QStringList &path)
{
    QList<QByteArray> fold;
    fold.reserve(path.size());
    for (const QString &part : path)
        fold.append(foldText(part));
    return fold;
}

QByteArray pathKey(const QList<QByteArray> &fold)
{
    QByteArray key;
    for (const QByteArray &part : fold)
        key += QByteArray::number(part.size()) + ':' + part;
    return key;
}

// True when path is prefix itself or a key below it.
bool isUnder(const QList<QByteArray> &path, const QList<QByteArray> &prefix)
{
    return path.size() >= prefix.size() && std::equal(prefix.cbegin(), prefix.cend(), path.cbegin());
}

QByteArray encodedName(const QString &name)
{
    const auto bytes = cp932::encode(name);
    if (!bytes)
        throw RegistryError("The name \"" + name.toStdString() + "\" has no code page 932 form.");
    return *bytes;
}

bool isHexDigits(const QByteArray &s)
{
    return !s.isEmpty()
        && std::all_of(s.cbegin(), s.cend(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A line that starts an entry of its own can never be the rest of a broken
// hex list, whatever the line before it ends with.
bool startsEntry(char first)
{
    return first == '[' || first == '"' || first == '@' || first == ';';
}

// The path of a "[...]" line, or nothing when the line is not one.
std::optional<QByteArray> keyHeader(const QByteArray &line)
{
    qsizetype end = 1;
    while (end < line.size() && !(charLength(line, end) == 1 && line[end] == ']'))
        end += charLength(line, end);
    const QByteArray rawPath = line.mid(1, end - 1);
    // "[-...]" asks an import to delete the key; this file never does.
    if (end != line.size() - 1 || rawPath.isEmpty() || rawPath.startsWith('-'))
        return std::nullopt;
    return rawPath;
}

// Hex bytes as regedit writes them: "hex:61,62" or "hex(2):61,00" after the
// continuation lines have been joined.
bool takeHexBytes(const QByteArray &list, QByteArray &out)
{
    const QByteArray trimmed = list.trimmed();
    if (trimmed.isEmpty())
        return true;
    for (const QByteArray &item : trimmed.split(',')) {
        const QByteArray digits = item.trimmed();
        if (digits.size() > 2 || !isHexDigits(digits))
            return false;
        out += static_cast<char>(digits.toUInt(nullptr, 16));
    }
    return true;
}

// Signed 32-bit decimal: an optional minus and digits, nothing else. Leading
// zeros are still plain decimal; a plus sign is a character the program never
// writes and is refused with spaces and separators.
bool toInt32(const QByteArray &text, std::int32_t &value)
{
    qsizetype i = 0;
    const bool negative = text.startsWith('-');
    if (negative)
        ++i;
    if (i == text.size())
        return false;
    const std::int64_t limit = negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit)
            return false;
    }
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// Windows' code page 932 gives the single bytes 0x80, 0xA0 and 0xFD-0xFF
// characters of their own, so a name holding them comes back from its UTF-16
// export as those characters. 0 for any other character.
char windowsSingleByte(char16_t c)
{
    switch (c) {
    case 0x0080:
        return '\x80';
    case 0xF8F0:
        return '\xA0';
    case 0xF8F1:
        return '\xFD';
    case 0xF8F2:
        return '\xFE';
    case 0xF8F3:
        return '\xFF';
    default:
        return 0;
    }
}

// Characters with no code page 932 form become "?", as the registry's
// 8-bit calls give them.
QByteArray toCp932(const QString &text)
{
    if (const auto bytes = cp932::encode(text))
        return *bytes;
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const auto bytes = cp932::encode(text.mid(i, n));
        if (bytes)
            out += *bytes;
        else if (const char single = windowsSingleByte(text[i].unicode()); n == 1 && single != 0)
            out += single;
        else
            out += '?';
        i += n;
    }
    return out;
}

// Where the data of a value line begins, just after its "=", or -1.
qsizetype dataStart(const QString &line)
{
    qsizetype pos = 0;
    if (line.startsWith(QLatin1Char('@'))) {
        pos = 1;
    } else if (line.startsWith(QLatin1Char('"'))) {
        for (pos = 1; pos < line.size() && line[pos] != QLatin1Char('"'); ++pos) {
            if (line[pos] == QLatin1Char('\\'))
                ++pos;
        }
        if (pos >= line.size())
            return -1;
        ++pos;
    } else {
        return -1;
    }
    while (pos < line.size() && line[pos].isSpace())
        ++pos;
    return pos < line.size() && line[pos] == QLatin1Char('=') ? pos + 1 : -1;
}

// regedit's own export, UTF-16 with a byte-order mark, as a REGEDIT4 file:
// names and strings become code page 932, and the string types kept in hex
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ), UTF-16 there too, become their
// code page 932 bytes. Other data is bytes either way and stays as it is.
QByteArray fromUnicodeExport(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf16LE);
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = QString(decoder(QByteArrayView(bytes).sliced(2))).split(lineEnd);
    QByteArray out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].endsWith(QLatin1Char('\r')))
            lines[i].chop(1);
        const QString line = lines[i].trimmed();
        if (i == 0 && line == QLatin1String(kUnicodeHeader)) {
            out += QByteArray(kHeader) + kLineEnd;
            continue;
        }
        const qsizetype at = dataStart(line);
        QString data = at < 0 ? QString() : line.mid(at).trimmed();
        const QString type = data.left(7).toLower();
        if (type == QLatin1String("hex(1):") || type == QLatin1String("hex(2):") || type == QLatin1String("hex(7):")) {
            qsizetype last = i;
            while (data.endsWith(QLatin1Char('\\')) && last + 1 < lines.size()) {
                const QString next = lines[last + 1].trimmed();
                if (!next.isEmpty() && next[0].unicode() < 0x80 && startsEntry(char(next[0].unicode())))
                    break;
                ++last;
                data.chop(1);
                data += next;
            }
            QByteArray utf16;
            if (!data.endsWith(QLatin1Char('\\')) && takeHexBytes(data.mid(7).toLatin1(), utf16)
                && utf16.size() % 2 == 0) {
                const QString text = QStringDecoder(QStringDecoder::Utf16LE)(utf16);
                out += hexEntry(toCp932(line.left(at)) + type.toLatin1(), toCp932(text)) + kLineEnd;
                i = last;
                continue;
            }
        }
        out += toCp932(lines[i]) + kLineEnd;
    }
    return out;
}

QString errorText(int reason)
{
    return QString::fromLocal8Bit(std::strerror(reason));
}

bool sameFile(const struct stat &st, quint64 device, quint64 inode)
{
    return quint64(st.st_dev) == device && quint64(st.st_ino) == inode;
}

// The file a path names once its links are followed, whether it exists or
// not: a store kept as a link elsewhere is written where the link points.
QByteArray linkTarget(const QByteArray &path)
{
    QByteArray current = path;
    for (int hops = 0; hops < 40; ++hops) {
        QByteArray buffer(4096, Qt::Uninitialized);
        const ssize_t n = readlink(current.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0 || n >= buffer.size())
            return current;
        QByteArray next = buffer.left(n);
        if (!next.startsWith('/'))
            next = current.left(current.lastIndexOf('/') + 1) + next;
        current = next;
    }
    return current;
}

// A suffix of lower-case letters only reads as a word ("backup", "before"):
// a name a player gives a copy of their own, so the saves never use one.
bool isWordSuffix(QByteArrayView suffix)
{
    return std::all_of(suffix.cbegin(), suffix.cend(),
                       [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
}

QByteArray tempName(const QByteArray &name)
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix;
    do {
        suffix.clear();
        for (int i = 0; i < kTempSuffixLength; ++i)
            suffix += kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)];
    } while (isWordSuffix(suffix));
    return name + '.' + suffix;
}

bool isTempNameOf(const QByteArray &candidate, const QByteArray &name)
{
    if (candidate.size() != name.size() + 1 + kTempSuffixLength || !candidate.startsWith(name + '.'))
        return false;
    const QByteArrayView suffix = QByteArrayView(candidate).last(kTempSuffixLength);
    return !isWordSuffix(suffix)
        && std::all_of(suffix.cbegin(), suffix.cend(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool olderThan(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

struct Written {
    enum Kind { Done, Changed, Failed } kind = Done;
    QString error;
};

Written failed(int reason)
{
    return {Written::Failed, errorText(reason)};
}

// Writes bytes as the new content of the file at path (links followed) and
// renames it into place, unless the file there is no longer the one read
// (readExists, device, inode) or stillOurs() says the lock was lost. The old
// file stays whole whatever goes wrong; the new one is in place only once it
// is on the disk, and the folder is synced after the rename.
Written replaceFile(const QByteArray &path, const QByteArray &bytes, bool readExists, quint64 device,
                    quint64 inode, const std::function<bool()> &stillOurs)
{
    const QByteArray target = linkTarget(path);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? target.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const QByteArray name = target.mid(slash + 1);
    const int dir = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return failed(errno);
    const auto closeDir = qScopeGuard([dir] { close(dir); });

    struct stat old {};
    const bool hadFile = fstatat(dir, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (hadFile && !S_ISREG(old.st_mode))
        return {Written::Failed, QStringLiteral("It is not a regular file.")};

    // Unnamed until it is whole and on the disk, so that a kill while
    // writing leaves nothing behind.
    QByteArray named;
    int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        if (tries > 0 && errno != EEXIST)
            break;
        named = tempName(name);
        fd = openat(dir, named.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0)
        return failed(errno);
    bool placed = false;
    const auto cleanUp = qScopeGuard([&] {
        close(fd);
        if (!named.isEmpty() && !placed)
            unlinkat(dir, named.constData(), 0);
    });

    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(n < 0 ? errno : ENOSPC);
        done += n;
    }
    // A store made private stays private; a new one takes the umask.
    if (hadFile && fchmod(fd, old.st_mode & 07777) != 0)
        return failed(errno);
    // A file whose data never reached the disk must not take the old one's
    // place: after a power cut it would be empty or cut.
    if (fdatasync(fd) != 0)
        return failed(errno);

    const auto isRead = [&](const struct stat &st) { return readExists && sameFile(st, device, inode); };
    struct stat now {};
    const bool exists = fstatat(dir, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!stillOurs() || exists != readExists || (exists && !isRead(now)))
        return {Written::Changed, {}};

    if (named.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        for (int tries = 0; tries < 100; ++tries) {
            named = tempName(name);
            if (linkat(AT_FDCWD, self.constData(), dir, named.constData(), AT_SYMLINK_FOLLOW) == 0
                || linkat(fd, "", dir, named.constData(), AT_EMPTY_PATH) == 0)
                break;
            const int reason = errno;
            named.clear();
            if (reason != EEXIST)
                return failed(reason);
        }
        if (named.isEmpty())
            return failed(EEXIST);
    }

    // The new file gone from its name before the rename: a copy that took
    // the lock over found it beside the store as a save cut short, and took
    // it in with a save of its own, so what it holds is in the store. Only
    // the store gone is a change to start again from.
    const auto takenAway = [&]() -> Written {
        struct stat mine {};
        if (fstatat(dir, named.constData(), &mine, AT_SYMLINK_NOFOLLOW) == 0)
            return {Written::Changed, {}};
        placed = true;
        return {};
    };
    if (readExists) {
        // Exchanged rather than renamed over: what comes out is checked to be
        // the file read, so that not even a copy stopped just here can put
        // back what it read over another copy's save.
        if (renameat2(dir, named.constData(), dir, name.constData(), RENAME_EXCHANGE) == 0) {
            placed = true;
            struct stat displaced {};
            if (fstatat(dir, named.constData(), &displaced, AT_SYMLINK_NOFOLLOW) == 0 && !isRead(displaced)) {
                if (renameat2(dir, named.constData(), dir, name.constData(), RENAME_EXCHANGE) == 0) {
                    unlinkat(dir, named.constData(), 0);
                    return {Written::Changed, {}};
                }
                // It cannot be put back: left beside the store, the next
                // save takes its games in.
                fsync(dir);
                return {};
            }
            unlinkat(dir, named.constData(), 0);
        } else if (errno == ENOENT) {
            return takenAway();
        } else if (errno != EINVAL && errno != ENOSYS) {
            return failed(errno);
        }
    } else if (renameat2(dir, named.constData(), dir, name.constData(), RENAME_NOREPLACE) == 0) {
        placed = true;
    } else if (errno == EEXIST) {
        return {Written::Changed, {}};
    } else if (errno == ENOENT) {
        return takenAway();
    } else if (errno != EINVAL && errno != ENOSYS) {
        return failed(errno);
    }
    // A file system that knows neither way: a plain rename, checked above.
    if (!placed) {
        if (renameat(dir, named.constData(), dir, name.constData()) != 0)
            return errno == ENOENT ? takenAway() : failed(errno);
        placed = true;
    }
    // The rename itself reaches the disk only with its folder. The new file
    // is in place either way, so a failure here is no failed save: saving
    // again would put this run's games in twice.
    fsync(dir);
    return {};
}

// Makes a new file that no one else can see into until it is whole, with the
// given permissions. Returns why it failed, or nothing; EEXIST when the name
// is taken.
std::optional<int> writeNewFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int reason = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(name.constData());
            return reason;
        }
        done += n;
    }
    if (fsync(fd) != 0 || fchmod(fd, mode) != 0) {
        const int reason = errno;
        close(fd);
        unlink(name.constData());
        return reason;
    }
    close(fd);
    return std::nullopt;
}

QByteArray accountHome()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? size : 16384, Qt::Uninitialized);
    passwd entry {};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found || !found->pw_dir)
        return QByteArray();
    return QByteArray(found->pw_dir);
}

} // namespace

RegIniFile::RegIniFile(const QString &baseKey, std::chrono::milliseconds lockWait, WaitNote whileWaiting)
    : m_path(storePath())
    , m_base(QStringList{QLatin1String(kRoot)} + baseKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
    , m_lockWait(lockWait)
    , m_whileWaiting(std::move(whileWaiting))
    , m_lock(m_path + QLatin1String(".lock"))
{
    if (m_path.isEmpty())
        throw RegistryError("There is no home folder to keep the settings in.");
    lock();
}

RegIniFile::RegIniFile(const QStringList &base, const QByteArray &bytes)
    : m_base(base)
    , m_lock(QString())
    , m_closed(true)
{
    parse(bytes);
}

RegIniFile::~RegIniFile() = default;

QString RegIniFile::storePath()
{
    const QByteArray xdgConfigHome = qgetenv("XDG_CONFIG_HOME");
    const QByteArray home = qgetenv("HOME");
    const bool needAccount = !xdgConfigHome.startsWith('/') && !home.startsWith('/');
    const QString folder = configHome(xdgConfigHome, home, needAccount ? accountHome() : QByteArray());
    return folder.isEmpty() ? QString() : folder + QLatin1String("/Ravenmoor/registry.reg");
}

QString RegIniFile::configHome(const QByteArray &xdgConfigHome, const QByteArray &home, const QByteArray &accountHome)
{
    if (xdgConfigHome.startsWith('/'))
        return QDir::cleanPath(QFile::decodeName(xdgConfigHome));
    const QByteArray &folder = home.startsWith('/') ? home : accountHome;
    if (!folder.startsWith('/'))
        return QString();
    // cleanPath keeps a home of "/" from giving "//.config".
    return QDir::cleanPath(QFile::decodeName(folder) + QLatin1String("/.config"));
}

void RegIniFile::lock()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const std::string shown = QDir::toNativeSeparators(m_path).toStdString();
    // Unavailable means the folder takes no new files: the store can still
    // be read, no other copy can write it either, and a save reports the
    // folder when it fails.
    switch (m_lock.lock(m_lockWait, m_whileWaiting)) {
    case StoreLock::Result::Busy:
        throw RegistryError("The settings file \"" + shown + "\" is in use by another copy of the game.");
    case StoreLock::Result::Refused:
        throw RegistryError("The settings file \"" + shown + "\" cannot be locked: \"" + shown
                            + ".lock\" is not a file of the game's own. Remove it when no copy of the game runs.");
    case StoreLock::Result::Locked:
    case StoreLock::Result::Unavailable:
        break;
    }
    m_keys.clear();
    m_keyIndex.clear();
    m_trailer.clear();
    m_original.clear();
    m_leftovers.clear();
    m_leftoverPaths.clear();
    m_removeLeftovers = false;
    m_read = {};
    m_existed = m_damaged = m_changed = false;
    try {
        load();
    } catch (...) {
        m_lock.unlock();
        throw;
    }
    m_working = true;
}

void RegIniFile::load()
{
    const std::string shown = QDir::toNativeSeparators(m_path).toStdString();
    // Not blocking: a pipe at the store's name must not hang the game.
    const int fd = open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        throw RegistryError("Cannot read the settings file \"" + shown + "\": " + std::strerror(errno));
    m_existed = fd >= 0;
    if (m_existed) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw RegistryError("Cannot read the settings file \"" + shown + "\": it is not a regular file.");
        }
        m_read = {true, quint64(st.st_dev), quint64(st.st_ino)};
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw RegistryError("Cannot read the settings file \"" + shown + "\": " + file.errorString().toStdString());
        }
        m_original = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw RegistryError("Cannot read the settings file \"" + shown + "\": " + file.errorString().toStdString());
        if (m_original.startsWith("\xFF\xFE")) {
            // Read in full, but kept as it came as well: the file written
            // back is REGEDIT4 and cannot hold all that UTF-16 can.
            m_damaged = true;
            parse(fromUnicodeExport(m_original));
        } else {
            parse(m_original);
        }
    }
    ensureKey(m_base);
    findLeftovers(QFile::decodeName(linkTarget(QFile::encodeName(m_path))));
}

void RegIniFile::findLeftovers(const QString &target)
{
    // Only files made before the lock was taken: nothing of a save running
    // now. A copy that lost its lock and is still on its way finds its file
    // gone and saves again.
    timespec lockedAt {};
    clock_gettime(CLOCK_REALTIME, &lockedAt);
    const QFileInfo info(target);
    const QByteArray name = QFile::encodeName(info.fileName());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    // A save cut off before its rename left the store as it was, so what it
    // left is never older than the store. A file older than the store is a
    // copy someone keeps (a save since has replaced the store) and stays.
    struct stat storeStat {};
    const bool haveStore = ::stat(QFile::encodeName(target).constData(), &storeStat) == 0;
    DIR *dir = opendir(folder.constData());
    if (!dir)
        return;
    const auto closeDir = qScopeGuard([dir] { closedir(dir); });
    while (const dirent *entry = readdir(dir)) {
        const QByteArray candidate(entry->d_name);
        if (!isTempNameOf(candidate, name))
            continue;
        const int fd = openat(dirfd(dir), candidate.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        QFile file;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()
            || st.st_ctim.tv_sec > lockedAt.tv_sec || (haveStore && olderThan(st.st_ctim, storeStat.st_mtim))
            || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            continue;
        }
        const QByteArray bytes = file.readAll();
        // Only what reads as a whole store of this program's; anything else
        // is no save of ours and stays.
        auto leftover = std::unique_ptr<RegIniFile>(new RegIniFile(m_base, bytes));
        if (leftover->m_damaged || !leftover->findKey(foldedPath(m_base)))
            continue;
        m_leftovers.push_back(std::move(leftover));
        m_leftoverPaths.append(QFile::decodeName(folder + '/' + candidate));
    }
}

void RegIniFile::leftoversMerged()
{
    m_removeLeftovers = !m_leftoverPaths.isEmpty();
}

void RegIniFile::removeLeftovers()
{
    if (!m_removeLeftovers)
        return;
    for (const QString &path : std::as_const(m_leftoverPaths))
        QFile::remove(path);
    m_leftovers.clear();
    m_leftoverPaths.clear();
    m_removeLeftovers = false;
}

void RegIniFile::parse(const QByteArray &bytes)
{
    const QList<QByteArray> lines = splitLines(bytes);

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
        if (!takeValue(lines, i, value) || !current) {
            m_damaged = true;
            continue;
        }
        for (QByteArray &comment : comments)
            current->values.push_back(Value{{}, {}, Kind::Comment, {}, std::move(comment), false});
        comments.clear();
        putValue(*current, std::move(value));
    }
    m_trailer = comments;
}

void RegIniFile::putValue(Key &key, Value &&value)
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

bool RegIniFile::takeValue(const QList<QByteArray> &lines, qsizetype &i, Value &value)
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
        if (!takeQuoted(data, at, value.text) || !data.mid(at).trimmed().isEmpty())
            return false;
        // An escaped NUL ends the string, as it ends it in the registry.
        if (const qsizetype nul = value.text.indexOf('\0'); nul >= 0)
            value.text.truncate(nul);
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
    const qsizetype nul = bytes.indexOf('\0');
    value.text = nul >= 0 ? bytes.left(nul) : bytes;
    return true;
}

QByteArray RegIniFile::serialize() const
{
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
            if (quotable(value.text))
                out += name + "=\"" + escaped(value.text) + '"' + kLineEnd;
            else
                out += hexEntry(name + "=hex(1):", value.text + '\0') + kLineEnd;
        }
        out += kLineEnd;
    }
    for (const QByteArray &comment : m_trailer)
        out += comment + kLineEnd;
    return out;
}

QStringList RegIniFile::fullPath(const QString &section) const
{
    return m_base + section.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

RegIniFile::Key *RegIniFile::findKey(const QList<QByteArray> &fold) const
{
    return m_keyIndex.value(pathKey(fold), nullptr);
}

const RegIniFile::Value *RegIniFile::findValue(const QString &section, const QString &name) const
{
    const Key *key = findKey(foldedPath(fullPath(section)));
    if (!key)
        return nullptr;
    const auto found = key->index.constFind(foldText(name));
    return found == key->index.cend() ? nullptr : &key->values[*found];
}

RegIniFile::Key &RegIniFile::ensureKey(const QStringList &path)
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

void RegIniFile::reindexKeys()
{
    m_keyIndex.clear();
    for (const auto &key : m_keys)
        m_keyIndex.insert(pathKey(key->fold), key.get());
}

bool RegIniFile::ReadBool(const QString &section, const QString &name, bool def) const
{
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

std::int32_t RegIniFile::ReadInteger(const QString &section, const QString &name, std::int32_t def) const
{
    const Value *value = findValue(section, name);
    std::int32_t result = def;
    if (value && value->kind != Kind::Other && toInt32(value->text, result))
        return result;
    return def;
}

QByteArray RegIniFile::ReadString(const QString &section, const QString &name, const QByteArray &def) const
{
    const Value *value = findValue(section, name);
    return value && value->kind != Kind::Other ? value->text : def;
}

void RegIniFile::WriteBool(const QString &section, const QString &name, bool value)
{
    writeText(section, name, value ? "1" : "0");
}

void RegIniFile::WriteInteger(const QString &section, const QString &name, std::int32_t value)
{
    writeText(section, name, QByteArray::number(value));
}

void RegIniFile::WriteString(const QString &section, const QString &name, const QByteArray &value)
{
    writeText(section, name, value);
}

void RegIniFile::writeText(const QString &section, const QString &name, const QByteArray &text)
{
    if (!m_working && !m_closed)
        lock();

    // The registry keeps a string up to its NUL.
    const qsizetype nul = text.indexOf('\0');
    const QByteArray kept = nul >= 0 ? text.left(nul) : text;

    Key &key = ensureKey(fullPath(section));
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

void RegIniFile::EraseSection(const QString &section)
{
    for (int attempt = 0;; ++attempt) {
        if (!m_working && !m_closed)
            lock();

        const QList<QByteArray> prefix = foldedPath(fullPath(section));
        const auto removed = std::remove_if(m_keys.begin(), m_keys.end(),
                                            [&](const auto &key) { return isUnder(key->fold, prefix); });
        if (removed != m_keys.end()) {
            m_changed = true;
            m_keys.erase(removed, m_keys.end());
            reindexKeys();
        }
        ensureKey(m_base);

        if (!m_working)
            return;
        try {
            commit();
        } catch (const StoreChanged &) {
            // Erased again from what the other copy wrote.
            if (attempt < kMaxRetries)
                continue;
            throw;
        } catch (...) {
            letGo();
            throw;
        }
        m_lock.unlock();
        m_working = false;
        return;
    }
}

void RegIniFile::commit()
{
    if (!m_changed && m_existed) {
        removeLeftovers();
        return;
    }
    const std::string shown = QDir::toNativeSeparators(m_path).toStdString();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // What could not be read must not vanish with the rewrite.
    if (m_damaged && !m_original.isEmpty())
        keepDamagedCopy();
    const bool locked = m_lock.isLocked();
    const Written written = replaceFile(QFile::encodeName(m_path), serialize(), m_read.exists, m_read.device,
                                        m_read.inode, [&] { return !locked || m_lock.stillHeld(); });
    switch (written.kind) {
    case Written::Done:
        break;
    case Written::Changed:
        m_lock.unlock();
        m_working = false;
        throw StoreChanged("The settings file \"" + shown + "\" was written by another copy of the game meanwhile.");
    case Written::Failed:
        throw RegistryError("Cannot write the settings file \"" + shown + "\": " + written.error.toStdString());
    }
    removeLeftovers();
    m_damaged = false;
    m_original.clear();
    m_existed = true;
    m_changed = false;
    struct stat st {};
    if (stat(QFile::encodeName(m_path).constData(), &st) == 0)
        m_read = {true, quint64(st.st_dev), quint64(st.st_ino)};
}

void RegIniFile::keepDamagedCopy() const
{
    // With the store's own permissions: a private store stays private.
    struct stat st {};
    const mode_t mode = stat(QFile::encodeName(m_path).constData(), &st) == 0 ? st.st_mode & 07777 : 0600;
    const QString first = m_path + QLatin1String(".bad");
    QString name = first;
    int reason = 0;
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        QFile earlier(name);
        if (earlier.exists()) {
            // The same damage seen again, by a later load of the same file,
            // is kept already.
            if (earlier.size() == m_original.size() && earlier.open(QIODevice::ReadOnly)
                && earlier.readAll() == m_original) {
                return;
            }
        } else {
            const auto error = writeNewFile(name, m_original, mode);
            if (!error)
                return;
            reason = *error;
            if (reason != EEXIST)
                break;
        }
        name = first + QLatin1Char('.') + QString::number(n);
    }
    throw RegistryError("Cannot keep the unreadable settings file \"" + QDir::toNativeSeparators(m_path).toStdString()
                        + "\" aside as \"" + QDir::toNativeSeparators(name).toStdString()
                        + "\": " + (reason != 0 ? std::strerror(reason) : "too many copies kept already"));
}

void RegIniFile::close()
{
    if (m_closed)
        return;
    if (m_working) {
        try {
            commit();
        } catch (...) {
            letGo();
            throw;
        }
    }
    letGo();
}

void RegIniFile::letGo()
{
    m_lock.unlock();
    m_working = false;
    m_closed = true;
}
