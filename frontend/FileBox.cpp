#include "FileBox.h"

#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>

#include "NameText.h"

TFileBox::TFileBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setLineEdit(new TNameEdit(this));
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

QMimeData* TFileBox::DragData() const {
    auto* data = new QMimeData;
    data->setData(kMimeType, currentText().toUtf8());
    return data;
}

bool TFileBox::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton; break;
        case QEvent::MouseButtonRelease: pressed_ = false; break;
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (pressed_ && (me->buttons() & Qt::LeftButton)) {
                // The event's own position is relative to whichever widget received it; the global
                // one suits both.
                const QPoint here = mapFromGlobal(me->globalPosition().toPoint());
                if (!rect().contains(here)) {
                    // Cleared first because exec blocks until the drop.
                    pressed_ = false;
                    auto* drag = new QDrag(this);
                    drag->setMimeData(DragData());
                    drag->exec(Qt::CopyAction);
                    return true;
                }
            }
            break;
        }
        default: break;
    }
    return QComboBox::eventFilter(watched, event);
}
