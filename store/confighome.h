#pragma once

#include <QByteArray>
#include <QString>

namespace store {

// The folder for the user's settings by the XDG rules: a relative or empty
// XDG_CONFIG_HOME counts as unset, and so does a relative or empty HOME, for
// which the account's own home folder is taken. Empty when there is no home
// at all.
QString configHome(const QByteArray &xdgConfigHome, const QByteArray &home, const QByteArray &accountHome);
// The same for this process: its environment and its account.
QString configHome();

} // namespace store
