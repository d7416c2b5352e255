// The main form of the demonstration program: a command bar, eight channel
// panels and a status bar, built by code from the form's description. The
// handlers drive the programming library through its exports (ChanlinkApi.h)
// synchronously on the GUI thread; while a call waits, the library dispatches
// the window's events, so clicks and timers may run inside a call.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "StatusLabel.h"
#include "gui/Controls.h"
#include "gui/OrvaneTypes.h"

class QCheckBox;
class QFileDialog;
class QLabel;
class QMimeData;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolButton;
class TGaugeGp;
class TIniEditor;
class TLedCheck;
class TSmartTimer;
class TTextSpin;

enum TChannelState : uint8_t { chNotFound = 0, chError = 1, chIdle = 2, chDownloading = 3, chProgramming = 4 };

// One channel panel's controls (owned by the form) and the channel's state.
struct tChannel {
    QLabel* ProgStatus = nullptr;
    QLabel* ProjLabel = nullptr;
    QPushButton* DnLdBtn = nullptr;
    QToolButton* ProgBtn = nullptr;
    TChannelState State = chNotFound;
    TGaugeGp* Gauge = nullptr;
    TLedCheck* LEDD = nullptr;
    TLedCheck* LEDP = nullptr;
};

// A panel with an outer and an inner bevel of one pixel each.
class TBevelPanel : public QFrame {
public:
    TBevelPanel(QWidget* parent, TBevelCut outer, TBevelCut inner);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBevelCut FOuter;
    TBevelCut FInner;
};

// The project list: an editable combo box that reports the opening of its
// list and is the window's only drag source (a drag starts when the pointer
// leaves the box with the left button held).
class TFileBox : public QComboBox {
public:
    explicit TFileBox(QWidget* parent);
    std::function<void()> OnDropDown;
    void showPopup() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool FPressed = false;
};

class TMuxMain : public TForm {
public:
    // Builds the form from its description, then runs FormCreate.
    explicit TMuxMain(QWidget* parent = nullptr);
    ~TMuxMain() override;

    // ---- components --------------------------------------------------------
    TBevelPanel* Panel10 = nullptr;
    QPushButton* SearchBtn = nullptr;
    QPushButton* NewBtn = nullptr;
    QToolButton* DnLdAllBtn = nullptr;
    QToolButton* ProgAllBtn = nullptr;
    QLabel* Label9 = nullptr;
    TFileBox* FileBox = nullptr;
    QToolButton* DelBtn = nullptr;
    QLabel* Label10 = nullptr;
    TTextSpin* ComSpin = nullptr;
    QCheckBox* HintsCheck = nullptr;
    TBevelPanel* Bevel1 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* ComPortLabel = nullptr;

    TBevelPanel* Panel9 = nullptr;
    std::array<TBevelPanel*, 8> Panel{};      // Panel1..Panel8
    std::array<TStatusLabel*, 8> ProgStatus{};  // ProgStatus0..7
    std::array<TGaugeGp*, 8> Gauge{};         // Gauge0..7
    std::array<QLabel*, 8> ProjLabel{};       // ProjLabel0..7
    std::array<QLabel*, 8> Image{};           // Image0..7
    std::array<QLabel*, 8> NumberLabel{};     // Label1..Label8
    std::array<TLedCheck*, 8> LEDD{};         // LEDD0..7
    std::array<TLedCheck*, 8> LEDP{};         // LEDP0..7
    std::array<QPushButton*, 8> DnLdBtn{};    // DnLdBtn0..7
    std::array<QToolButton*, 8> ProgBtn{};    // ProgBtn0..7

    QStatusBar* StatusBar = nullptr;
    QTimer* Timer1 = nullptr;
    QFileDialog* OpenDlg = nullptr;
    TIniEditor* IniEditor = nullptr;
    TSmartTimer* SmartTimer = nullptr;

    std::array<tChannel, 8> Channels{};

    // ---- event handlers ----------------------------------------------------
    void FormCreate();
    void FormClose();
    void HintsCheckClick();
    void SmartTimerTimerEvent(TObject* Sender, bool BlinkHigh);
    void SearchBtnClick();
    void NewBtnClick();
    void DelBtnClick();
    void FileBoxDropDown();
    void DownloadButtonClick(QObject* Sender);
    void DnLdAllBtnClick();
    // Source: the widget a drag started from (nullptr when unknown); Data:
    // the drag's data.
    void DnLdDragOver(QObject* Sender, QObject* Source, const QMimeData* Data, bool& Accept);
    void DnLdDragDrop(QObject* Sender, QObject* Source, const QMimeData* Data);
    void ProgFlashClick(QObject* Sender);
    void ProgAllBtnClick();
    void Timer1Timer();

    // ---- state -------------------------------------------------------------
    // The form's hint switch, which every control but HintsCheck follows.
    bool ShowHints() const { return FShowHint; }
    void SetShowHints(bool value);
    QString StatusLine() const;
    // The full hint of a control ("short|long"), empty when it has none.
    static QString HintOf(const QObject* control);
    // The window was closed: handlers stop before their next library call.
    bool Closed() const { return FClosed; }
    int BeepCount() const { return FBeepCount; }

    // The data of a drag of the project list.
    static constexpr const char* ProjectMimeType = "application/x-chanview-project";
    QMimeData* ProjectDragData() const;

    // Tests keep their settings file elsewhere than beside the program.
    static void SetSettingsFileForTesting(const std::string& fullPath);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    void BuildTopBar();
    void BuildChannelPanel(int k);
    void SetHint(QWidget* control, const char* hint);
    void MakeDropTarget(QWidget* control, int k);

    // Common steps.
    void Status(const QString& text);
    void BusyCursor();
    void NormalCursor();
    void Beep();
    void ListFill();
    void Timer1On();
    void Timer1Off();
    static QString Icp(int k, const char* ending);

    void DownloadChannel(int k, bool guarded);
    // One channel of Download or Download all: downloads an idle or failed
    // channel, says "busy" for one that is downloading or programming.
    void DownloadIfReady(int k, bool single);
    void ProgramChannel(int k);
    // Closes what the open dialog's name completion left open.
    void HideDialogPopups();
    int TagOf(const QObject* sender) const;
    bool IsProjectList(const QObject* source, const QMimeData* data) const;

    QLabel* FStatusPanel = nullptr;
    bool FShowHint = false;
    bool FClosed = false;
    int FBeepCount = 0;
};
