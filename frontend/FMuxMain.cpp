#include "FMuxMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <cstdio>
#include <cstring>

#include "ChanlinkApi.h"
#include "gui/GaugeGp.h"
#include "gui/IniEditor.h"
#include "gui/LedCheck.h"
#include "gui/SmartTimer.h"
#include "gui/TextSpin.h"

namespace {

// The engine never lists more projects than its store can hold; the bound
// only keeps a misbehaving library from hanging the list fill.
constexpr int kMaxListed = 100000;

// A text from the library. A name in it may be the project header's copy,
// whose byte limit can cut a character in two: the cut character's first bytes
// at the end are dropped, not shown as a replacement glyph.
QString FromText(const char* text) {
    std::size_t length = std::strlen(text);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The last character's start, at most three bytes back: a lead byte
    // announces how many bytes its character has.
    std::size_t start = length;
    while (start > 0 && length - start < 3 && (byte(start - 1) & 0xC0) == 0x80) --start;
    if (start > 0) {
        const unsigned char lead = byte(start - 1);
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (lead >= 0xC0 && length - (start - 1) < need) length = start - 1;
    }
    return QString::fromUtf8(text, static_cast<qsizetype>(length));
}

}  // namespace

// ---- building --------------------------------------------------------------

TMuxMain::TMuxMain(QWidget* parent) : TMuxMainLayout(parent) {
    BindEvents();
    // The pointers in Channels are null until FormCreate has run its channel loop, so no handler
    // that reads them may run before that.
    FormCreate();
}

TMuxMain::~TMuxMain() {
    Timer1->stop();
    // The override cursor belongs to the application, not to the form, and would outlive it.
    NormalCursor();
}

void TMuxMain::BindEvents() {
    connect(SearchBtn, &QPushButton::clicked, this, [this] { SearchBtnClick(); });
    connect(NewBtn, &QPushButton::clicked, this, [this] { NewBtnClick(); });
    connect(DnLdAllBtn, &QToolButton::clicked, this, [this] { DnLdAllBtnClick(); });
    connect(ProgAllBtn, &QToolButton::clicked, this, [this] { ProgAllBtnClick(); });
    FileBox->OnDropDown = [this] { FileBoxDropDown(); };
    connect(DelBtn, &QToolButton::clicked, this, [this] { DelBtnClick(); });
    // clicked is raised by the operator but not by setChecked, so FormCreate can set the box
    // without running HintsCheckClick.
    connect(HintsCheck, &QCheckBox::clicked, this, [this] { HintsCheckClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    SmartTimer->TimerEvent = [this](TObject* Sender, bool BlinkHigh) { SmartTimerTimerEvent(Sender, BlinkHigh); };
    // The name field's completion list is a window of its own and would stay
    // over the channel panels once the dialog has closed.
    connect(OpenDlg, &QDialog::finished, this, [this] { HideDialogPopups(); });

    for (int k = 0; k < CHANLINK_CHANNELS; ++k) {
        // The lambda hands over the button itself; the handler finds the channel through the
        // button's Tag property. Buttons and drop targets can therefore share DownloadButtonClick.
        connect(DnLdBtn[k], &QPushButton::clicked, this, [this, b = DnLdBtn[k]] { DownloadButtonClick(b); });
        connect(ProgBtn[k], &QToolButton::clicked, this, [this, b = ProgBtn[k]] { ProgFlashClick(b); });
        // The LEDs raise their own drag events; the other drop targets' go
        // through eventFilter.
        for (TLedCheck* led : {LEDD[k], LEDP[k]}) {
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
        }
    }
}

// Returning true ends the event here; a break passes it on to TForm. Drags over ordinary widgets
// are always answered here, accepted or not, so the widgets' own drag handling never sees them.
bool TMuxMain::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ToolTip:
            // A status text cut short shows whole in its tooltip, whatever the switch.
            if (auto* status = dynamic_cast<TStatusLabel*>(watched); status && status->Elided()) {
                QString tip = status->text();
                // With hints on, the label's normal hint follows the full text after a blank line;
                // with hints off the full text stands alone.
                if (FShowHint) tip += "\n\n" + status->toolTip();
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, status);
                return true;
            }
            // HintsCheck's own hint always shows; the others follow the switch.
            if (watched != HintsCheck && !FShowHint) {
                // Hides a tooltip that another control may still have on screen.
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
            // A drag-enter event is a kind of drag-move event in Qt, so this one cast serves both
            // cases.
            auto* e = static_cast<QDragMoveEvent*>(event);
            bool accept = false;
            DnLdDragOver(watched, e->source(), e->mimeData(), accept);
            if (accept) {
                // TFileBox starts its drags with the copy action alone, so copy is the action to
                // answer with.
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
            // The test is made again at the drop, because the channel may have left the idle state
            // since the last drag-move.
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
        default: break;
    }
    return TForm::eventFilter(watched, event);
}

// ---- common steps ----------------------------------------------------------

template <typename Fn>
void TMuxMain::LibraryCall(const char* what, Fn&& fn) {
    if (closed_) return;  // the program ends: nothing new is started
    if (callDepth_++ == 0) runningCall_ = what;
    struct Leave {
        TMuxMain& form;
        ~Leave() {
            if (--form.callDepth_ == 0 && form.closePending_) form.FinishClose();
        }
    } leave{*this};
    fn();
}

void TMuxMain::Status(const QString& text) {
    // While the window waits to close, its line says so.
    if (!closePending_) statusPanel_->setText(text);
}

QString TMuxMain::StatusLine() const { return statusPanel_->text(); }

void TMuxMain::BusyCursor() {
    // Qt keeps override cursors on a stack. Pushing only onto an empty one keeps repeated calls,
    // such as one per channel in Program all, from piling up.
    if (!QApplication::overrideCursor()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

void TMuxMain::NormalCursor() {
    // Empties the whole stack, so one call is enough however many cursors were pushed.
    while (QApplication::overrideCursor()) {
        QApplication::restoreOverrideCursor();
    }
}

void TMuxMain::Beep() {
    ++beepCount_;
    QApplication::beep();
}

void TMuxMain::Timer1On() {
    // Starting a running QTimer begins its interval anew. The test keeps a click on a second
    // channel from putting off the poll that is already due.
    if (!Timer1->isActive()) {
        Timer1->start();
    }
}

void TMuxMain::Timer1Off() { Timer1->stop(); }

// k counts from zero but the operator's numbering from one: Icp(0, " found") gives "ICP 1 found".
// The ending brings its own leading space.
QString TMuxMain::Icp(int k, const char* ending) { return QString("ICP %1%2").arg(k + 1).arg(ending); }

void TMuxMain::ListFill() {
    for (int32_t index = 0; index < kMaxListed; ++index) {
        char text[CHANLINK_TEXT_SIZE] = {};
        TResultCode result = 0;
        LibraryCall(kCommandCall, [&] { Chanlink().GetFile(index, &result, text); });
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
    // A widget without a Tag property yields an invalid value, toInt reports failure and the
    // result is -1. The range test matters because callers use the result directly as an index
    // into Channels.
    const int k = sender->property("Tag").toInt(&ok);
    return ok && k >= 0 && k < CHANLINK_CHANNELS ? k : -1;
}

bool TMuxMain::IsProjectList(const QObject* source, const QMimeData* data) const {
    // Either sign is enough: the drag started from this form's own box, or its data carries the
    // format that TFileBox::DragData writes. Source may be null, so the format has to work alone.
    return source == FileBox || (data && data->hasFormat(TFileBox::kMimeType));
}

void TMuxMain::SetShowHints(bool value) {
    FShowHint = value;
    if (!value) {
        QToolTip::hideText();
    }
}

// ---- form life -------------------------------------------------------------

void TMuxMain::FormCreate() {
    for (int k = 0; k < CHANLINK_CHANNELS; ++k) {
        // Starts each channel as chNotFound, so the channel commands do nothing until a search has
        // found a programmer.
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
    // Stores the same spinner position that FormCreate reads back, under the same section and key.
    IniEditor->WriteInt("Setup", "ComPort", ComSpin->Position());
    IniEditor->WriteBool("Setup", "ShowHint", FShowHint);
}

void TMuxMain::closeEvent(QCloseEvent* event) {
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    if (callDepth_ > 0) {
        // A library call waits below this event and cannot be cut short: the
        // window stays until it has returned, and says so.
        event->ignore();
        if (!closePending_) {
            Status(QString("closing after the running %1").arg(runningCall_));
            closePending_ = true;
            Panel10->setEnabled(false);
            Panel9->setEnabled(false);
            // A question or the open dialog would hold the running call.
            for (QDialog* dialog : findChildren<QDialog*>()) {
                if (dialog->isVisible()) dialog->reject();
            }
        }
        return;
    }
    // The form is not freed here: a handler may still be waiting inside a
    // library call below this event. The program frees it after its loop.
    event->accept();
}

void TMuxMain::FinishClose() {
    closePending_ = false;
    close();
    QCoreApplication::exit(0);
}

void TMuxMain::HintsCheckClick() { SetShowHints(HintsCheck->isChecked()); }

void TMuxMain::SmartTimerTimerEvent(TObject*, bool BlinkHigh) {
    // The two LEDs tell the states apart by rhythm: both together for an error, in turn for idle,
    // LEDP alone while downloading or programming, both dark when not found. For an idle channel
    // BlinkHigh true gives LEDD on and LEDP off, and the next phase swaps them.
    for (const tChannel& c : Channels) {
        bool d = false;
        bool p = false;
        switch (c.State) {
            case chNotFound: break;
            case chError:
                d = BlinkHigh;
                p = BlinkHigh;
                break;
            case chIdle:
                d = BlinkHigh;
                p = !BlinkHigh;
                break;
            case chDownloading:
            case chProgramming: p = BlinkHigh; break;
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
    ++searchesStarted_;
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
    LibraryCall(kSearchCall, [&] { Chanlink().CheckMultiplexer(&port, &result, text); });
    if (result != rcBusy) ++portSearches_;
    Beep();
    if (result == rcBusy && !closed_) {
        QMessageBox box(QMessageBox::Warning, "Warning", "Multiplexer is busy!\nReset Multiplexer?",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName("BusyQuestion");
        if (box.exec() == QMessageBox::Yes && !closed_) {
            LibraryCall(kSearchCall, [&] { Chanlink().AbortAll(); });
            LibraryCall(kSearchCall, [&] { Chanlink().CheckMultiplexer(&port, &result, text); });
            if (result != rcBusy) ++portSearches_;
        }
    }
    if (result == rcMultiplexerFound) {
        Status(QString("Multiplexer at COM%1 found").arg(port));
        ComPortLabel->setText(QString("COM%1").arg(port));
        bool allSound = true;
        for (int k = 0; k < CHANLINK_CHANNELS && !closed_; ++k) {
            tChannel& c = Channels[k];
            LibraryCall(kSearchCall, [&] { Chanlink().CheckProgrammer(k, &result, text); });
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
                LibraryCall(kSearchCall, [&] { Chanlink().GetProjName(k, &value, &result, text); });
                c.ProjLabel->setText(FromText(text));
                Status(Icp(k, " found"));
                int32_t accu = 0;
                LibraryCall(kSearchCall, [&] { Chanlink().GetACCUstate(k, &accu, &result, text); });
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
    if (searchHadFocus && !closed_ && QApplication::focusWidget() == focusMovedTo) {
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
    LibraryCall(kCommandCall, [&] { Chanlink().AddNewFile(path.toUtf8().constData(), &result, text); });
    switch (result) {
        case rcFileError:
            // A sound project file is not called corrupted when the store failed.
            Status(StoreFailed(text) ? QString::fromUtf8(text) : QString("corrupted file"));
            break;
        case rcAlreadyExists: Status("file already exists"); break;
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
        default: Status("can not add project"); break;
    }
    if (StoreNotSaved(result, text)) EndAfterFailedSave();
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
    LibraryCall(kCommandCall, [&] { Chanlink().DeleteFile(name.toUtf8().constData(), &result, text); });
    if (result == rcOk) {
        FileBox->clear();
        ListFill();
        FileBox->setEditText(QString());
        Status("project deleted");
    } else {
        Status("can not delete project");
        Beep();
        if (StoreNotSaved(result, text)) EndAfterFailedSave();
    }
}

bool TMuxMain::StoreFailed(const char* Text) {
    return std::strcmp(Text, kStoreNotSavedText) == 0 || std::strcmp(Text, kStoreInUseText) == 0;
}

bool TMuxMain::StoreNotSaved(TResultCode Result, const char* Text) {
    return Result == rcFileError && std::strcmp(Text, kStoreNotSavedText) == 0;
}

void TMuxMain::EndAfterFailedSave() {
    // The program ends when its store could not be saved, as it always has:
    // the window closes as the operator would close it, and the loop ends once
    // this handler has returned to it.
    std::fprintf(stderr, "chanview: %s; the program ends\n", kStoreNotSavedText);
    close();
    QCoreApplication::exit(0);
}

void TMuxMain::FileBoxDropDown() { Status(QString("%1 projects found").arg(FileBox->count())); }

// ---- downloads -----------------------------------------------------------------

void TMuxMain::DownloadChannel(int k, bool guarded) {
    tChannel& c = Channels[k];
    TChannelState former = c.State;
    const unsigned searchesBefore = searchesStarted_;
    const unsigned portSearchesBefore = portSearches_;
    c.State = chDownloading;
    c.ProgStatus->setText("downloading");

    const QByteArray project = FileBox->currentText().toUtf8();
    char text[CHANLINK_TEXT_SIZE] = {};
    TResultCode result = rcUnknown;
    QString message;
    auto download = [&] { Chanlink().DownloadFile(project.constData(), k, &result, text); };
    if (guarded) {
        try {
            LibraryCall(kDownloadCall, download);
            message = FromText(text);
        } catch (...) {
            result = rcUnknown;
            message = QString::fromUtf8(project);
        }
    } else {
        LibraryCall(kDownloadCall, download);
        message = FromText(text);
    }

    // A search started while the call ran has reset the panel. When the
    // library searched the ports, the line was taken from under this download:
    // the search's verdict on the channel is the newer one, and a download
    // that did not end well is in doubt whatever its code. A search that the
    // library turned away touched nothing, so the channel's own state holds.
    const bool searched = searchesStarted_ != searchesBefore;
    const bool lineTaken = portSearches_ != portSearchesBefore;
    if (lineTaken) former = c.State;

    auto downloadError = [&] {
        c.State = chError;
        c.ProgStatus->setText("download error");
        c.ProgBtn->setEnabled(false);
        ProgAllBtn->setEnabled(false);
        c.ProjLabel->setText(QString());
        Status(Icp(k, " download error"));
    };
    // The channel as it was, with the library's reason.
    auto asBefore = [&](const char* ending) {
        c.State = former;
        c.ProgStatus->setText(message);
        Status(Icp(k, ending));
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
        case rcFileNotFound: asBefore(" invalid file"); break;
        case rcParameterError:
        case rcEepromError:
        case rcFlashError:
        case rcDownloadError: downloadError(); break;
        case rcBusy:
            // Turned away before anything was sent: the programmer holds what it held.
            lineTaken ? downloadError() : asBefore(" busy");
            break;
        case rcNoMultiplexer:
        case rcNotFound:
        case rcWrongType:
            // Refused before the download began; the library's text says why.
            lineTaken ? downloadError() : asBefore(" not downloaded");
            break;
        default:
            // Unknown outcome (a failure caught here, or a code the library
            // does not give for a download): the programmer's contents are in
            // doubt, so it must be downloaded again before programming.
            downloadError();
            break;
    }
    // The Download button stays usable after every outcome, also when a search
    // meanwhile disabled it; the Program button follows the state.
    if (searched) ShowChannelButtons(c);
}

void TMuxMain::ShowChannelButtons(tChannel& c) {
    c.DnLdBtn->setEnabled(c.State == chIdle || c.State == chError);
    c.ProgBtn->setEnabled(c.State == chIdle);
}

void TMuxMain::DownloadButtonClick(QObject* Sender) {
    Timer1Off();
    BusyCursor();
    const int k = TagOf(Sender);
    // A sender without a valid channel tag gives -1 and is ignored.
    if (k >= 0) DownloadIfReady(k, true);
    NormalCursor();
}

// The state is read at the moment of the command, so a handler that runs inside another one's
// library call sees what that one has already written. The switch names every state and has no
// default, which lets compiler warnings point here when a state is added.
template <typename Serve, typename OnError>
void TMuxMain::ByState(int k, Serve serve, OnError onError) {
    switch (Channels[k].State) {
        case chIdle: serve(); break;
        case chError: onError(); break;
        case chDownloading:
        case chProgramming: Status(Icp(k, " busy")); break;
        case chNotFound: break;
    }
}

void TMuxMain::DownloadIfReady(int k, bool single) {
    Channels[k].Gauge->SetPercent(0);
    // A channel in error may be downloaded again.
    auto download = [this, k, single] {
        if (!single) Status(Icp(k, " downloading"));
        // single also serves as the guarded flag: the button and the drop catch exceptions,
        // Download all does not.
        DownloadChannel(k, single);
    };
    // The same action is given for idle and for error, unlike in ProgramChannel, where an error
    // only brings a message.
    ByState(k, download, download);
}

void TMuxMain::DnLdAllBtnClick() {
    Timer1Off();
    BusyCursor();
    // The window can be closed during one channel's download; the channels after it are then not
    // started.
    for (int k = 0; k < CHANLINK_CHANNELS && !closed_; ++k) DownloadIfReady(k, false);
    NormalCursor();
}

void TMuxMain::DnLdDragOver(QObject* Sender, QObject* Source, const QMimeData* Data, bool& Accept) {
    const int k = TagOf(Sender);
    Accept = k >= 0 && !closed_ && IsProjectList(Source, Data) && Channels[k].State == chIdle;
}

void TMuxMain::DnLdDragDrop(QObject* Sender, QObject* Source, const QMimeData* Data) {
    Timer1Off();
    if (!IsProjectList(Source, Data)) {
        return;
    }
    // The project comes from the box's current text, which DownloadChannel reads, and not from the
    // dragged data. Without a name there is nothing to send.
    if (FileBox->currentText().isEmpty()) {
        Beep();
        return;
    }
    // Any drop target will do as Sender, because only its Tag is read.
    DownloadButtonClick(Sender);
}

// ---- programming and status polling ------------------------------------------

void TMuxMain::ProgramChannel(int k) {
    tChannel& c = Channels[k];
    c.Gauge->SetPercent(0);
    auto program = [this, k, &c] {
        BusyCursor();
        Status(Icp(k, " programming"));
        c.ProgStatus->setText("programming");
        c.State = chProgramming;
        char text[CHANLINK_TEXT_SIZE] = {};
        TResultCode result = rcUnknown;
        LibraryCall(kCommandCall, [&] { Chanlink().ProgDevice(k, &result, text); });
        c.ProgStatus->setText(FromText(text));
        if (result == rcOk) {
            c.State = chProgramming;  // whatever a poll inside the call did
        } else {
            // The start was refused (no multiplexer, no ICP, busy): no
            // cycle runs, so the channel is idle and shows the reason.
            c.State = chIdle;
            Status(Icp(k, " programming refused"));
        }
    };
    ByState(k, program, [this, k] { Status(Icp(k, " memory error")); });
}

void TMuxMain::ProgFlashClick(QObject* Sender) {
    // Started before the outcome is known. If the start is refused and nothing else is
    // programming, the first tick stops the timer and restores the cursor.
    Timer1On();
    const int k = TagOf(Sender);
    if (k >= 0) {
        ProgramChannel(k);
    }
}

void TMuxMain::ProgAllBtnClick() {
    Timer1On();
    // ProgDevice only starts a cycle, so the channels are started one after another and then run
    // side by side under the one timer.
    for (int k = 0; k < CHANLINK_CHANNELS && !closed_; ++k) {
        ProgramChannel(k);
    }
}

void TMuxMain::Timer1Timer() {
    int done = 0;
    for (int k = 0; k < CHANLINK_CHANNELS; ++k) {
        tChannel& c = Channels[k];
        if (c.State != chProgramming) {
            ++done;
            continue;
        }
        char text[CHANLINK_TEXT_SIZE] = {};
        TResultCode result = rcUnknown;
        LibraryCall(kCommandCall, [&] { Chanlink().GetProgStatus(k, &result, text); });
        if (text[0] != '\0') {
            c.ProgStatus->setText(FromText(text));
        }
        if (result >= rcPowerDown && result <= rcProgVerifyOk) {
            c.State = chIdle;
            ++done;
        }
    }
    if (done == CHANLINK_CHANNELS) {
        NormalCursor();
        Timer1Off();
    }
}
