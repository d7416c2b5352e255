// The main form of the demonstration program: its components (the layout in
// MuxMainLayout.h), the channel table and the handlers that drive the
// programming library through its exports (ChanlinkApi.h) synchronously on
// the GUI thread. While a call waits, the library dispatches the window's
// events, so clicks and timers may run inside a call.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "MuxMainLayout.h"
#include "chanlink.h"

class QMimeData;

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

class TMuxMain : public TMuxMainLayout {
public:
    // Builds the form from its description, binds its events, then runs
    // FormCreate.
    explicit TMuxMain(QWidget* parent = nullptr);
    ~TMuxMain() override;

    std::array<tChannel, CHANLINK_CHANNELS> Channels{};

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
    // The window was asked to close: handlers stop before their next library
    // call. Asked while a call runs, the window stays, its commands disabled,
    // until that call has returned; then it closes and the loop ends.
    bool Closed() const { return closed_; }
    int BeepCount() const { return beepCount_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Binds the components' events to the handlers, as the form's
    // description names them.
    void BindEvents();

    // Common steps.
    void Status(const QString& text);
    void BusyCursor();
    void NormalCursor();
    void Beep();
    void ListFill();
    void Timer1On();
    void Timer1Off();
    static QString Icp(int k, const char* ending);
    // The library's texts for a store that failed, not the project file.
    static constexpr const char* kStoreNotSavedText = CHANLINK_STORE_NOT_SAVED_TEXT;
    static constexpr const char* kStoreInUseText = CHANLINK_STORE_IN_USE_TEXT;
    static bool StoreFailed(const char* Text);
    static bool StoreNotSaved(TResultCode Result, const char* Text);
    // The store could not be saved: the window closes and the loop ends.
    void EndAfterFailedSave();

    // What the status line names while a close waits for the running call.
    static constexpr const char* kDownloadCall = "download";
    static constexpr const char* kSearchCall = "search";
    static constexpr const char* kCommandCall = "command";
    // Every library call runs through here, `what` naming it for the status
    // line. Calls nest (the library dispatches the window's events while it
    // waits); a close asked for meanwhile is finished when the outermost one
    // returns. After a close no call starts: fn is not called then, and the
    // caller finds its result variables as it set them.
    template <typename Fn>
    void LibraryCall(const char* what, Fn&& fn);
    // The running call has returned: the window closes, the loop ends.
    void FinishClose();

    // A channel command on channel k by the channel's state: serve() for an
    // idle channel, onError() for one in error; one that is downloading or
    // programming only says "busy", one not found gets nothing.
    template <typename Serve, typename OnError>
    void ByState(int k, Serve serve, OnError onError);
    void DownloadChannel(int k, bool guarded);
    // A channel's Download and Program buttons as its state allows them.
    static void ShowChannelButtons(tChannel& c);
    // One channel of Download or Download all: downloads an idle or failed
    // channel, says "busy" for one that is downloading or programming.
    void DownloadIfReady(int k, bool single);
    void ProgramChannel(int k);
    // Closes what the open dialog's name completion left open.
    void HideDialogPopups();
    int TagOf(const QObject* sender) const;
    bool IsProjectList(const QObject* source, const QMimeData* data) const;

    bool FShowHint = false;
    bool closed_ = false;
    bool closePending_ = false;
    int callDepth_ = 0;
    // Searches started, and those the library ran (not turned away as busy):
    // a download tells by them whether a search came inside its call.
    unsigned searchesStarted_ = 0;
    unsigned portSearches_ = 0;
    const char* runningCall_ = kCommandCall;
    int beepCount_ = 0;
};
