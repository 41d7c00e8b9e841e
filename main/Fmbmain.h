#pragma once

#include "captions.h"
#include "gamestate.h"
#include "highscoretable.h"
#include "recordstore.h"
#include "storesnapshot.h"
#include "ui_Fmbmain.h"

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <vector>

class TfrmAbout;
namespace platform {
class Timer;
}

// The game's window. Its components come from the form; its handlers carry
// the names of the components and events they answer.
class TfrmMBMain : public QMainWindow, public Ui::TfrmMBMain
{
    Q_OBJECT
public:
    static constexpr int kTargetSize = 32;

    explicit TfrmMBMain(QWidget *owner = nullptr);
    ~TfrmMBMain() override;

    void mnuExitClick();
    void imgClickableMouseDown(Qt::MouseButton button);
    void mnuStartClick();
    void tmrMainTimer();
    void btnStartClick();
    void FormResize();
    void mnuLevelSelect(QAction *sender);
    void mnuAboutClick();
    void mnuHighScoreClick();
    void mnuOptionSoundClick();
    void mnuReadmeClick();
    void mnuCharClick(QAction *sender);
    void mnuEnglishClick(QAction *sender);
    void mnuJapaneseClick(QAction *sender);
    void mnuTryClick(QAction *sender);
    void imgSyowaColoredClick();
    void imgSyowaClick();
    void imgMoonYellowClick();

    void CheckHighScore(std::int32_t totalTime, std::int32_t score);
    // Puts this run's settings and new games into the store now, so that
    // neither a logout nor a kill loses them; an error is shown and the
    // games are tried again at the next save.
    void keepRecords();
    void PlayWave(const QString &name);

    // The client area lies under the menu bar and takes in the status bar.
    int ClientWidth() const;
    int ClientHeight() const;
    void setClientSize(int width, int height);
    // Left, top, width and height with the frame, as far as the desktop tells it.
    QRect outerBounds() const;

    const GameState &state() const { return game; }
    Language language() const;
    QLabel *statusPanel(int index) const { return statusPanels.at(index); }

    HighScoreTable highScore{};
    std::int32_t level = 0;
    std::int32_t charMode = 0;
    bool soundOn = false;
    std::array<ImageBox *, 5> seqImage{};
    std::array<ImageBox *, 5> shuffleImage{};
    platform::Timer *tmrMain = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    void loadStore();
    void saveStore();
    void connectHandlers();
    void createStatusPanels();
    void rememberAnchors();
    void applyAnchors();
    void setOuterBounds(const QRect &bounds);
    QMargins currentFrame();
    void setPanel(int index, const QString &text);
    void setMenusEnabled(bool enabled);
    void placeTarget();
    void setSequencePicture(int challenge);
    void showOnTarget(const ImageBox *character);
    void applyCaptions(QAction *sender, Language language);

    struct AnchoredWidget {
        QWidget *widget;
        QRect design;
        Qt::Edges anchors;
        bool fixedSize;
    };

    GameState game;
    std::array<QAction *, 5> levelItems{};
    std::array<QLabel *, 3> statusPanels{};
    // The window manager's frame around the window, taken by the level command.
    QMargins frame;
    std::vector<AnchoredWidget> anchored;
    // A store that could not be read is not overwritten with defaults at exit.
    bool storeLoaded = false;
    // What the store held when last read or written, to tell whether the
    // save at exit would change it.
    StoreSnapshot storeSnapshot;
    // Games of this run that the store does not hold yet.
    std::vector<PlacedGame> unsavedGames;
    // While a name is typed the table on show holds the new game, unsaved.
    bool namingGame = false;
};

extern TfrmMBMain *frmMBMain;
extern TfrmAbout *frmAbout;
