// The main form's components as its description places them: a command bar,
// eight channel panels and a status bar, with their captions, hints, tags and
// settings. It holds no behaviour; TMuxMain (FMuxMain.h) binds the events to
// its handlers.
#pragma once

#include <QLabel>
#include <QString>
#include <array>
#include <string>

#include "BevelPanel.h"
#include "FileBox.h"
#include "StatusLabel.h"
#include "chanlink.h"
#include "gui/Controls.h"

class QCheckBox;
class QFileDialog;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolButton;
class TGaugeGp;
class TIniEditor;
class TLedCheck;
class TSmartTimer;
class TTextSpin;

class TMuxMainLayout : public TForm {
public:
    // Creates every component and applies its properties.
    explicit TMuxMainLayout(QWidget* parent = nullptr);

    // ---- top bar -----------------------------------------------------------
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

    // ---- channel area: entry k of each array is in channel panel k ----------
    TBevelPanel* Panel9 = nullptr;
    std::array<TBevelPanel*, CHANLINK_CHANNELS> Panel{};  // Panel1..Panel8
    std::array<TStatusLabel*, CHANLINK_CHANNELS> ProgStatus{};  // ProgStatus0..7
    std::array<TGaugeGp*, CHANLINK_CHANNELS> Gauge{};  // Gauge0..7
    std::array<QLabel*, CHANLINK_CHANNELS> ProjLabel{};  // ProjLabel0..7
    std::array<QLabel*, CHANLINK_CHANNELS> Image{};  // Image0..7
    std::array<QLabel*, CHANLINK_CHANNELS> NumberLabel{};  // Label1..Label8
    std::array<TLedCheck*, CHANLINK_CHANNELS> LEDD{};  // LEDD0..7
    std::array<TLedCheck*, CHANLINK_CHANNELS> LEDP{};  // LEDP0..7
    std::array<QPushButton*, CHANLINK_CHANNELS> DnLdBtn{};  // DnLdBtn0..7
    std::array<QToolButton*, CHANLINK_CHANNELS> ProgBtn{};  // ProgBtn0..7

    // ---- components without a place of their own ----------------------------
    QStatusBar* StatusBar = nullptr;
    QTimer* Timer1 = nullptr;
    QFileDialog* OpenDlg = nullptr;
    TIniEditor* IniEditor = nullptr;
    TSmartTimer* SmartTimer = nullptr;

    // The full hint of a control ("short|long"), empty when it has none.
    static QString HintOf(const QObject* control);
    // Tests keep their settings file elsewhere than beside the program.
    static void SetSettingsFileForTesting(const std::string& fullPath);

protected:
    // The status bar's one simple panel.
    QLabel* statusPanel_ = nullptr;

private:
    void BuildTopBar();
    void BuildChannelPanel(int k);
    // The hint goes to the control's tooltip; the form filters the control's
    // events so that its hint switch decides whether it pops up.
    void SetHint(QWidget* control, const char* hint);
    // Tag k, drops accepted; the form filters the drag events.
    void MakeDropTarget(QWidget* control, int k);
};
