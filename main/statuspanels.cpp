/*
 * Builds the status bar's row of sunken labels once, in m_panels order with index 0 leftmost;
 * setText and panel reach them by that index.
 */
#include "statuspanels.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

// What a screen reader calls each panel.
constexpr std::array<const char *, StatusPanels::kPanelCount> kPanelNames{"Challenge", "Last", "Total"};

} // namespace

StatusPanels::StatusPanels(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < m_panels.size(); ++i) {
        auto *panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setAccessibleName(QLatin1String(kPanelNames[i]));
        // Only the last panel gets stretch 1 and no fixed width: with three panels, 0 and 1 stay
        // 120 px wide and 2 takes the rest.
        const bool last = i + 1 == m_panels.size();
        if (!last)
            panel->setFixedWidth(kPanelWidth);
        layout->addWidget(panel, last ? 1 : 0);
        m_panels[i] = panel;
    }
}

void StatusPanels::setText(int index, const QString &text)
{
    // at() throws std::out_of_range for an index outside 0 to 2.
    m_panels.at(index)->setText(text);
}
