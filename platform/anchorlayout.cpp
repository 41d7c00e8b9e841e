/*
 * Records once, at construction, each direct child that carries an "Anchors" property, with its
 * design geometry. apply then recomputes every recorded child's rectangle for a new client size
 * through anchoredRect. Children added later are never moved.
 */
#include "anchorlayout.h"

#include "anchors.h"

#include <QVariant>
#include <QWidget>

namespace platform {

AnchorLayout::AnchorLayout(const QWidget &client, QSize designClient)
    : designClient(designClient)
{
    for (QWidget *widget : client.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const QVariant anchors = widget->property("Anchors");
        if (!anchors.isValid())
            continue;
        anchored.push_back({widget, widget->geometry(), parseAnchors(anchors.toString()),
                            widget->property("AutoSize").toBool()});
    }
}

void AnchorLayout::apply(QSize client) const
{
    for (const Anchored &a : anchored)
        a.widget->setGeometry(anchoredRect(a.design, designClient, client, a.anchors, a.fixedSize));
}

} // namespace platform
