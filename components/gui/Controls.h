// Drawn controls on Qt Widgets. A control is a QWidget and a TComponent: its
// owner frees it, its parent widget shows it. It owns a canvas of its size;
// Paint() draws all of it, immediate draws change only their element, and
// Invalidate() is the deferred repaint that leads to Paint() at the next
// paint event. Messages that the components handle arrive through Perform().
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gui/Classes.h"
#include "gui/Graphics.h"

class QMenu;
class QMimeData;

// Messages (values as the system's).
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t CM_ENABLEDCHANGED = 0xB00C;
constexpr uint32_t CM_FONTCHANGED = 0xB00E;
constexpr uint32_t CM_BUTTONPRESSED = 0xB018;

struct TMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlag : uint16_t {
    ssShift = 1,
    ssAlt = 2,
    ssCtrl = 4,
    ssLeft = 8,
    ssRight = 16,
    ssMiddle = 32,
    ssDouble = 64
};
using TShiftState = uint16_t;

enum TDragMode { dmManual, dmAutomatic };
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crDrag = -12;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
// Source: the widget the drag started from (a list box of the program, a
// control), nullptr for a drag from another process; its data is in
// TCustomControl::DragData() while the event runs.
using TDragOverEvent =
    std::function<void(TObject* Sender, QObject* Source, int X, int Y, TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, QObject* Source, int X, int Y)>;
using TEndDragEvent = std::function<void(TObject* Sender, QObject* Target, int X, int Y)>;

class TCustomControl : public QWidget, public TComponent {
public:
    explicit TCustomControl(TComponent* AOwner);
    ~TCustomControl() override;

    // ---- class library properties ----
    int32_t Left() const { return x(); }
    int32_t Top() const { return y(); }
    int32_t Width() const { return width(); }
    int32_t Height() const { return height(); }
    void SetLeft(int32_t v) { SetBounds(v, Top(), Width(), Height()); }
    void SetTop(int32_t v) { SetBounds(Left(), v, Width(), Height()); }
    void SetWidth(int32_t v) { SetBounds(Left(), Top(), v, Height()); }
    void SetHeight(int32_t v) { SetBounds(Left(), Top(), Width(), v); }
    void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
    TRect ClientRect() const { return TRect{0, 0, Width(), Height()}; }

    QWidget* Parent() const { return parentWidget(); }
    void SetParent(QWidget* AParent);  // shows the control with its parent when Visible

    // The control's own flag: a control disabled only through its parent
    // still reads true (Qt's WA_Disabled follows the parents, WA_ForceDisabled
    // is the widget's own setEnabled).
    bool Enabled() const { return !testAttribute(Qt::WA_ForceDisabled); }
    void SetEnabled(bool value);  // then CM_ENABLEDCHANGED (also after QWidget::setEnabled)
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);

    TFont& Font() { return FFont; }
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool value) { FParentFont = value; }
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool value) { FParentColor = value; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool value);
    bool ParentShowHint() const { return FParentShowHint; }
    void SetParentShowHint(bool value) { FParentShowHint = value; }
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& value);
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor value);
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign value) { FAlign = value; }
    QMenu* PopUpMenu() const { return FPopUpMenu; }
    void SetPopUpMenu(QMenu* menu) { FPopUpMenu = menu; }
    int HelpContext() const { return FHelpContext; }
    void SetHelpContext(int v) { FHelpContext = v; }
    TDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDragMode v) { FDragMode = v; }
    TCursor DragCursor() const { return FDragCursor; }
    void SetDragCursor(TCursor v) { FDragCursor = v; }

    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TEndDragEvent OnEndDrag;
    TMouseEvent OnMouseDown;  // raised by the class library's own press handling
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent onDblClick;

    // ---- painting ----
    TCanvas& Canvas() {
        FitImage();
        return FCanvas;
    }
    void Invalidate();  // deferred repaint of the whole control
    void Update();  // a pending repaint now
    void Repaint();  // Paint at once
    bool PaintPending() const { return needsPaint_; }

    // Sends a message to the control and returns its result (SendMessage).
    intptr_t Perform(uint32_t Msg, uintptr_t WParam = 0, intptr_t LParam = 0);
    // The window exists: it has been shown once, or a message needed it.
    bool HandleAllocated() const { return handleAllocated_; }
    void HandleNeeded() { handleAllocated_ = true; }

    // Data of the drag that an OnDragOver or OnDragDrop handler runs for.
    static const QMimeData* DragData();

protected:
    virtual void Paint();
    virtual void WndProc(TMessage& Message);
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void DblClick();
    virtual void CMEnabledChanged();
    virtual void CMFontChanged();
    virtual void WMSize() {}
    // Raised once the component has been read from a form resource.
    void Loaded() override;

    // Qt side.
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The canvas's image at the control's size, keeping what was drawn.
    QImage& FitImage();
    void CanvasDrawn(const QRect& area);
    void BeginAutoDrag();
    void EnabledFlagChanged();  // CM_ENABLEDCHANGED once per change of the own flag

    QImage image_;  // declared before the canvas that draws on it
    TCanvas FCanvas;
    TFont FFont;
    bool needsPaint_ = true;
    bool inPaintEvent_ = false;
    bool handleAllocated_ = false;
    bool FVisible = true;
    bool enabledSeen_ = true;  // the own Enabled flag as CM_ENABLEDCHANGED last reported it
    bool FParentFont = true;
    bool FParentColor = false;
    bool FShowHint = false;
    bool FParentShowHint = true;
    std::string FHint;
    TCursor FCursor = crDefault;
    TAlign FAlign = alNone;
    QMenu* FPopUpMenu = nullptr;
    int FHelpContext = 0;
    TDragMode FDragMode = dmManual;
    TCursor FDragCursor = crDrag;
};

// A form: the owner of its components and the parent widget of its controls.
class TForm : public QWidget, public TComponent {
public:
    explicit TForm(TComponent* AOwner = nullptr, QWidget* parent = nullptr);
    ~TForm() override;
};
