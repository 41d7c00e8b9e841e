#pragma once

#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace platform {

// Keeps a client area's components where their anchors say as the area
// changes size. The components carry their anchors as the form gives them
// (an "Anchors" property, and "AutoSize" for a picture sized to its
// contents); each keeps the place it had when the layout was made, for the
// client size the form was laid out at.
class AnchorLayout
{
public:
    AnchorLayout(const QWidget &client, QSize designClient);

    void apply(QSize client) const;

private:
    struct Anchored {
        QWidget *widget;
        QRect design;
        Qt::Edges anchors;
        bool fixedSize;
    };

    QSize designClient;
    std::vector<Anchored> anchored;
};

} // namespace platform
