#pragma once

#include <QHash>
#include <QString>

class QWidget;

namespace platform {

// The windows name Windows faces. Where the system lacks one, an installed
// face stands in for it: under its own name for every text (a substitution),
// and set by name on a window that names the missing face, which spares the
// font matching a search for a face that is not there.
class StandInFaces
{
public:
    // Registers the substitutions for the faces the system lacks.
    StandInFaces();

    // The installed face that stands in for a face the windows name but the
    // system lacks; empty for a face that is there or has no stand-in.
    QString faceFor(const QString &face) const;

    // Gives a widget whose own font names a missing face its stand-in.
    void apply(QWidget *widget) const;

private:
    QHash<QString, QString> m_installed; // missing face, folded to lower case -> stand-in
};

} // namespace platform
