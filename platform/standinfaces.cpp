#include "standinfaces.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>
#include <QWidget>

namespace platform {

StandInFaces::StandInFaces()
{
    // Without a stand-in the Japanese captions could fall back to a face
    // that shows them as empty boxes.
    struct Substitute {
        const char *face;
        const char *replacement;
    };
    static constexpr Substitute kSubstitutes[] = {
        {"ＭＳ Ｐゴシック", "IPAPGothic"},
        {"Comic Sans MS", "Comic Neue"},
        {"Arial", "Liberation Sans"},
    };
    const QStringList families = QFontDatabase::families();
    for (const Substitute &s : kSubstitutes) {
        const QString face = QString::fromUtf8(s.face);
        if (families.contains(face, Qt::CaseInsensitive))
            continue;
        const QString replacement = QString::fromUtf8(s.replacement);
        QFont::insertSubstitution(face, replacement);
        if (families.contains(replacement, Qt::CaseInsensitive))
            m_installed.insert(face.toLower(), replacement);
    }
}

QString StandInFaces::faceFor(const QString &face) const
{
    return m_installed.value(face.toLower());
}

// A face the system lacks is looked for first under its own name, and not
// finding it costs a sort of every installed face for each size and script
// before the substitute is tried: a window that names such a face is given
// the stand-in by its own name instead, as soon as the face is set.
void StandInFaces::apply(QWidget *widget) const
{
    if (m_installed.isEmpty() || !widget->testAttribute(Qt::WA_SetFont))
        return;
    QFont font = widget->font();
    if (!(font.resolveMask() & (QFont::FamilyResolved | QFont::FamiliesResolved)))
        return;
    QStringList families = font.families();
    bool replaced = false;
    for (QString &family : families) {
        const QString installed = faceFor(family);
        if (!installed.isEmpty()) {
            family = installed;
            replaced = true;
        }
    }
    if (!replaced)
        return;
    font.setFamilies(families);
    widget->setFont(font); // sends a FontChange of its own, which finds nothing more to replace
}

} // namespace platform
