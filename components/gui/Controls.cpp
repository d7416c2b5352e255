#include "gui/Controls.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

namespace {

// Borrowed from the Qt event whose drag handler is running, so a handler must not keep the
// pointer.
const QMimeData* g_dragData = nullptr;

// Restores the previous pointer instead of null, so a drag event nested inside a handler leaves
// the outer handler's data in place.
struct DragDataScope {
    explicit DragDataScope(const QMimeData* data) : saved(g_dragData) { g_dragData = data; }
    ~DragDataScope() { g_dragData = saved; }
    const QMimeData* saved;
};

TMouseButton ToButton(Qt::MouseButton b) {
    switch (b) {
        case Qt::RightButton: return mbRight;
        case Qt::MiddleButton: return mbMiddle;
        default: return mbLeft;
    }
}

// Combines flags by OR: a left press with Ctrl held gives ssCtrl | ssLeft = 4 + 8 = 12.
TShiftState ToShift(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    TShiftState s = 0;
    if (mods & Qt::ShiftModifier) s |= ssShift;
    if (mods & Qt::AltModifier) s |= ssAlt;
    if (mods & Qt::ControlModifier) s |= ssCtrl;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

}  // namespace

TCustomControl::TCustomControl(TComponent* AOwner)
    : QWidget(nullptr), TComponent(AOwner), FCanvas(image_, [this](const QRect& area) { CanvasDrawn(area); }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    setMouseTracking(true);
    FFont.OnChange = [this](TObject*) {
        FParentFont = false;
        Perform(CM_FONTCHANGED);
    };
}

TCustomControl::~TCustomControl() = default;

const QMimeData* TCustomControl::DragData() { return g_dragData; }

void TCustomControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
    setGeometry(ALeft, ATop, std::max(0, AWidth), std::max(0, AHeight));
    FitImage();  // a hidden widget gets its resize event only when shown
}

void TCustomControl::SetParent(QWidget* AParent) {
    if (AParent == parentWidget()) return;
    // QWidget::setParent() moves the widget to the new parent's origin and hides it, so the
    // geometry is put back and the control shown again.
    QRect geometry = this->geometry();
    setParent(AParent);
    setGeometry(geometry);
    if (AParent && FVisible) setVisible(true);
}

void TCustomControl::SetEnabled(bool value) {
    if (value == Enabled()) return;
    setEnabled(value);  // changeEvent sends CM_ENABLEDCHANGED when the widget's state changes
    // Under a disabled parent Qt reports no change; the own flag changed all the same.
    EnabledFlagChanged();
}

void TCustomControl::EnabledFlagChanged() {
    // SetEnabled() can get here twice, through changeEvent() and directly; the second call finds
    // the flag already seen, so one change sends one message.
    if (Enabled() == enabledSeen_) return;
    enabledSeen_ = Enabled();
    Perform(CM_ENABLEDCHANGED);
}

void TCustomControl::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only a change of the control's own flag, not one inherited from a parent.
    if (event->type() == QEvent::EnabledChange) EnabledFlagChanged();
}

void TCustomControl::SetVisible(bool value) {
    FVisible = value;
    // Showing a widget without a parent would open it as a window of its own; FVisible remembers
    // the wish until SetParent() acts on it.
    if (parentWidget() || !value) setVisible(value);
}

void TCustomControl::SetShowHint(bool value) {
    FShowHint = value;
    setToolTip(FShowHint ? QString::fromStdString(FHint) : QString());
}

void TCustomControl::SetHint(const std::string& value) {
    FHint = value;
    // Applies the new text to the tool tip, which stays empty while hints are off.
    SetShowHint(FShowHint);
}

void TCustomControl::SetCursor(TCursor value) {
    FCursor = value;
    setCursor(value == crDefault ? Qt::ArrowCursor : Qt::ClosedHandCursor);
}

void TCustomControl::Loaded() { TComponent::Loaded(); }

// ---- painting ----------------------------------------------------------------------

QImage& TCustomControl::FitImage() {
    QSize size(std::max(1, width()), std::max(1, height()));
    if (image_.size() != size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(ToQColor(clBtnFace));
        if (!image_.isNull()) {
            QPainter p(&image);
            p.drawImage(0, 0, image_);
        }
        image_ = std::move(image);
    }
    return image_;
}

void TCustomControl::CanvasDrawn(const QRect& area) {
    // Drawing done inside paintEvent() is followed by that event's own copy, so an update here
    // would queue a further paint event.
    if (!inPaintEvent_) update(area);
}

void TCustomControl::Invalidate() {
    // Several calls before the next paint event lead to a single Paint().
    needsPaint_ = true;
    update();
}

void TCustomControl::Update() {
    if (needsPaint_) Repaint();
}

void TCustomControl::Repaint() {
    // Cleared before Paint(), so an Invalidate() made while painting stays pending.
    needsPaint_ = false;
    Paint();
    update();
}

void TCustomControl::Paint() {
    TCanvas& c = Canvas();
    c.Brush.Color = clBtnFace;
    c.Brush.Style = bsSolid;
    c.FillRect(ClientRect());
}

void TCustomControl::paintEvent(QPaintEvent* event) {
    handleAllocated_ = true;
    inPaintEvent_ = true;
    if (needsPaint_) {
        needsPaint_ = false;
        Paint();
    }
    inPaintEvent_ = false;
    QPainter p(this);
    const QImage& image = FitImage();
    p.drawImage(event->rect(), image, event->rect());
}

void TCustomControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitImage();
    handleAllocated_ = true;
    needsPaint_ = true;  // the window is redrawn whole after a size change
    Perform(WM_SIZE);
}

void TCustomControl::showEvent(QShowEvent* event) {
    handleAllocated_ = true;
    QWidget::showEvent(event);
}

// ---- messages -----------------------------------------------------------------------

intptr_t TCustomControl::Perform(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
    // Handled by a direct call, not queued; an override returns a value by setting Result, which
    // otherwise stays 0.
    TMessage message{Msg, WParam, LParam, 0};
    WndProc(message);
    return message.Result;
}

// An override must pass on messages it does not handle, or the enabled, font and size handlers no
// longer run.
void TCustomControl::WndProc(TMessage& Message) {
    switch (Message.Msg) {
        case CM_ENABLEDCHANGED: CMEnabledChanged(); break;
        case CM_FONTCHANGED: CMFontChanged(); break;
        case WM_SIZE: WMSize(); break;
        default: break;
    }
}

void TCustomControl::CMEnabledChanged() { Invalidate(); }
void TCustomControl::CMFontChanged() { Invalidate(); }

// ---- mouse -----------------------------------------------------------------------------

void TCustomControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TCustomControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TCustomControl::MouseMove(TShiftState Shift, int X, int Y) {
    if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TCustomControl::DblClick() {
    if (onDblClick) onDblClick(this);
}

void TCustomControl::mousePressEvent(QMouseEvent* event) {
    // The press is used up by the drag: MouseDown() is not called, and BeginAutoDrag() returns
    // only when the drag is over.
    if (FDragMode == dmAutomatic && event->button() == Qt::LeftButton) {
        BeginAutoDrag();
        return;
    }
    QPoint pos = event->position().toPoint();
    MouseDown(ToButton(event->button()), ToShift(event->modifiers(), event->buttons()), pos.x(), pos.y());
}

void TCustomControl::mouseReleaseEvent(QMouseEvent* event) {
    QPoint pos = event->position().toPoint();
    // Qt's buttons() no longer includes the button just released, so Shift lacks its flag and
    // Button alone names it.
    MouseUp(ToButton(event->button()), ToShift(event->modifiers(), event->buttons()), pos.x(), pos.y());
}

void TCustomControl::mouseMoveEvent(QMouseEvent* event) {
    QPoint pos = event->position().toPoint();
    MouseMove(ToShift(event->modifiers(), event->buttons()), pos.x(), pos.y());
}

void TCustomControl::mouseDoubleClickEvent(QMouseEvent* event) {
    QPoint pos = event->position().toPoint();
    // Qt sends this event in place of the second press, so MouseDown() is raised here too; a left
    // double click gives ssLeft | ssDouble = 8 + 64 = 72.
    MouseDown(ToButton(event->button()), ToShift(event->modifiers(), event->buttons()) | ssDouble, pos.x(), pos.y());
    DblClick();
}

void TCustomControl::contextMenuEvent(QContextMenuEvent* event) {
    if (FPopUpMenu) {
        FPopUpMenu->popup(event->globalPos());
        event->accept();
    } else {
        // An ignored event goes on to the parent widget, which may have a menu of its own.
        event->ignore();
    }
}

// ---- drag and drop ----------------------------------------------------------------------

void TCustomControl::BeginAutoDrag() {
    // Neither object is deleted here: the drag takes over the data, and Qt frees the drag.
    auto* drag = new QDrag(this);
    auto* data = new QMimeData();
    data->setData("application/x-orvane-control", QByteArray::number(reinterpret_cast<quintptr>(this)));
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction | Qt::CopyAction);
    // The result of exec() is not tested, so a cancelled drag raises this too. The position is
    // relative to this control and can be negative.
    if (OnEndDrag) {
        QPoint pos = mapFromGlobal(QCursor::pos());
        OnEndDrag(this, drag->target(), pos.x(), pos.y());
    }
}

void TCustomControl::dragEnterEvent(QDragEnterEvent* event) {
    bool accept = false;
    if (OnDragOver) {
        DragDataScope scope(event->mimeData());
        // With a handler the default is to accept, so it has to clear the flag to refuse; without
        // one the drag is refused.
        accept = true;
        QPoint pos = event->position().toPoint();
        OnDragOver(this, event->source(), pos.x(), pos.y(), dsDragEnter, accept);
    }
    if (accept)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TCustomControl::dragMoveEvent(QDragMoveEvent* event) {
    bool accept = false;
    if (OnDragOver) {
        DragDataScope scope(event->mimeData());
        // Starts as true again on each move, so a refusal holds for one position and the handler
        // must repeat it.
        accept = true;
        QPoint pos = event->position().toPoint();
        OnDragOver(this, event->source(), pos.x(), pos.y(), dsDragMove, accept);
    }
    if (accept)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TCustomControl::dragLeaveEvent(QDragLeaveEvent* event) {
    if (OnDragOver) {
        // Only fills the parameter; nothing reads it afterwards. The leave event carries no
        // source, data or position, hence the null source and the cursor's position.
        bool accept = false;
        QPoint pos = mapFromGlobal(QCursor::pos());
        OnDragOver(this, nullptr, pos.x(), pos.y(), dsDragLeave, accept);
    }
    event->accept();
}

void TCustomControl::dropEvent(QDropEvent* event) {
    if (OnDragDrop) {
        DragDataScope scope(event->mimeData());
        QPoint pos = event->position().toPoint();
        OnDragDrop(this, event->source(), pos.x(), pos.y());
        // OnDragDrop has no way to refuse: once a handler is set, the drop counts as taken.
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// ---- TForm ---------------------------------------------------------------------------------

TForm::TForm(TComponent* AOwner, QWidget* parent) : QWidget(parent), TComponent(AOwner) {}
// Bases are destroyed in reverse order, the TComponent part before the QWidget part with its child
// widgets.
TForm::~TForm() = default;
