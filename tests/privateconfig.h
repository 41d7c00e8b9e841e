#pragma once

// A configuration folder of the test's own, so that the store starts as the
// test wants it and a player's own records are never touched: for the
// programs a test starts (ConfigHome), or for the test's own process while it
// lasts (ScopedConfigHome). Qt Core only, so the store's tests use it too.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Where the program keeps its store under a configuration folder.
inline QString storeFileIn(const QString &configHome)
{
    return QDir(configHome).filePath(QStringLiteral("Ravenmoor/registry.reg"));
}

class ConfigHome
{
public:
    ConfigHome() = default;
    // Made under parent instead of the system's temporary folder, for a test
    // that needs the disk's file system (a tmpfs has no immutable files).
    explicit ConfigHome(const QString &parent)
        : m_dir(QDir(parent).filePath(QStringLiteral("config-XXXXXX")))
    {
    }

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString storeFile() const { return storeFileIn(path()); }

    // For a program the test starts.
    void applyTo(QProcessEnvironment &environment) const
    {
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path());
    }

    // A store written as the program writes it: the base key, then
    // `sections` (keys with their values, each line ending CRLF, a blank line
    // after each key). What a section leaves out takes its default.
    bool seedStore(const QByteArray &sections) const
    {
        if (!QDir().mkpath(QFileInfo(storeFile()).absolutePath()))
            return false;
        QFile file(storeFile());
        const QByteArray text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n\r\n" + sections;
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    }

private:
    QTemporaryDir m_dir;
};

// This process's configuration folder is `folder` until this goes; then it is
// what it was before, unless another setting has taken over meanwhile.
class ConfigHomeSetting
{
public:
    explicit ConfigHomeSetting(const QString &folder)
        : m_folder(QFile::encodeName(folder))
        , m_previous(qgetenv("XDG_CONFIG_HOME"))
        , m_wasSet(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", m_folder);
    }
    ~ConfigHomeSetting()
    {
        if (qgetenv("XDG_CONFIG_HOME") != m_folder)
            return;
        if (m_wasSet)
            qputenv("XDG_CONFIG_HOME", m_previous);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    ConfigHomeSetting(const ConfigHomeSetting &) = delete;
    ConfigHomeSetting &operator=(const ConfigHomeSetting &) = delete;

private:
    QByteArray m_folder;
    QByteArray m_previous;
    bool m_wasSet;
};

// A configuration folder of the test's own for the test's own process. One
// that takes another's place is made once that one has gone, so that each
// puts back what the test had before it.
class ScopedConfigHome : public ConfigHome
{
public:
    using ConfigHome::ConfigHome;

private:
    ConfigHomeSetting m_setting{path()};
};

// A configuration folder of the test's own, or, with fuse, the same behind
// bindfs: a FUSE file system, as a home in a sandbox or on a network may
// be, which forwards no locks (the kernel keeps them on the mount) and
// makes no unnamed files.
class MountableHome
{
public:
    explicit MountableHome(bool fuse)
    {
        m_path = m_dir.path();
        if (!fuse)
            return;
        const QString real = m_dir.filePath(QStringLiteral("real"));
        const QString mount = m_dir.filePath(QStringLiteral("mount"));
        QDir().mkpath(real);
        QDir().mkpath(mount);
        QProcess bindfs;
        bindfs.start(QStringLiteral("bindfs"), {real, mount});
        if (!bindfs.waitForFinished(20000) || bindfs.exitStatus() != QProcess::NormalExit || bindfs.exitCode() != 0) {
            m_error = "bindfs (Debian package bindfs) could not mount a folder: " + bindfs.readAllStandardError();
            return;
        }
        m_mount = mount;
        m_path = mount;
    }
    ~MountableHome()
    {
        if (m_mount.isEmpty())
            return;
        // bindfs comes with FUSE 2 or 3, whichever is installed.
        QString fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount"));
        if (fusermount.isEmpty())
            fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount3"));
        QProcess unmount;
        unmount.start(fusermount, {QStringLiteral("-u"), m_mount});
        unmount.waitForFinished(20000);
    }
    MountableHome(const MountableHome &) = delete;
    MountableHome &operator=(const MountableHome &) = delete;

    // Why it could not be mounted; empty when all is well.
    const QByteArray &error() const { return m_error; }
    const QString &path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_mount;
    QByteArray m_error;
};

// Holds the store's lock as a live copy of the game would, from this process.
class HeldLock
{
public:
    explicit HeldLock(const QString &store)
    {
        QDir().mkpath(QFileInfo(store).absolutePath());
        fd = ::open(QFile::encodeName(store + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        held = false;
    }

    bool held = false;

private:
    int fd = -1;
};
