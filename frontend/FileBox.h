// The project list: an editable combo box that reports the opening of its
// list and is the window's only drag source (a drag starts when the pointer
// leaves the box with the left button held; it carries the box's text). Its
// text field shows a long name's beginning (NameText.h).
#pragma once

#include <QComboBox>
#include <functional>

class QMimeData;

class TFileBox : public QComboBox {
public:
    explicit TFileBox(QWidget* parent);

    // The format of a drag of the list: the project name in UTF-8.
    static constexpr const char* kMimeType = "application/x-chanview-project";

    std::function<void()> OnDropDown;
    void showPopup() override;
    // The data of a drag of the list, owned by the caller.
    QMimeData* DragData() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pressed_ = false;
};
