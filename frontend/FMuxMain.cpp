#include "FMuxMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include "ChanlinkApi.h"
#include "Pictures.h"
#include "StatusLabel.h"
#include "gui/GaugeGp.h"
#include "gui/IniEditor.h"
#include "gui/LedCheck.h"
#include "gui/SmartTimer.h"
#include "gui/TextSpin.h"

namespace {

std::string gSettingsFileForTesting;

// Left edges of the eight channel panels in the channel area.
constexpr std::array<int, 8> kPanelLeft = {4, 101, 197, 294, 390, 487, 583, 680};
// The engine never lists more projects than its store can hold; the bound
// only keeps a misbehaving library from hanging the list fill.
constexpr int kMaxListed = 100000;

const char* const kHintSearch = "Search the Multiplexer device\rat given ComPort|Search the Multiplexer device at given ComPort";
const char* const kHintNew = "Add a new project (*.encr)\rto the project list|Add a new project (*.encr) to the project list";
const char* const kHintDnLdAll =
    "Download the selected project\rinto all existing programmers|Download the selected project into all existing "
    "programmers";
const char* const kHintProgAll =
    "Start the programming cycle\rin all active programmers|Start the programming cycle in all active programmers";
const char* const kHintFileBox =
    "Select a registered project\rfor downloading. \rUse Drag-and-Drop or the\rDownLoadAll or the concrete\rdownload "
    "button|Select a registered project for downloading.  Use Drag-and-Drop or the DownLoadAll or the concrete "
    "download button";
const char* const kHintDel = "Delete the project shown\rin the above list field|Delete the project shown in the above list field";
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

const char* const kHintProperty = "chanviewHint";

// The short form of a hint, as the popup shows it: "\r" breaks the line.
QString ShortHint(const QString& hint) {
    QString s = hint.section('|', 0, 0);
    s.replace('\r', '\n');
    return s;
}

QString FromText(const char* text) { return QString::fromUtf8(text); }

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
    auto* b = new QPushButton(QIcon(ButtonGlyph(glyph)), caption, parent);
    b->setObjectName(name);
    b->setGeometry(place);
    b->setAutoDefault(false);
    return b;
}

void DrawBevel(QPainter& p, QRect& r, TBevelCut cut) {
    if (cut == bvNone) {
        return;
    }
    if (cut != bvSpace) {
        const QColor light = ToQColor(clBtnHighlight);
        const QColor dark = ToQColor(clBtnShadow);
        const QColor topLeft = cut == bvRaised ? light : dark;
        const QColor bottomRight = cut == bvRaised ? dark : light;
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    }
    r.adjust(1, 1, -1, -1);
}

}  // namespace

// ---- TBevelPanel ---------------------------------------------------------------

TBevelPanel::TBevelPanel(QWidget* parent, TBevelCut outer, TBevelCut inner)
    : QFrame(parent), FOuter(outer), FInner(inner) {}

void TBevelPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect r = rect();
    DrawBevel(p, r, FOuter);
    DrawBevel(p, r, FInner);
}

// ---- TFileBox ------------------------------------------------------------------

TFileBox::TFileBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // The list holds what the library lists, nothing typed; typing must not
    // be completed into another project's name.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    installEventFilter(this);
    lineEdit()->installEventFilter(this);
}

void TFileBox::showPopup() {
    if (OnDropDown) {
        OnDropDown();
    }
    QComboBox::showPopup();
}

bool TFileBox::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            FPressed = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            break;
        case QEvent::MouseButtonRelease:
            FPressed = false;
            break;
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (FPressed && (me->buttons() & Qt::LeftButton)) {
                const QPoint here = mapFromGlobal(me->globalPosition().toPoint());
                if (!rect().contains(here)) {
                    FPressed = false;
                    auto* form = dynamic_cast<TMuxMain*>(window());
                    auto* drag = new QDrag(this);
                    drag->setMimeData(form ? form->ProjectDragData() : new QMimeData);
                    drag->exec(Qt::CopyAction);
                    return true;
                }
            }
            break;
        }
        default:
            break;
    }
    return QComboBox::eventFilter(watched, event);
}

// ---- TMuxMain: building ----------------------------------------------------

void TMuxMain::SetSettingsFileForTesting(const std::string& fullPath) { gSettingsFileForTesting = fullPath; }

TMuxMain::TMuxMain(QWidget* parent) : TForm(nullptr, parent) {
    BuildForm();
    FormCreate();
}

TMuxMain::~TMuxMain() {
    Timer1->stop();
    NormalCursor();
}

void TMuxMain::BuildForm() {
    TLoadingScope loading(this);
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
    for (int k = 0; k < 8; ++k) {
        BuildChannelPanel(k);
        Image[k]->setPixmap(picture);
    }

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->setSizeGripEnabled(false);
    StatusBar->setGeometry(0, 396, 778, 19);
    FStatusPanel = new QLabel(StatusBar);
    FStatusPanel->setObjectName("StatusPanel");
    StatusBar->addWidget(FStatusPanel, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    OpenDlg = new QFileDialog(this, "Open");
    OpenDlg->setObjectName("OpenDlg");
    OpenDlg->setOption(QFileDialog::DontUseNativeDialog);
    OpenDlg->setFileMode(QFileDialog::ExistingFile);
    OpenDlg->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDlg->setNameFilters({"Encr-Files (*.encr)", "All-Files (*.*)"});
    OpenDlg->selectNameFilter("Encr-Files (*.encr)");
    // The name field's completion list is a window of its own and would stay
    // over the channel panels once the dialog has closed.
    connect(OpenDlg, &QDialog::finished, this, [this] { HideDialogPopups(); });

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
    SmartTimer->TimerEvent = [this](TObject* Sender, bool BlinkHigh) { SmartTimerTimerEvent(Sender, BlinkHigh); };
    SmartTimer->SetTime(300);
    SmartTimer->SetTimerMode(tmBlinking);
    SmartTimer->SetCycles(1);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void TMuxMain::BuildTopBar() {
    Panel10 = new TBevelPanel(this, bvRaised, bvNone);
    Panel10->setObjectName("Panel10");
    Panel10->setGeometry(0, 0, 778, 93);
    QWidget* bar = Panel10;

    SearchBtn = MakeBitButton(bar, "SearchBtn", "Search for Multiplexer", QRect(10, 10, 147, 30), TGlyph::Search);
    SetHint(SearchBtn, kHintSearch);
    connect(SearchBtn, &QPushButton::clicked, this, [this] { SearchBtnClick(); });

    NewBtn = MakeBitButton(bar, "NewBtn", "Add new Project", QRect(10, 48, 145, 30), TGlyph::NewProject);
    SetHint(NewBtn, kHintNew);
    connect(NewBtn, &QPushButton::clicked, this, [this] { NewBtnClick(); });

    DnLdAllBtn = MakeSpeedButton(bar, "DnLdAllBtn", "Download all", QRect(180, 10, 91, 30), TGlyph::DownloadAll);
    DnLdAllBtn->setEnabled(false);
    // Glyph and caption share 91 pixels.
    QFont narrow = DnLdAllBtn->font();
    narrow.setPixelSize(10);
    DnLdAllBtn->setFont(narrow);
    DnLdAllBtn->setIconSize(QSize(14, 14));
    SetHint(DnLdAllBtn, kHintDnLdAll);
    connect(DnLdAllBtn, &QToolButton::clicked, this, [this] { DnLdAllBtnClick(); });

    ProgAllBtn = MakeSpeedButton(bar, "ProgAllBtn", "Program all", QRect(180, 48, 91, 30), TGlyph::ProgramAll);
    ProgAllBtn->setEnabled(false);
    ProgAllBtn->setFont(narrow);
    ProgAllBtn->setIconSize(QSize(14, 14));
    SetHint(ProgAllBtn, kHintProgAll);
    connect(ProgAllBtn, &QToolButton::clicked, this, [this] { ProgAllBtnClick(); });

    Label9 = MakeLabel(bar, "Label9", "Listed Projects", 328, 6);

    FileBox = new TFileBox(bar);
    FileBox->setObjectName("FileBox");
    FileBox->setGeometry(328, 22, 229, 21);
    SetHint(FileBox, kHintFileBox);
    FileBox->OnDropDown = [this] { FileBoxDropDown(); };

    DelBtn = MakeSpeedButton(bar, "DelBtn", "Delete project", QRect(452, 50, 103, 30), TGlyph::Delete);
    SetHint(DelBtn, kHintDel);
    connect(DelBtn, &QToolButton::clicked, this, [this] { DelBtnClick(); });

    Label10 = MakeLabel(bar, "Label10", "COM Port", 608, 6);

    ComSpin = new TTextSpin(this);
    ComSpin->SetName("ComSpin");
    ComSpin->setObjectName("ComSpin");
    ComSpin->SetParent(bar);
    ComSpin->SetBounds(604, 20, 67, 23);
    SetHint(ComSpin, kHintComSpin);
    ComSpin->SetColTxtBack(clBlack);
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
    connect(HintsCheck, &QCheckBox::clicked, this, [this] { HintsCheckClick(); });

    Bevel1 = new TBevelPanel(bar, bvLowered, bvNone);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setGeometry(600, 50, 169, 31);
    SetHint(Bevel1, kHintPort);

    Label11 = MakeLabel(bar, "Label11", "Multiplexer at:", 608, 56);
    SetHint(Label11, kHintPort);

    ComPortLabel = new QLabel("none", bar);
    ComPortLabel->setObjectName("ComPortLabel");
    ComPortLabel->setGeometry(696, 56, 68, 16);
    SetHint(ComPortLabel, kHintPort);
}

void TMuxMain::BuildChannelPanel(int k) {
    const QString n = QString::number(k);
    auto name = [&](const char* base) { return (QString(base) + n).toStdString(); };

    auto* panel = new TBevelPanel(Panel9, bvLowered, bvRaised);
    panel->setObjectName(QString("Panel%1").arg(k + 1));
    panel->setGeometry(kPanelLeft[k], 4, 94, 265);
    Panel[k] = panel;

    auto* status = new TStatusLabel("?", panel);  // centred, word-wrapped
    status->setObjectName(QString::fromStdString(name("ProgStatus")));
    status->setGeometry(4, 1, 85, 26);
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

    auto* proj = new QLabel(panel);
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
        led->OnDragOver = [this](TObject* Sender, QObject* Source, int, int, TDragState, bool& Accept) {
            DnLdDragOver(dynamic_cast<QObject*>(Sender), Source, TCustomControl::DragData(), Accept);
        };
        led->OnDragDrop = [this](TObject* Sender, QObject* Source, int, int) {
            // A drop counts only where the drag-over accepts it.
            QObject* target = dynamic_cast<QObject*>(Sender);
            bool accept = false;
            DnLdDragOver(target, Source, TCustomControl::DragData(), accept);
            if (accept) {
                DnLdDragDrop(target, Source, TCustomControl::DragData());
            }
        };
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
    connect(DnLdBtn[k], &QPushButton::clicked, this, [this, b = DnLdBtn[k]] { DownloadButtonClick(b); });

    ProgBtn[k] = MakeSpeedButton(panel, name("ProgBtn").c_str(), "Program", QRect(4, 236, 85, 22), TGlyph::Program);
    ProgBtn[k]->setEnabled(false);
    ProgBtn[k]->setProperty("Tag", k);
    SetHint(ProgBtn[k], kHintProg);
    connect(ProgBtn[k], &QToolButton::clicked, this, [this, b = ProgBtn[k]] { ProgFlashClick(b); });
}

void TMuxMain::SetHint(QWidget* control, const char* hint) {
    control->setProperty(kHintProperty, QString::fromUtf8(hint));
    control->setToolTip(ShortHint(QString::fromUtf8(hint)));
    if (auto* drawn = dynamic_cast<TCustomControl*>(control)) {
        drawn->SetHint(hint);
        drawn->SetParentShowHint(false);
        drawn->SetShowHint(true);  // the form's switch decides (eventFilter)
        control->setToolTip(ShortHint(QString::fromUtf8(hint)));
    }
    control->installEventFilter(this);
}

void TMuxMain::MakeDropTarget(QWidget* control, int k) {
    control->setProperty("Tag", k);
    control->setAcceptDrops(true);
    control->installEventFilter(this);
}

QString TMuxMain::HintOf(const QObject* control) { return control->property(kHintProperty).toString(); }

QMimeData* TMuxMain::ProjectDragData() const {
    auto* data = new QMimeData;
    data->setData(ProjectMimeType, FileBox->currentText().toUtf8());
    return data;
}

bool TMuxMain::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ToolTip:
            // A status text cut short shows whole in its tooltip, whatever the switch.
            if (auto* status = dynamic_cast<TStatusLabel*>(watched); status && status->Elided()) {
                QString tip = status->text();
                if (FShowHint) tip += "\n\n" + status->toolTip();
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, status);
                return true;
            }
            // HintsCheck's own hint always shows; the others follow the switch.
            if (watched != HintsCheck && !FShowHint) {
                QToolTip::hideText();
                event->ignore();
                return true;
            }
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            if (dynamic_cast<TCustomControl*>(watched)) {
                break;  // the drawn controls raise their own OnDragOver
            }
            auto* e = static_cast<QDragMoveEvent*>(event);
            bool accept = false;
            DnLdDragOver(watched, e->source(), e->mimeData(), accept);
            if (accept) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            if (dynamic_cast<TCustomControl*>(watched)) {
                break;
            }
            auto* e = static_cast<QDropEvent*>(event);
            bool accept = false;
            DnLdDragOver(watched, e->source(), e->mimeData(), accept);
            if (accept) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
                DnLdDragDrop(watched, e->source(), e->mimeData());
            } else {
                e->ignore();
            }
            return true;
        }
        default:
            break;
    }
    return TForm::eventFilter(watched, event);
}

// ---- common steps ----------------------------------------------------------

void TMuxMain::Status(const QString& text) { FStatusPanel->setText(text); }

QString TMuxMain::StatusLine() const { return FStatusPanel->text(); }

void TMuxMain::BusyCursor() {
    if (!QApplication::overrideCursor()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

void TMuxMain::NormalCursor() {
    while (QApplication::overrideCursor()) {
        QApplication::restoreOverrideCursor();
    }
}

void TMuxMain::Beep() {
    ++FBeepCount;
    QApplication::beep();
}

void TMuxMain::Timer1On() {
    if (!Timer1->isActive()) {
        Timer1->start();
    }
}

void TMuxMain::Timer1Off() { Timer1->stop(); }

QString TMuxMain::Icp(int k, const char* ending) { return QString("ICP %1%2").arg(k + 1).arg(ending); }

void TMuxMain::ListFill() {
    for (int32_t index = 0; index < kMaxListed; ++index) {
        char text[CHANLINK_TEXT_SIZE] = {};
        TResultCode result = 0;
        Chanlink().GetFile(index, &result, text);
        if (result != rcOk) {
            break;
        }
        FileBox->addItem(FromText(text));
    }
}

int TMuxMain::TagOf(const QObject* sender) const {
    if (!sender) {
        return -1;
    }
    bool ok = false;
    const int k = sender->property("Tag").toInt(&ok);
    return ok && k >= 0 && k < 8 ? k : -1;
}

bool TMuxMain::IsProjectList(const QObject* source, const QMimeData* data) const {
    return source == FileBox || (data && data->hasFormat(ProjectMimeType));
}

void TMuxMain::SetShowHints(bool value) {
    FShowHint = value;
    if (!value) {
        QToolTip::hideText();
    }
}

// ---- form life -------------------------------------------------------------

void TMuxMain::FormCreate() {
    for (int k = 0; k < 8; ++k) {
        Channels[k] = tChannel{};
        Channels[k].ProgStatus = ProgStatus[k];
        Channels[k].ProjLabel = ProjLabel[k];
        Channels[k].DnLdBtn = DnLdBtn[k];
        Channels[k].ProgBtn = ProgBtn[k];
        Channels[k].Gauge = Gauge[k];
        Channels[k].LEDD = LEDD[k];
        Channels[k].LEDP = LEDP[k];
    }
    // The spinner brings a value outside its nine items back into range.
    ComSpin->SetPosition(IniEditor->ReadInt("Setup", "ComPort", 0));
    SetShowHints(IniEditor->ReadBool("Setup", "ShowHint", false));
    HintsCheck->setChecked(FShowHint);
    ListFill();
    if (FileBox->count() > 0) {
        FileBox->setCurrentIndex(0);
    } else {
        FileBox->setEditText(QString());
    }
    Status("ready");
}

void TMuxMain::FormClose() {
    Timer1Off();
    IniEditor->WriteInt("Setup", "ComPort", ComSpin->Position());
    IniEditor->WriteBool("Setup", "ShowHint", FShowHint);
}

void TMuxMain::closeEvent(QCloseEvent* event) {
    if (!FClosed) {
        FClosed = true;
        FormClose();
    }
    // The form is not freed here: a handler may still be waiting inside a
    // library call below this event. The program frees it after its loop.
    event->accept();
}

void TMuxMain::HintsCheckClick() { SetShowHints(HintsCheck->isChecked()); }

void TMuxMain::SmartTimerTimerEvent(TObject*, bool BlinkHigh) {
    for (const tChannel& c : Channels) {
        bool d = false;
        bool p = false;
        switch (c.State) {
            case chNotFound:
                break;
            case chError:
                d = BlinkHigh;
                p = BlinkHigh;
                break;
            case chIdle:
                d = BlinkHigh;
                p = !BlinkHigh;
                break;
            case chDownloading:
            case chProgramming:
                p = BlinkHigh;
                break;
        }
        c.LEDD->SetChecked(d);
        c.LEDP->SetChecked(p);
    }
}

// ---- search and project list -------------------------------------------------

void TMuxMain::SearchBtnClick() {
    BusyCursor();
    Timer1Off();
    // Disabling the focused Search button moves the focus on, into the project
    // box, which selects its text: one keystroke would replace the name. The
    // text stays unselected, and the focus returns to the button at the end.
    const bool searchHadFocus = SearchBtn->hasFocus();
    DnLdAllBtn->setEnabled(false);
    ProgAllBtn->setEnabled(false);
    SearchBtn->setEnabled(false);
    NewBtn->setEnabled(false);
    QWidget* const focusMovedTo = searchHadFocus ? QApplication::focusWidget() : nullptr;
    if (focusMovedTo && (focusMovedTo == FileBox || focusMovedTo == FileBox->lineEdit())) {
        FileBox->lineEdit()->deselect();
    }
    ComPortLabel->setText("none");
    for (tChannel& c : Channels) {
        c.State = chNotFound;
        c.DnLdBtn->setEnabled(false);
        c.ProgBtn->setEnabled(false);
        c.ProgStatus->setText("?");
        c.ProjLabel->setText(QString());
        c.Gauge->SetPercent(0);
    }
    Status("searching Multiplexer");

    char text[CHANLINK_TEXT_SIZE] = {};
    TResultCode result = 0;
    int32_t port = ComSpin->Position();
    Chanlink().CheckMultiplexer(&port, &result, text);
    Beep();
    if (result == rcBusy && !FClosed) {
        QMessageBox box(QMessageBox::Warning, "Warning", "Multiplexer is busy!\nReset Multiplexer?",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName("BusyQuestion");
        if (box.exec() == QMessageBox::Yes && !FClosed) {
            Chanlink().AbortAll();
            Chanlink().CheckMultiplexer(&port, &result, text);
        }
    }
    if (result == rcMultiplexerFound) {
        Status(QString("Multiplexer at COM%1 found").arg(port));
        ComPortLabel->setText(QString("COM%1").arg(port));
        bool allSound = true;
        for (int k = 0; k < 8 && !FClosed; ++k) {
            tChannel& c = Channels[k];
            Chanlink().CheckProgrammer(k, &result, text);
            if (result == rcIcpMemoryFailed) {
                Beep();
                c.State = chError;
                c.DnLdBtn->setEnabled(true);
                c.ProgBtn->setEnabled(false);
                c.ProgStatus->setText("ICP found memory error");
                Status(Icp(k, " found, but memory error"));
                allSound = false;
            } else if (result == rcIcpFound) {
                Beep();
                c.State = chIdle;
                c.DnLdBtn->setEnabled(true);
                c.ProgBtn->setEnabled(true);
                c.ProgStatus->setText("ICP found");
                int32_t value = 0;
                Chanlink().GetProjName(k, &value, &result, text);
                c.ProjLabel->setText(FromText(text));
                Status(Icp(k, " found"));
                int32_t accu = 0;
                Chanlink().GetACCUstate(k, &accu, &result, text);
                c.Gauge->SetPercent(accu);
            } else {
                c.ProgStatus->setText("not found");
                c.State = chNotFound;
                Status(Icp(k, " not found"));
            }
        }
        DnLdAllBtn->setEnabled(true);
        ProgAllBtn->setEnabled(allSound);
    } else {
        ComPortLabel->setText("none");
        Status("Multiplexer not found");
    }
    NormalCursor();
    SearchBtn->setEnabled(true);
    NewBtn->setEnabled(true);
    if (searchHadFocus && !FClosed && QApplication::focusWidget() == focusMovedTo) {
        SearchBtn->setFocus(Qt::OtherFocusReason);
    }
    Beep();
}

void TMuxMain::HideDialogPopups() {
    for (QCompleter* completer : OpenDlg->findChildren<QCompleter*>()) {
        if (QAbstractItemView* popup = completer->popup()) {
            popup->hide();
        }
    }
}

void TMuxMain::NewBtnClick() {
    Timer1Off();
    if (OpenDlg->exec() != QDialog::Accepted || OpenDlg->selectedFiles().isEmpty()) {
        return;
    }
    const QString path = OpenDlg->selectedFiles().first();
    char text[CHANLINK_TEXT_SIZE] = {};
    TResultCode result = 0;
    Chanlink().AddNewFile(path.toUtf8().constData(), &result, text);
    switch (result) {
        case rcFileError:
            Status("corrupted file");
            break;
        case rcAlreadyExists:
            Status("file already exists");
            break;
        case rcOk: {
            FileBox->clear();
            ListFill();
            // The added project is the list's current item, not only its text.
            const QString added = QFileInfo(path).completeBaseName();
            const int index = FileBox->findText(added, Qt::MatchFixedString);
            if (index >= 0) {
                FileBox->setCurrentIndex(index);
            }
            FileBox->setEditText(added);
            Status(QString("%1 projects found").arg(FileBox->count()));
            break;
        }
        case rcBusy:
            // Another command waits in the library; nothing was registered.
            Status("Multiplexer busy, project not added");
            break;
        default:
            Status("can not add project");
            break;
    }
}

void TMuxMain::DelBtnClick() {
    Timer1Off();
    const QString name = FileBox->currentText();
    if (name.isEmpty()) {
        Beep();
        return;
    }
    char text[CHANLINK_TEXT_SIZE] = {};
    TResultCode result = 0;
    Chanlink().DeleteFile(name.toUtf8().constData(), &result, text);
    if (result == rcOk) {
        FileBox->clear();
        ListFill();
        FileBox->setEditText(QString());
        Status("project deleted");
    } else {
        Status("can not delete project");
        Beep();
    }
}

void TMuxMain::FileBoxDropDown() { Status(QString("%1 projects found").arg(FileBox->count())); }

// ---- downloads -----------------------------------------------------------------

void TMuxMain::DownloadChannel(int k, bool guarded) {
    tChannel& c = Channels[k];
    const TChannelState former = c.State;
    c.State = chDownloading;
    c.ProgStatus->setText("downloading");

    const QByteArray project = FileBox->currentText().toUtf8();
    char text[CHANLINK_TEXT_SIZE] = {};
    TResultCode result = rcUnknown;
    QString message;
    if (guarded) {
        try {
            Chanlink().DownloadFile(project.constData(), k, &result, text);
            message = FromText(text);
        } catch (...) {
            result = rcUnknown;
            message = QString::fromUtf8(project);
        }
    } else {
        Chanlink().DownloadFile(project.constData(), k, &result, text);
        message = FromText(text);
    }

    auto downloadError = [&] {
        c.State = chError;
        c.ProgStatus->setText("download error");
        c.ProgBtn->setEnabled(false);
        ProgAllBtn->setEnabled(false);
        c.ProjLabel->setText(QString());
        Status(Icp(k, " download error"));
    };
    switch (result) {
        case rcOk:
            c.State = chIdle;
            c.ProgStatus->setText("idle");
            c.ProgBtn->setEnabled(true);
            c.ProjLabel->setText(FileBox->currentText());
            Status(Icp(k, " download ok"));
            break;
        case rcFileError:
        case rcFileNotFound:
            c.State = former;
            c.ProgStatus->setText(message);
            Status(Icp(k, " invalid file"));
            break;
        case rcParameterError:
        case rcEepromError:
        case rcFlashError:
        case rcDownloadError:
            downloadError();
            break;
        case rcBusy:
            // Turned away before anything was sent: the programmer holds what it held.
            c.State = former;
            c.ProgStatus->setText(message);
            Status(Icp(k, " busy"));
            break;
        case rcNoMultiplexer:
        case rcNotFound:
        case rcWrongType:
            // Refused before the download began; the library's text says why.
            c.State = former;
            c.ProgStatus->setText(message);
            Status(Icp(k, " not downloaded"));
            break;
        default:
            // Unknown outcome (a failure caught here, or a code the library
            // does not give for a download): the programmer's contents are in
            // doubt, so it must be downloaded again before programming.
            downloadError();
            break;
    }
}

void TMuxMain::DownloadButtonClick(QObject* Sender) {
    Timer1Off();
    BusyCursor();
    const int k = TagOf(Sender);
    if (k >= 0) DownloadIfReady(k, true);
    NormalCursor();
}

void TMuxMain::DownloadIfReady(int k, bool single) {
    tChannel& c = Channels[k];
    c.Gauge->SetPercent(0);
    switch (c.State) {
        case chError:
        case chIdle:
            if (!single) Status(Icp(k, " downloading"));
            DownloadChannel(k, single);
            break;
        case chDownloading:
        case chProgramming:
            Status(Icp(k, " busy"));
            break;
        case chNotFound:
            break;
    }
}

void TMuxMain::DnLdAllBtnClick() {
    Timer1Off();
    BusyCursor();
    for (int k = 0; k < 8 && !FClosed; ++k) DownloadIfReady(k, false);
    NormalCursor();
}

void TMuxMain::DnLdDragOver(QObject* Sender, QObject* Source, const QMimeData* Data, bool& Accept) {
    const int k = TagOf(Sender);
    Accept = k >= 0 && IsProjectList(Source, Data) && Channels[k].State == chIdle;
}

void TMuxMain::DnLdDragDrop(QObject* Sender, QObject* Source, const QMimeData* Data) {
    Timer1Off();
    if (!IsProjectList(Source, Data)) {
        return;
    }
    if (FileBox->currentText().isEmpty()) {
        Beep();
        return;
    }
    DownloadButtonClick(Sender);
}

// ---- programming and status polling ------------------------------------------

void TMuxMain::ProgramChannel(int k) {
    tChannel& c = Channels[k];
    c.Gauge->SetPercent(0);
    switch (c.State) {
        case chIdle: {
            BusyCursor();
            Status(Icp(k, " programming"));
            c.ProgStatus->setText("programming");
            c.State = chProgramming;
            char text[CHANLINK_TEXT_SIZE] = {};
            TResultCode result = rcUnknown;
            Chanlink().ProgDevice(k, &result, text);
            c.ProgStatus->setText(FromText(text));
            if (result == rcOk) {
                c.State = chProgramming;  // whatever a poll inside the call did
            } else {
                // The start was refused (no multiplexer, no ICP, busy): no
                // cycle runs, so the channel is idle and shows the reason.
                c.State = chIdle;
                Status(Icp(k, " programming refused"));
            }
            break;
        }
        case chError:
            Status(Icp(k, " memory error"));
            break;
        case chDownloading:
        case chProgramming:
            Status(Icp(k, " busy"));
            break;
        case chNotFound:
            break;
    }
}

void TMuxMain::ProgFlashClick(QObject* Sender) {
    Timer1On();
    const int k = TagOf(Sender);
    if (k >= 0) {
        ProgramChannel(k);
    }
}

void TMuxMain::ProgAllBtnClick() {
    Timer1On();
    for (int k = 0; k < 8 && !FClosed; ++k) {
        ProgramChannel(k);
    }
}

void TMuxMain::Timer1Timer() {
    int done = 0;
    for (int k = 0; k < 8; ++k) {
        tChannel& c = Channels[k];
        if (c.State != chProgramming) {
            ++done;
            continue;
        }
        char text[CHANLINK_TEXT_SIZE] = {};
        TResultCode result = rcUnknown;
        Chanlink().GetProgStatus(k, &result, text);
        if (text[0] != '\0') {
            c.ProgStatus->setText(FromText(text));
        }
        if (result >= rcPowerDown && result <= rcProgVerifyOk) {
            c.State = chIdle;
            ++done;
        }
    }
    if (done == 8) {
        NormalCursor();
        Timer1Off();
    }
}
