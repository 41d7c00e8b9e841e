#include "confighome.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace {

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

namespace store {

QString configHome(const QByteArray &xdgConfigHome, const QByteArray &home, const QByteArray &accountHome)
{
    if (xdgConfigHome.startsWith('/'))
        return QDir::cleanPath(QFile::decodeName(xdgConfigHome));
    const QByteArray &folder = home.startsWith('/') ? home : accountHome;
    if (!folder.startsWith('/'))
        return QString();
    // cleanPath keeps a home of "/" from giving "//.config".
    return QDir::cleanPath(QFile::decodeName(folder) + QLatin1String("/.config"));
}

QString configHome()
{
    const QByteArray xdgConfigHome = qgetenv("XDG_CONFIG_HOME");
    const QByteArray home = qgetenv("HOME");
    // The account is looked up only when the environment names no folder.
    const bool named = xdgConfigHome.startsWith('/') || home.startsWith('/');
    return configHome(xdgConfigHome, home, named ? QByteArray() : accountHome());
}

} // namespace store
