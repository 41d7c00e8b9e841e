#pragma once

#include <QWidget>

#include <array>

class QLabel;

// The status bar's three panels: the challenge, the last reaction time and
// the game's total. Two are of fixed width; the third reaches to the bar's
// right end.
class StatusPanels : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPanelCount = 3;

    explicit StatusPanels(QWidget *parent = nullptr);

    void setText(int index, const QString &text);
    QLabel *panel(int index) const { return m_panels.at(index); }

private:
    static constexpr int kPanelWidth = 120;

    std::array<QLabel *, kPanelCount> m_panels{};
};
