#include "Fmbmain.h"

#include "Fabout.h"
#include "Fhighscore.h"
#include "finalstorestep.h"
#include "gametext.h"
#include "highscoretable.h"
#include "japanesetexts.h"
#include "keystate.h"
#include "centring.h"
#include "levels.h"
#include "messagebox.h"
#include "playsound.h"
#include "recordbook.h"
#include "randomsource.h"
#include "readmenotice.h"
#include "score.h"
#include "screen.h"
#include "shell.h"
#include "signals.h"
#include "tickcount.h"
#include "timer.h"
#include "version.h"
#include "windowplacement.h"
#include "ui_Fmbmain.h"

#include <QCoreApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

TfrmMBMain *frmMBMain = nullptr;
TfrmAbout *frmAbout = nullptr;

namespace {

// The size the form was laid out at; anchored components keep their
// distances from the edges of this client area.
constexpr QSize kDesignClient(332, 208);
constexpr char kVersionText[] = MOXA_VERSION_TEXT; // "Moxabell 2025 Ver. 4.01"
// The target's side; it is placed wholly inside the client area, above the
// status bar.
constexpr int kTargetSize = 32;

int tagOf(const QAction *item)
{
    return item->property("Tag").toInt();
}

// A place along a span too small for the target falls back to 0 rather than
// dividing by zero; rand is still drawn, so the sequence stays the same.
int randomOffset(int range)
{
    const int r = platform::rand();
    return range > 0 ? r % range : 0;
}

} // namespace

TfrmMBMain::TfrmMBMain(QWidget *owner)
    : QMainWindow(owner)
    , ui(std::make_unique<Ui::TfrmMBMain>())
    , highScore(std::make_unique<HighScoreTable>())
    , records(std::make_unique<RecordBook>())
{
    frmMBMain = this;
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    tmrMain = new platform::Timer(this);
    tmrMain->setObjectName(QStringLiteral("tmrMain"));
    for (int index = 0; index < kLevelCount; ++index) {
        levelItems[index] = findChild<QAction *>(QLatin1String(kLevels[index].menuItem.target));
        Q_ASSERT(levelItems[index]);
    }
    createStatusPanels();
    anchors.emplace(*ui->client, kDesignClient);
    connectHandlers();
    placement = std::make_unique<platform::WindowPlacement>(
        this, [this](const QSize &client) { setClientSize(client.width(), client.height()); });
    platform::keepOnAScreen(this, [this] { placement->placeAgain(); });
    japaneseTexts = new JapaneseTexts(this);
    speakTextsIn(language());
    try {
        FormCreate();
    } catch (const std::exception &error) {
        platform::ShowException(error);
    }
}

TfrmMBMain::~TfrmMBMain()
{
    try {
        FormDestroy();
    } catch (const std::exception &error) {
        platform::ShowException(error);
    }
    if (frmMBMain == this)
        frmMBMain = nullptr;
}

void TfrmMBMain::connectHandlers()
{
    connect(ui->mnuExit, &QAction::triggered, this, &TfrmMBMain::mnuExitClick);
    connect(ui->imgClickable, &ImageBox::mouseDown, this, &TfrmMBMain::imgClickableMouseDown);
    connect(ui->mnuStart, &QAction::triggered, this, &TfrmMBMain::mnuStartClick);
    connect(tmrMain, &QTimer::timeout, this, &TfrmMBMain::tmrMainTimer);
    connect(ui->btnStart, &QPushButton::clicked, this, &TfrmMBMain::btnStartClick);
    for (QAction *item : levelItems)
        connect(item, &QAction::triggered, this, [this, item] { mnuLevelSelect(item); });
    connect(ui->mnuAbout, &QAction::triggered, this, &TfrmMBMain::mnuAboutClick);
    connect(ui->mnuHighScore, &QAction::triggered, this, &TfrmMBMain::mnuHighScoreClick);
    connect(ui->mnuOptionSound, &QAction::triggered, this, &TfrmMBMain::mnuOptionSoundClick);
    connect(ui->mnuReadme, &QAction::triggered, this, &TfrmMBMain::mnuReadmeClick);
    for (QAction *item : ui->grpChar->actions())
        connect(item, &QAction::triggered, this, [this, item] { mnuCharClick(item); });
    connect(ui->mnuEnglish, &QAction::triggered, this, [this] { mnuEnglishClick(ui->mnuEnglish); });
    connect(ui->mnuJapanese, &QAction::triggered, this, [this] { mnuJapaneseClick(ui->mnuJapanese); });
    for (QAction *item : ui->grpTrynum->actions())
        connect(item, &QAction::triggered, this, [this, item] { mnuTryClick(item); });
    connect(ui->imgSyowaColored, &ImageBox::clicked, this, &TfrmMBMain::imgSyowaColoredClick);
    connect(ui->imgSyowa, &ImageBox::clicked, this, &TfrmMBMain::imgSyowaClick);
    connect(ui->imgMoonYellow, &ImageBox::clicked, this, &TfrmMBMain::imgMoonYellowClick);
}

void TfrmMBMain::createStatusPanels()
{
    statusPanels = new StatusPanels(ui->StatusBar);
    ui->StatusBar->addWidget(statusPanels, 1);
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

void TfrmMBMain::FormCreate()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    game.eraseRegistry = false;
    seqImage = {ui->imgRovuve, ui->imgSyowa, ui->imgSyowaColored, ui->imgMoon, ui->imgMoonYellow};
    shuffleImage = {ui->imgSyowa, ui->imgMoonYellow, ui->imgRovuve, ui->imgMoon, ui->imgSyowaColored};
    game.exeDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    loadStore();
    ui->mnuOptionSound->setChecked(soundOn);
    mnuLevelSelect(nullptr);
}

void TfrmMBMain::loadStore()
{
    // A store that cannot be read (another copy holding it, a folder we may
    // not read) must not keep the window from showing: the error is shown
    // and the game starts with the defaults. Every save reads it again.
    StoredSettings settings;
    try {
        records->load(settings, *highScore);
    } catch (const std::exception &error) {
        platform::ShowException(error);
    }
    showStoreNotices();
    soundOn = settings.soundOn;
    level = settings.level;
}

void TfrmMBMain::showStoreNotices()
{
    for (const QString &notice : records->takeNotices()) {
        // Once the session ends nobody would close a box.
        if (sessionEnding)
            std::fprintf(stderr, "moxabell: %s\n", qUtf8Printable(notice));
        else
            platform::MessageBox(this, notice, platform::applicationTitle(),
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
    }
}

void TfrmMBMain::FormDestroy()
{
    if (!game.eraseRegistry) {
        if (!records->exitSaveNeeded({soundOn, level}))
            return;
        finalStoreStep([this] { saveStore(); },
                       gameText("Choose Retry to try again, or Cancel to leave without saving the records of "
                                "this run."),
                       false);
        return;
    }
    finalStoreStep(
        [this] {
            if (!records->erase() || sessionEnding) {
                showStoreNotices();
                return;
            }
            platform::MessageBox(nullptr, QStringLiteral("レジストリ情報を削除しました。"),
                                 QStringLiteral("レジストリの削除"),
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
        },
        gameText("Choose Retry to try again, or Cancel to leave without erasing the records."), true);
}

void TfrmMBMain::finalStoreStep(const std::function<void()> &step, const QString &choice, bool erasing)
{
    const StoredSettings settings{soundOn, level};
    const QString unsaved = erasing ? QStringLiteral("the erase of the records")
                                    : records->unsavedSummary(settings);
    const QString lost = QStringLiteral("moxabell: not saved: %1\n")
                             .arg(unsaved.isEmpty() ? QStringLiteral("the settings") : unsaved);
    // A disk that hangs must not keep a session's end waiting.
    if (sessionEnding)
        platform::TerminationSignals::setDeadline(std::chrono::seconds(4), lost.toUtf8());
    const FinalStepOutcome outcome = runFinalStoreStep(
        step, [&](const QString &error) { return askAfterFailure(error, choice); },
        [this] { return sessionEnding; }, [&] { records->keepAside(settings, erasing); });
    if (sessionEnding)
        platform::TerminationSignals::setDeadline(std::chrono::seconds(0), {});
    switch (outcome.kind) {
    case FinalStepOutcome::Done:
    case FinalStepOutcome::KeptAside:
        return;
    case FinalStepOutcome::Lost:
        // Nobody is at the screen: the terminal or the session's log is all
        // that can still be told.
        std::fprintf(stderr, "%s%s\n", qUtf8Printable(lost), qUtf8Printable(outcome.error));
        break;
    case FinalStepOutcome::GaveUp:
        break;
    }
    emit storeLeftUnsaved();
}

FinalStepReply TfrmMBMain::askAfterFailure(const QString &error, const QString &choice)
{
    const int answer = platform::MessageBox(nullptr, error + QStringLiteral("\n\n") + choice,
                                            platform::applicationTitle(),
                                            platform::MB_RETRYCANCEL | platform::MB_ICONERROR);
    // A signal closes the question: nobody is left to answer it.
    if (sessionEnding)
        return FinalStepReply::SessionEnding;
    return answer == platform::IDRETRY ? FinalStepReply::Retry : FinalStepReply::GiveUp;
}

void TfrmMBMain::saveStore()
{
    const std::optional<HighScoreTable> written = records->save({soundOn, level});
    showStoreNotices();
    // While a name is typed the table on show keeps the new game at the
    // rank the name goes to; the save after the name entry brings it up to
    // date.
    if (written && !namingGame)
        *highScore = *written;
}

void TfrmMBMain::keepRecords()
{
    try {
        saveStore();
    } catch (const std::exception &error) {
        platform::ShowException(error);
    }
}

void TfrmMBMain::mnuExitClick()
{
    // The first query clears the memory of an earlier press; the second tells
    // whether Z is held now.
    platform::GetAsyncKeyState('Z');
    if (platform::GetAsyncKeyState('Z') != 0) {
        const int answer = platform::MessageBox(
            this, QStringLiteral("アンインストールのためにこのソフトの\nレジストリ情報を削除しますか?"),
            QStringLiteral("レジストリの削除"), platform::MB_YESNO | platform::MB_ICONINFORMATION);
        if (answer != platform::IDYES)
            return;
        game.eraseRegistry = true;
    }
    close();
}

// ---------------------------------------------------------------------------
// The game

void TfrmMBMain::mnuStartClick()
{
    // The title pictures are the five characters' own.
    for (ImageBox *title : seqImage)
        title->setVisible(false);
    game.setGameOn(true);
    tmrMain->setEnabled(true);
    game.setCountDown(GameState::kCountArmed);
    ui->btnStart->setVisible(false);
    game.firstChallenge();
    tmrMainTimer();
    ui->imgClickable->setVisible(false);
    setMenusEnabled(false);
    setSequencePicture(1);
    setPanel(0, QStringLiteral("Challenge: %1").arg(game.tryCount()));
    setPanel(1, QString());
    setPanel(2, QString());
}

void TfrmMBMain::btnStartClick()
{
    mnuStartClick();
}

void TfrmMBMain::tmrMainTimer()
{
    if (game.countDown() > GameState::kCountOver) {
        game.setCountDown(game.countDown() - 1);
        ui->lblCountDown->setText(QStringLiteral("Challenge: %1/%2\n%3")
                                  .arg(game.tryCount()).arg(game.tryNum()).arg(game.countDown()));
        PlayWave(game.countDown() != GameState::kCountOver ? QStringLiteral("ID_WAVEREADY")
                                                           : QStringLiteral("ID_WAVESET"));
    }
    if (game.countDown() == GameState::kCountOver) {
        // The new count goes to the screen now, so that drawing the large
        // label does not hold back the target's pixels inside the measured time.
        ui->lblCountDown->repaint();
        ui->imgClickable->setVisible(true);
        placeTarget();
        game.setCountDown(GameState::kTargetShown);
        game.setStartTick(platform::GetTickCount());
        tmrMain->setEnabled(false);
    }
}

void TfrmMBMain::placeTarget()
{
    const int left = randomOffset(ClientWidth() - kTargetSize);
    const int top = randomOffset(ClientHeight() - ui->StatusBar->height() - kTargetSize);
    ui->imgClickable->move(left, top);
}

void TfrmMBMain::imgClickableMouseDown(Qt::MouseButton)
{
    const std::uint32_t now = platform::GetTickCount();
    if (!game.gameOn())
        return;
    // Unsigned subtraction keeps the time right across the tick count's wrap.
    const auto reaction = static_cast<std::int32_t>(now - game.startTick());
    PlayWave(QStringLiteral("ID_WAVECLICK"));
    ui->imgClickable->setVisible(false);
    game.recordTime(reaction);
    setSequencePicture(game.tryCount());
    setPanel(1, QStringLiteral("Last: %1ms").arg(reaction));
    setPanel(2, QStringLiteral("Total: %1ms").arg(game.totalTime()));
    if (game.tryCount() <= game.tryNum()) {
        game.setCountDown(GameState::kCountArmed);
        tmrMain->setEnabled(true);
        setPanel(0, QStringLiteral("Challenge: %1").arg(game.tryCount()));
        return;
    }
    game.setGameOn(false);
    game.setCountDown(GameState::kCountOver);
    tmrMain->setEnabled(false);
    setPanel(0, QStringLiteral("終了"));
    setMenusEnabled(true);
    const int score = CalcScore(game.gameTimes());
    platform::MessageBox(this, resultText(language(), game.totalTime(), score), QStringLiteral("Score"),
                         platform::MB_OK | platform::MB_ICONINFORMATION);
    CheckHighScore(game.totalTime(), score);
    ui->btnStart->setVisible(true);
    ui->lblCountDown->setText(QStringLiteral("Moxabell!"));
}

void TfrmMBMain::setPanel(int index, const QString &text)
{
    statusPanels->setText(index, text);
}

void TfrmMBMain::setMenusEnabled(bool enabled)
{
    ui->mnuLevel->menuAction()->setEnabled(enabled);
    ui->mnuTrynum->menuAction()->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// Best games

const HighScoreTable &TfrmMBMain::highScoreTable() const
{
    return *highScore;
}

void TfrmMBMain::CheckHighScore(std::int32_t totalTime, std::int32_t score)
{
    const int rank = insertHighScore(highScore->at(level), totalTime, score);
    if (rank == 0)
        return;
    TfrmHighScore window(this, highScore->at(level));
    window.setLanguage(language());
    window.openNameBox(rank);
    {
        namingGame = true;
        const auto named = qScopeGuard([this] { namingGame = false; });
        window.exec();
    }
    records->nameGame(*highScore, level, rank, window.nameText());
    keepRecords();
}

void TfrmMBMain::mnuHighScoreClick()
{
    const QString caption = TfrmHighScore::viewingCaption(level);
    TfrmHighScore window(this, highScore->at(level));
    window.setWindowTitle(caption);
    window.exec();
}

// ---------------------------------------------------------------------------
// Play settings

void TfrmMBMain::mnuLevelSelect(QAction *sender)
{
    if (sender)
        level = tagOf(sender);
    // A hand-edited store may hold any number; play the first level instead.
    if (!isValidLevel(level))
        level = 0;
    levelItems[level]->setChecked(true);
    // Hidden, sized and placed for the level, and shown again.
    const LevelSize size = kLevels[level].size;
    if (isFullScreenSize(size))
        placement->showOverScreen();
    else
        placement->showCentred(QSize(size.width, size.height));
}

void TfrmMBMain::mnuTryClick(QAction *sender)
{
    sender->setChecked(true);
    game.setTryNum(tagOf(sender));
}

void TfrmMBMain::mnuCharClick(QAction *sender)
{
    charMode = tagOf(sender);
    if (pictureSource(charMode) != PictureSource::Fixed) {
        if (game.tryCount() >= 1)
            setSequencePicture(game.tryCount());
    } else {
        showOnTarget(seqImage.at(charMode));
    }
    sender->setChecked(true);
}

void TfrmMBMain::setSequencePicture(int challenge)
{
    // Only the in-order and shuffled modes change the picture per challenge;
    // a fixed character was put on the target when it was chosen.
    const std::size_t place = challengePlace(challenge);
    switch (pictureSource(charMode)) {
    case PictureSource::Shuffled:
        showOnTarget(shuffleImage[place]);
        break;
    case PictureSource::InOrder:
        showOnTarget(seqImage[place]);
        break;
    case PictureSource::Fixed:
        break;
    }
}

// The target takes a copy of the character's picture, and its name with it.
void TfrmMBMain::showOnTarget(const ImageBox *character)
{
    ui->imgClickable->setPixmap(character->pixmap());
    ui->imgClickable->setAccessibleName(character->accessibleName());
}

// ---------------------------------------------------------------------------
// The window's size and layout

int TfrmMBMain::ClientWidth() const
{
    return width();
}

int TfrmMBMain::ClientHeight() const
{
    return height() - ui->MainMenu->heightForWidth(width());
}

// The frame is fixed: only the level command sizes the window, never the player.
void TfrmMBMain::setClientSize(int width, int height)
{
    setFixedSize(width, height + ui->MainMenu->heightForWidth(width));
}

QRect TfrmMBMain::outerBounds() const
{
    return placement->outerBounds();
}

void TfrmMBMain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    applyAnchors();
    FormResize();
}

void TfrmMBMain::applyAnchors()
{
    if (anchors)
        anchors->apply(QSize(ClientWidth(), ClientHeight()));
}

void TfrmMBMain::FormResize()
{
    ui->lblCountDown->move(platform::centredStart(ClientWidth(), ui->lblCountDown->width()), ui->lblCountDown->y());
    ui->lblCountDown->move(ui->lblCountDown->x(), platform::centredStart(ClientHeight(), ui->lblCountDown->height()));
    ui->btnStart->move(platform::centredStart(ClientWidth(), ui->btnStart->width()), ui->btnStart->y());
    ui->btnStart->move(ui->btnStart->x(), ui->lblCountDown->y() + ui->lblCountDown->height() + 10);
}

// ---------------------------------------------------------------------------
// Captions, sounds, About and readme

Language TfrmMBMain::language() const
{
    return ui->mnuEnglish->isChecked() ? Language::English : Language::Japanese;
}

void TfrmMBMain::mnuEnglishClick(QAction *sender)
{
    applyCaptions(sender, Language::English);
}

void TfrmMBMain::mnuJapaneseClick(QAction *sender)
{
    applyCaptions(sender, Language::Japanese);
}

void TfrmMBMain::applyCaptions(QAction *sender, Language language)
{
    sender->setChecked(true);
    speakTextsIn(language);
    for (const Caption &caption : kCaptions) {
        const QString name = QLatin1String(caption.target);
        const QString text = captionText(caption, language);
        if (auto *menu = findChild<QMenu *>(name))
            menu->setTitle(text);
        else if (auto *item = findChild<QAction *>(name))
            item->setText(text);
        else if (auto *button = findChild<QAbstractButton *>(name))
            button->setText(text);
    }
}

// The game's own texts (the store's failures and notices, the question at
// exit) follow the menus.
void TfrmMBMain::speakTextsIn(Language language)
{
    QCoreApplication::removeTranslator(japaneseTexts);
    if (language == Language::Japanese)
        QCoreApplication::installTranslator(japaneseTexts);
}

void TfrmMBMain::PlayWave(const QString &name)
{
    if (!soundOn)
        return;
    platform::PlaySound(name);
}

void TfrmMBMain::mnuOptionSoundClick()
{
    // The menu has already turned the check mark over by the time it tells us.
    soundOn = ui->mnuOptionSound->isChecked();
}

void TfrmMBMain::imgSyowaColoredClick()
{
    PlayWave(QStringLiteral("ID_WAVESET"));
}

void TfrmMBMain::imgSyowaClick()
{
    PlayWave(QStringLiteral("ID_WAVEREADY"));
}

void TfrmMBMain::imgMoonYellowClick()
{
    PlayWave(QStringLiteral("ID_WAVECLICK"));
}

void TfrmMBMain::mnuAboutClick()
{
    if (!frmAbout)
        return;
    frmAbout->version = QLatin1String(kVersionText);
    // Over the main window, not over the program as a whole: managers treat a
    // window that stands for the whole program as a window of its own.
    frmAbout->winId();
    if (QWindow *about = frmAbout->windowHandle())
        about->setTransientParent(windowHandle());
    frmAbout->exec();
}

void TfrmMBMain::mnuReadmeClick()
{
    const QString fileName = game.exeDir + QStringLiteral("Moxa.txt");
    // Where the desktop cannot show it, the player is told where it is.
    platform::ShellExecute(this, QStringLiteral("open"), fileName, QString(), game.exeDir, platform::SW_SHOWMAXIMIZED,
                           [this, fileName](const platform::OpenerFailure &reason) {
                               platform::MessageBox(this, readmeNotShownText(language(), reason, fileName),
                                                    platform::applicationTitle(),
                                                    platform::MB_OK | platform::MB_ICONWARNING);
                           });
}
