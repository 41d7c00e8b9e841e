#pragma once

#include "anchorlayout.h"
#include "captions.h"
#include "gamestate.h"
#include "highscoretablefwd.h"
#include "statuspanels.h"
#include "targetpicture.h"

#include <QLabel>
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class JapaneseTexts;
class QAction;
class RecordBook;
class TfrmAbout;
enum class FinalStepReply;
namespace platform {
class ImageBox;
class Timer;
class WindowPlacement;
}
using platform::ImageBox;
namespace Ui {
class TfrmMBMain;
}

// The game's window. Its components come from the form and its data are its
// own: others read them through the accessors, and the tests reach the
// components by their object names. Its handlers carry the names of the
// components and events they answer.
class TfrmMBMain : public QMainWindow
{
    Q_OBJECT
public:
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
    // Puts this run's settings and new games into the store now, or beside
    // it when another copy holds it, so that neither a logout nor a kill
    // loses them; an error is shown and the games are tried again at the
    // next save.
    void keepRecords();
    // A termination signal came: the run is ending with nobody to answer a
    // question. The exit keeps what it cannot write beside the store, and a
    // question on the screen now ends that way.
    void terminationSignalled() { sessionEnding = true; }
    void PlayWave(const QString &name);

    // The client area lies under the menu bar and takes in the status bar.
    int ClientWidth() const;
    int ClientHeight() const;
    void setClientSize(int width, int height);
    // Left, top, width and height with the frame, as far as the desktop tells it.
    QRect outerBounds() const;

    GameState::Snapshot state() const { return game.snapshot(); }
    Language language() const;
    QLabel *statusPanel(int index) const { return statusPanels->panel(index); }

    // The window's data, for the other windows and the tests to read.
    const HighScoreTable &highScoreTable() const;
    std::int32_t currentLevel() const { return level; }
    std::int32_t characterMode() const { return charMode; }
    bool soundEnabled() const { return soundOn; }

signals:
    // The player left with the records of this run unsaved, or with the erase
    // not done, after the store could not be written at exit.
    void storeLeftUnsaved();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    void loadStore();
    // Tells the player what the store set aside.
    void showStoreNotices();
    void saveStore();
    // Runs the save or erase at exit until it works or the player gives up;
    // once the session is ending it is kept beside the store instead.
    void finalStoreStep(const std::function<void()> &step, const QString &choice, bool erasing);
    FinalStepReply askAfterFailure(const QString &error, const QString &choice);
    void connectHandlers();
    void createStatusPanels();
    void applyAnchors();
    void setPanel(int index, const QString &text);
    void setMenusEnabled(bool enabled);
    void placeTarget();
    void setSequencePicture(int challenge);
    void showOnTarget(const ImageBox *character);
    void applyCaptions(QAction *sender, Language language);
    void speakTextsIn(Language language);

    std::unique_ptr<Ui::TfrmMBMain> ui;
    // Behind a pointer so that this header need not know an entry's name type.
    std::unique_ptr<HighScoreTable> highScore;
    std::int32_t level = 0;
    std::int32_t charMode = 0;
    bool soundOn = false;
    std::array<ImageBox *, kCharacterCount> seqImage{};
    std::array<ImageBox *, kCharacterCount> shuffleImage{};
    platform::Timer *tmrMain = nullptr;
    GameState game;
    std::array<QAction *, kLevelCount> levelItems{};
    StatusPanels *statusPanels = nullptr;
    std::unique_ptr<platform::WindowPlacement> placement;
    std::optional<platform::AnchorLayout> anchors;
    std::unique_ptr<RecordBook> records;
    JapaneseTexts *japaneseTexts = nullptr;
    // While a name is typed the table on show holds the new game, unsaved.
    bool namingGame = false;
    bool sessionEnding = false;
};

extern TfrmMBMain *frmMBMain;
extern TfrmAbout *frmAbout;
