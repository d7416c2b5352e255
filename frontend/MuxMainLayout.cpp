#include "MuxMainLayout.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include "BitButton.h"
#include "NameText.h"
#include "OpenDialog.h"
#include "Pictures.h"
#include "gui/GaugeGp.h"
#include "gui/Graphics.h"
#include "gui/IniEditor.h"
#include "gui/LedCheck.h"
#include "gui/SmartTimer.h"
#include "gui/TextSpin.h"

namespace {

// The constructor reads this once, so a path set after a form exists affects only forms built
// later. While it is empty, the form keeps Chanview.ini at the application path.
std::string gSettingsFileForTesting;

// Left edges of the eight channel panels in the channel area.
constexpr std::array<int, CHANLINK_CHANNELS> kPanelLeft = {4, 101, 197, 294, 390, 487, 583, 680};

const char* const kHintSearch =
    "Search the Multiplexer device\rat given ComPort|Search the Multiplexer device at given ComPort";
const char* const kHintNew =
    "Add a new project (*.encr)\rto the project list|Add a new project (*.encr) to the project list";
const char* const kHintDnLdAll =
    "Download the selected project\rinto all existing programmers|Download the selected project into all existing "
    "programmers";
const char* const kHintProgAll =
    "Start the programming cycle\rin all active programmers|Start the programming cycle in all active programmers";
const char* const kHintFileBox =
    "Select a registered project\rfor downloading. \rUse Drag-and-Drop or the\rDownLoadAll or the concrete\rdownload "
    "button|Select a registered project for downloading.  Use Drag-and-Drop or the DownLoadAll or the concrete "
    "download button";
const char* const kHintDel =
    "Delete the project shown\rin the above list field|Delete the project shown in the above list field";
const char* const kHintComSpin = "Select the COM port\rfor the Multiplexer|Select the COM port for the Multiplexer";
const char* const kHintHints = "Enable/Disable \rpopup Hints|Enable/Disable  popup Hints";
const char* const kHintPort = "Multiplexer at\rCOM port|Multiplexer at COM port";
const char* const kHintProgStatus = "Current state of\rthe programmer|Current state of the programmer";
const char* const kHintState =
    "State of a programmer.\rUse Drag-and-Drop\rfor downloading|State of a programmer. Use Drag-and-Drop for "
    "downloading";
const char* const kHintDnLd =
    "Download the project\rUse Drag-and-Drop\rfor downloading|Download the project Use Drag-and-Drop for downloading";
const char* const kHintProg = "Start a programming cycle|Start a programming cycle";

// The property key shared by SetHint, which writes the full text, and HintOf, which reads it back.
const char* const kHintProperty = "chanviewHint";

// The short form of a hint, as the popup shows it: "\r" breaks the line.
QString ShortHint(const QString& hint) {
    // Section 0 is the text before the first bar, or the whole text if there is no bar.
    // "Multiplexer at\rCOM port|Multiplexer at COM port" becomes the two lines "Multiplexer at"
    // and "COM port".
    QString s = hint.section('|', 0, 0);
    s.replace('\r', '\n');
    return s;
}

// The label takes the size its caption needs in the font it has at this moment. A later change of
// caption or font does not resize it, so this suits fixed captions only.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    l->adjustSize();
    l->move(x, y);
    return l;
}

QToolButton* MakeSpeedButton(QWidget* parent, const char* name, const QString& caption, QRect place, TGlyph glyph) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(caption);
    b->setIcon(QIcon(ButtonGlyph(glyph)));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFocusPolicy(Qt::NoFocus);  // a speed button never takes the focus
    b->setGeometry(place);
    return b;
}

QPushButton* MakeBitButton(QWidget* parent, const char* name, const QString& caption, QRect place, TGlyph glyph) {
    auto* b = new TBitButton(QIcon(ButtonGlyph(glyph)), caption, parent);
    b->setObjectName(name);
    b->setGeometry(place);
    return b;
}

}  // namespace

void TMuxMainLayout::SetSettingsFileForTesting(const std::string& fullPath) { gSettingsFileForTesting = fullPath; }

TMuxMainLayout::TMuxMainLayout(QWidget* parent) : TForm(nullptr, parent) {
    TLoadingScope loading(this);
    // One button face for the window, the drawn controls and every window the
    // program opens (its dialogs, the list's drop-down), as on a desktop
    // whose widgets all paint the system's face.
    QApplication::setPalette(WithSystemFace(QApplication::palette()));
    SetName("MuxMain");
    setObjectName("MuxMain");
    setWindowTitle("Korvel Programmer-Multiplexer Demonstration");
    setWindowIcon(WindowIcon());
    // Single fixed border: system menu, minimize and help buttons, no maximize.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(778, 415);
    // The components' family for the standard controls too: its narrow
    // metrics are what the form's places are made for.
    SubstituteArial();
    QFont f = font();
    f.setFamily("Arial");
    f.setPixelSize(11);
    setFont(f);

    BuildTopBar();

    Panel9 = new TBevelPanel(this, bvRaised, bvNone);
    Panel9->setObjectName("Panel9");
    Panel9->setGeometry(0, 93, 778, 282);
    const QPixmap picture = ProgrammerPicture();
    for (int k = 0; k < CHANLINK_CHANNELS; ++k) {
        BuildChannelPanel(k);
        Image[k]->setPixmap(picture);
    }

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->setSizeGripEnabled(false);
    StatusBar->setGeometry(0, 396, 778, 19);
    statusPanel_ = new QLabel(StatusBar);
    statusPanel_->setObjectName("StatusPanel");
    StatusBar->addWidget(statusPanel_, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(200);

    OpenDlg = new TOpenDialog(this);
    OpenDlg->setObjectName("OpenDlg");

    IniEditor = new TIniEditor(this);
    IniEditor->SetName("IniEditor");
    IniEditor->SetFileName("Chanview.ini");
    IniEditor->SetFileLocation(ApplicationPath);
    if (!gSettingsFileForTesting.empty()) {
        IniEditor->SetFileName(gSettingsFileForTesting);
        IniEditor->SetFileLocation(PathInFileName);
    }

    SmartTimer = new TSmartTimer(this);
    SmartTimer->SetName("SmartTimer");
    SmartTimer->SetTime(300);
    SmartTimer->SetTimerMode(tmBlinking);
    SmartTimer->SetCycles(1);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void TMuxMainLayout::BuildTopBar() {
    Panel10 = new TBevelPanel(this, bvRaised, bvNone);
    Panel10->setObjectName("Panel10");
    Panel10->setGeometry(0, 0, 778, 93);
    QWidget* bar = Panel10;

    SearchBtn = MakeBitButton(bar, "SearchBtn", "Search for Multiplexer", QRect(10, 10, 147, 30), TGlyph::Search);
    SetHint(SearchBtn, kHintSearch);

    NewBtn = MakeBitButton(bar, "NewBtn", "Add new Project", QRect(10, 48, 145, 30), TGlyph::NewProject);
    SetHint(NewBtn, kHintNew);

    DnLdAllBtn = MakeSpeedButton(bar, "DnLdAllBtn", "Download all", QRect(180, 10, 91, 30), TGlyph::DownloadAll);
    // Both "all" buttons start disabled, and no later step of the construction enables them.
    DnLdAllBtn->setEnabled(false);
    // Glyph and caption share 91 pixels.
    QFont narrow = DnLdAllBtn->font();
    // This copy of the button's font is used for ProgAllBtn below as well, so that the two equally
    // wide buttons match.
    narrow.setPixelSize(10);
    DnLdAllBtn->setFont(narrow);
    DnLdAllBtn->setIconSize(QSize(14, 14));
    SetHint(DnLdAllBtn, kHintDnLdAll);

    ProgAllBtn = MakeSpeedButton(bar, "ProgAllBtn", "Program all", QRect(180, 48, 91, 30), TGlyph::ProgramAll);
    ProgAllBtn->setEnabled(false);
    ProgAllBtn->setFont(narrow);
    ProgAllBtn->setIconSize(QSize(14, 14));
    SetHint(ProgAllBtn, kHintProgAll);

    Label9 = MakeLabel(bar, "Label9", "Listed Projects", 328, 6);

    FileBox = new TFileBox(bar);
    FileBox->setObjectName("FileBox");
    FileBox->setGeometry(328, 22, 229, 21);
    SetHint(FileBox, kHintFileBox);

    DelBtn = MakeSpeedButton(bar, "DelBtn", "Delete project", QRect(452, 50, 103, 30), TGlyph::Delete);
    SetHint(DelBtn, kHintDel);

    Label10 = MakeLabel(bar, "Label10", "COM Port", 608, 6);

    // The form is passed at construction, while SetParent puts the control into the bar; its
    // bounds are therefore given in the bar's coordinates.
    ComSpin = new TTextSpin(this);
    ComSpin->SetName("ComSpin");
    ComSpin->setObjectName("ComSpin");
    ComSpin->SetParent(bar);
    ComSpin->SetBounds(604, 20, 67, 23);
    SetHint(ComSpin, kHintComSpin);
    ComSpin->SetColTxtBack(clBlack);
    // Index 0 of the list is "auto" and index n is COMn, for example index 3 is COM3. Inserting an
    // entry before the end would break that match.
    ComSpin->SetPosText(TStringList({"auto", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
    ComSpin->SetPosition(0);
    ComSpin->SetLimiter(false);
    ComSpin->SetLimitUp(1000);
    ComSpin->SetLimitDown(-1);
    ComSpin->SetRepSpeed(0);
    ComSpin->Font().SetColor(clYellow);
    ComSpin->SetFontAutom(true);

    HintsCheck = new QCheckBox("Show Hints", bar);
    HintsCheck->setObjectName("HintsCheck");
    HintsCheck->setGeometry(688, 24, 83, 17);
    SetHint(HintsCheck, kHintHints);

    // Created before the two labels that share its area, so that they lie on top of it. All three
    // get the same hint, because each is a separate widget with its own tooltip.
    Bevel1 = new TBevelPanel(bar, bvLowered, bvNone);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setGeometry(600, 50, 169, 31);
    SetHint(Bevel1, kHintPort);

    Label11 = MakeLabel(bar, "Label11", "Multiplexer at:", 608, 56);
    SetHint(Label11, kHintPort);

    // Given a fixed width of 68 rather than built with MakeLabel, which would fit it to "none" and
    // leave no room for a longer text.
    ComPortLabel = new QLabel("none", bar);
    ComPortLabel->setObjectName("ComPortLabel");
    ComPortLabel->setGeometry(696, 56, 68, 16);
    SetHint(ComPortLabel, kHintPort);
}

void TMuxMainLayout::BuildChannelPanel(int k) {
    const QString n = QString::number(k);
    auto name = [&](const char* base) { return (QString(base) + n).toStdString(); };

    auto* panel = new TBevelPanel(Panel9, bvLowered, bvRaised);
    panel->setObjectName(QString("Panel%1").arg(k + 1));
    panel->setGeometry(kPanelLeft[k], 4, 94, 265);
    Panel[k] = panel;

    auto* status = new TStatusLabel("?", panel);  // centred, word-wrapped
    status->setObjectName(QString::fromStdString(name("ProgStatus")));
    status->setGeometry(4, 1, 85, 26);
    // The gauge below covers the label's last row; the row above it stays
    // clear too, so that the descenders of a second line never touch the gauge.
    status->setContentsMargins(0, 0, 0, 2);
    SetHint(status, kHintProgStatus);
    ProgStatus[k] = status;

    auto* gauge = new TGaugeGp(this);
    gauge->SetName(name("Gauge"));
    gauge->setObjectName(QString::fromStdString(name("Gauge")));
    gauge->SetParent(panel);
    gauge->SetBounds(3, 26, 87, 13);
    // The base's bevel and band of two pixels each would leave a bar one
    // pixel high in 13; a one-pixel bevel alone leaves a bar of 7.
    gauge->SetBordWidth(0);
    gauge->SetBevWidth(1);
    gauge->SetValueMax(10);
    gauge->SetSegmWidth(6);
    gauge->SetSegmGap(1);
    gauge->SetSegmColor(clNavy);
    gauge->SetOrientation(orHorizontal);
    gauge->SetMeterMode(false);
    gauge->SetDamping(0);
    Gauge[k] = gauge;

    auto* proj = new TNameLabel(panel);
    proj->setObjectName(QString::fromStdString(name("ProjLabel")));
    proj->setGeometry(8, 38, 79, 15);
    proj->setAlignment(Qt::AlignCenter);
    ProjLabel[k] = proj;

    auto* image = new QLabel(panel);
    image->setObjectName(QString::fromStdString(name("Image")));
    image->setGeometry(4, 56, 85, 150);
    image->setAlignment(Qt::AlignCenter);
    SetHint(image, kHintState);
    MakeDropTarget(image, k);
    Image[k] = image;

    auto* number = new QLabel(QString::number(k + 1), panel);
    number->setObjectName(QString("Label%1").arg(k + 1));
    number->setGeometry(42, 132, 13, 16);
    QFont bold = number->font();
    bold.setBold(true);
    number->setFont(bold);
    number->setAlignment(Qt::AlignCenter);
    SetHint(number, kHintState);
    MakeDropTarget(number, k);
    NumberLabel[k] = number;

    auto makeLed = [&](const char* base, int x) {
        auto* led = new TLedCheck(this);
        led->SetName(name(base));
        led->setObjectName(QString::fromStdString(name(base)));
        led->SetTag(k);
        led->SetParent(panel);
        led->SetBounds(x, 89, 14, 14);
        led->SetLedCol(clRed);
        led->SetLedShape(ledCircle);
        led->SetLedSize(6);
        led->SetCheckMode(lcNone);
        led->SetCaption("");
        led->SetChecked(false);
        led->setProperty("Tag", k);
        led->setAcceptDrops(true);
        SetHint(led, kHintState);
        return led;
    };
    LEDD[k] = makeLed("LEDD", 28);
    LEDP[k] = makeLed("LEDP", 54);

    DnLdBtn[k] = MakeBitButton(panel, name("DnLdBtn").c_str(), "Download", QRect(4, 212, 85, 22), TGlyph::Download);
    DnLdBtn[k]->setEnabled(false);
    SetHint(DnLdBtn[k], kHintDnLd);
    MakeDropTarget(DnLdBtn[k], k);

    ProgBtn[k] = MakeSpeedButton(panel, name("ProgBtn").c_str(), "Program", QRect(4, 236, 85, 22), TGlyph::Program);
    ProgBtn[k]->setEnabled(false);
    ProgBtn[k]->setProperty("Tag", k);
    SetHint(ProgBtn[k], kHintProg);
}

void TMuxMainLayout::SetHint(QWidget* control, const char* hint) {
    // The full text is kept apart from the tooltip, which holds only the short form with real line
    // breaks.
    control->setProperty(kHintProperty, QString::fromUtf8(hint));
    control->setToolTip(ShortHint(QString::fromUtf8(hint)));
    if (auto* drawn = dynamic_cast<TCustomControl*>(control)) {
        drawn->SetHint(hint);
        drawn->SetParentShowHint(false);
        drawn->SetShowHint(true);  // the form's switch decides (eventFilter)
        // Repeated after the control's own hint calls, so that the short form is what remains
        // whatever they put into the tooltip.
        control->setToolTip(ShortHint(QString::fromUtf8(hint)));
    }
    control->installEventFilter(this);
}

// The tag travels with the widget, so a single filter on the form can tell which channel an event
// belongs to.
void TMuxMainLayout::MakeDropTarget(QWidget* control, int k) {
    control->setProperty("Tag", k);
    control->setAcceptDrops(true);
    control->installEventFilter(this);
}

// A control without the property yields an invalid variant, which converts to an empty string.
QString TMuxMainLayout::HintOf(const QObject* control) { return control->property(kHintProperty).toString(); }
