#pragma once

// What the install and package tests share: running a tool to its end,
// reading a desktop entry as the desktop does, and the files the game
// installs.

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The folders the game installs into, relative to the prefix.
struct InstallFolders {
    QString bin;
    QString program;
    QString doc;
    QString data;
    QString man;
};

inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

inline QString iconPath(const InstallFolders &folders, const QString &appId, int size)
{
    return QString("%1/icons/hicolor/%2x%2/apps/%3.png").arg(folders.data).arg(size).arg(appId);
}

// Every file the game's own install makes (cmake --install); the package
// adds what debhelper makes (the copyright, the changelog).
inline QStringList installedFiles(const InstallFolders &folders, const QString &appId)
{
    QStringList files{folders.program + "/moxabell",
                      folders.program + "/Moxa.txt",
                      folders.doc + "/Moxa.txt",
                      folders.bin + "/moxabell",
                      folders.data + "/applications/" + appId + ".desktop",
                      folders.man + "/man6/moxabell.6.gz",
                      folders.data + "/metainfo/" + appId + ".metainfo.xml"};
    for (const int size : kIconSizes)
        files << iconPath(folders, appId, size);
    return files;
}

struct Run {
    int exitCode = -1;
    QString out;
    QString error;
};

// Runs a program to its end, or gives up after the timeout.
inline Run run(const QString &program, const QStringList &arguments, int timeoutMs = 30000,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted()) {
        result.error = program + " could not start: " + process.errorString();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.error = program + " did not finish";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.error = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The keys of a desktop file's [Desktop Entry] group, as written (its values
// may hold ';', which ini readers take for a comment).
inline QHash<QString, QString> readDesktopEntry(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inEntry = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith('['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.contains('='))
            keys.insert(line.section('=', 0, 0), line.section('=', 1));
    }
    return keys;
}
