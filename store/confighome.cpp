#include "confighome.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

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
    if (xdgConfigHome.startsWith('/') || home.startsWith('/'))
        return configHome(xdgConfigHome, home, QByteArray());
    // The account is looked up only when the environment names no folder.
    const passwd *account = getpwuid(getuid());
    return configHome(xdgConfigHome, home, account ? QByteArray(account->pw_dir) : QByteArray());
}

} // namespace store
