// How long the store takes to read and write large files: many keys, many
// values in one key, keys with Japanese names, and a crafted file of marks,
// each near the largest file the store reads (RegIniFile::kSizeLimit). A
// copy holds the lock for all of this, so it is time another copy may wait.
#include "regstore.h"

#include "cp932.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QString kBase = QStringLiteral("Software\\Ravenmoor");
constexpr int kRuns = 5;

// Keys below the base key, the last with one value.
QByteArray manyKeys(int count, const QByteArray &stem)
{
    QByteArray out = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n\r\n";
    for (int i = 0; i < count; ++i)
        out += "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\" + stem + QByteArray::number(i) + "]\r\n\r\n";
    return out.chopped(2) + "\"Time1\"=\"1\"\r\n\r\n";
}

QByteArray manyValues(int count)
{
    QByteArray out = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n\r\n"
                     "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n";
    for (int i = 0; i < count; ++i)
        out += "\"Value" + QByteArray::number(i) + "\"=\"" + QByteArray::number(i) + "\"\r\n";
    return out + "\r\n";
}

// A crafted file: the rest of the megabyte one end line of an earlier
// version's marks after another, each with a checksum to compare.
QByteArray manyEndLines()
{
    QByteArray out = manyValues(1);
    while (out.size() < 1000 * 1000)
        out += ";moxabell end 0123456789abcdef\r\n";
    return out;
}

double medianMs(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void measure(const char *what, const QString &path, const QByteArray &bytes, const QString &section,
             const QString &name)
{
    std::vector<double> reads;
    std::vector<double> saves;
    for (int run = 0; run < kRuns; ++run) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return;
        }
        file.close();

        QElapsedTimer clock;
        clock.start();
        RegIniFile store(kBase);
        const int read = store.ReadInteger(section, name, -1);
        reads.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (read < 0)
            std::fprintf(stderr, "%s: %s not found\n", what, qPrintable(name));

        clock.restart();
        store.WriteInteger(section, name, read + 1);
        store.close();
        saves.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("%-34s %8.2f MB  open and read %8.1f ms  write one value and save %8.1f ms\n", what,
                double(bytes.size()) / 1e6, medianMs(reads), medianMs(saves));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    const QString path = RegIniFile::storePath();
    QDir().mkpath(QFileInfo(path).absolutePath());

    std::printf("median of %d runs\n", kRuns);
    measure("16384 keys", path, manyKeys(16384, "K"), QStringLiteral("K16383"),
            QStringLiteral("Time1"));
    measure("32768 values in one key", path, manyValues(32768), QStringLiteral("Moxagame"),
            QStringLiteral("Value32767"));
    const QString japanese = QStringLiteral("記録");
    measure("12288 keys with Japanese names", path, manyKeys(12288, cp932::encode(japanese).value()),
            japanese + QStringLiteral("12287"), QStringLiteral("Time1"));
    measure("an earlier version's end lines", path, manyEndLines(), QStringLiteral("Moxagame"),
            QStringLiteral("Value0"));
    return 0;
}
