// What the operator sees: the charge bar, the status texts, the captions, the
// focus after a search and the open dialog's leftovers.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <memory>

#include "FrontendFixture.h"
#include "gui/GaugeGp.h"
#include "gui/TextSpin.h"

using namespace frontend_test;

namespace {

// Rows of the gauge's canvas that column x shows in the segment colour.
int LitRows(TGaugeGp* gauge, int x) {
    int rows = 0;
    for (int y = 0; y < gauge->Height(); ++y) {
        rows += gauge->Canvas().Pixels(x, y) == clNavy;
    }
    return rows;
}

// Whether any pixel of row y of the picture differs from the row's first pixel.
bool RowHasInk(const QImage& image, int y) {
    for (int x = 1; x < image.width(); ++x) {
        if (image.pixel(x, y) != image.pixel(0, y)) {
            return true;
        }
    }
    return false;
}

// The visible completion lists of every open dialog's name field.
int VisiblePopups() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        n += w->isVisible() && qobject_cast<QAbstractItemView*>(w) != nullptr;
    }
    return n;
}

}  // namespace

TEST_F(FormTest, GaugeShowsAChargeBarThatCanBeRead) {
    muxsim::Config cfg = EmptyBench();
    cfg.channels[0] = Icp('6', '2', 400);  // full
    StartSim(cfg);
    CreateForm();
    Search();
    TGaugeGp* gauge = form_->Gauge[0];
    ASSERT_EQ(gauge->Percent(), 100);
    ASSERT_EQ(gauge->size(), QSize(87, 13));
    // The first segment, across its whole height, and an unlit gauge beside it.
    const int x = gauge->WorkRect().Left + 3;
    EXPECT_GE(LitRows(gauge, x), 7);
    EXPECT_EQ(LitRows(form_->Gauge[1], x), 0);
}

// A status text that needs more than the label's two lines at its font is
// drawn smaller, whole and uncut; one that cannot fit even then shows its
// beginning and is whole in the label's tooltip, with hints on or off.
TEST_F(FormTest, StatusTextIsWholeOrWholeInItsTooltip) {
    CreateForm();
    ASSERT_FALSE(form_->ShowHints());
    const QString texts[] = {
        "ICP found",
        "ICP found memory error",
        "File not found (Add File to Project?)",
        "programmer not answering at Multiport 7",
        "file cannot be opened: /home/operator/projects/customer/firmware/BLINKY.encr",
    };
    TStatusLabel* label = form_->ProgStatus[2];
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        label->setText(text);
        const QImage picture = label->grab().toImage();
        if (!label->Elided()) {
            // No line cut at the top or the bottom.
            EXPECT_FALSE(RowHasInk(picture, 0));
            EXPECT_FALSE(RowHasInk(picture, picture.height() - 1));
            EXPECT_GE(label->DrawnPixelSize(), TStatusLabel::kMinPixelSize);
            continue;
        }
        EXPECT_EQ(label->DrawnPixelSize(), TStatusLabel::kMinPixelSize);
        EXPECT_FALSE(RowHasInk(picture, 0));
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(label, &help);
        EXPECT_TRUE(WaitFor([&] { return QToolTip::isVisible(); }));
        EXPECT_EQ(QToolTip::text(), text);
    }
    // The library's reason after a download of an unregistered name fits whole.
    label->setText("File not found (Add File to Project?)");
    EXPECT_FALSE(label->Elided());
    label->setText("programmer not answering at Multiport 7");
    EXPECT_TRUE(label->Elided());
    QToolTip::hideText();
}

// Every caption of the form fits its control: a button's glyph and caption
// fit the inside of its frame, a check box's caption the room beside its
// box, a label's text the label, a port name the spinner's text box.
TEST_F(FormTest, EveryCaptionFitsItsControl) {
    CreateForm();
    auto advance = [](QWidget* w, const QString& text) { return w->fontMetrics().horizontalAdvance(text); };
    for (QPushButton* b : form_->findChildren<QPushButton*>()) {
        SCOPED_TRACE(b->objectName().toStdString() + ": " + b->text().toStdString());
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        const QRect inside = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        EXPECT_LE(b->iconSize().width() + 4 + advance(b, b->text()), inside.width());
    }
    for (QToolButton* b : form_->findChildren<QToolButton*>()) {
        SCOPED_TRACE(b->objectName().toStdString() + ": " + b->text().toStdString());
        QStyleOptionToolButton opt;
        opt.initFrom(b);
        opt.subControls = QStyle::SC_ToolButton;
        opt.toolButtonStyle = b->toolButtonStyle();
        opt.text = b->text();
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        const int frame = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, b);
        const QRect inside = b->style()
                                 ->subControlRect(QStyle::CC_ToolButton, &opt, QStyle::SC_ToolButton, b)
                                 .adjusted(frame, frame, -frame, -frame);
        EXPECT_LE(b->iconSize().width() + 4 + advance(b, b->text()), inside.width());
    }
    {
        QCheckBox* b = form_->HintsCheck;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        const QRect inside = b->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, b);
        EXPECT_LE(advance(b, b->text()), inside.width()) << b->text().toStdString();
    }
    for (QLabel* l : form_->findChildren<QLabel*>()) {
        if (l->wordWrap() || l->text().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(l->objectName().toStdString() + ": " + l->text().toStdString());
        EXPECT_LE(advance(l, l->text()), l->contentsRect().width());
    }
    for (const char* port : {"none", "COM1", "COM8"}) {
        EXPECT_LE(advance(form_->ComPortLabel, port), form_->ComPortLabel->contentsRect().width()) << port;
    }
    TTextSpin* spin = form_->ComSpin;
    spin->Repaint();
    for (const std::string& item : spin->PosText().Lines()) {
        EXPECT_LE(spin->Canvas().TextWidth(item), spin->TextRect().Width()) << item;
    }
}

// After a search started with a click, the focus is back on the Search button
// and the project's name is not selected: a keystroke leaves it alone.
TEST_F(FormTest, SearchLeavesTheFocusOnItsButtonAndTheNameUnselected) {
    StartSim(EmptyBench());
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Pump")), rcOk);
    CreateForm();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    Search();
    EXPECT_EQ(QApplication::focusWidget(), form_->SearchBtn);
    EXPECT_EQ(form_->FileBox->lineEdit()->selectedText(), "");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    EXPECT_EQ(form_->FileBox->currentText(), "Pump");
}

// The open dialog answered with a name typed key by key, its completion list
// showing: once the dialog has closed, no list stays over the window, and the
// added project is the project list's current item.
TEST_F(FormTest, AddLeavesNoCompletionListAndSelectsTheAddedProject) {
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Alpha")), rcOk);
    const std::string motor = MakeProjectFile("Motor");
    CreateForm();
    ASSERT_EQ(form_->FileBox->currentText(), "Alpha");

    // The dialog is driven from a timer while Click waits in its modal loop.
    // Each tick acts on what is there now, so a slow machine only makes it
    // take more ticks; past the bound the dialog is cancelled, so the test
    // fails instead of hanging.
    bool sawList = false;
    bool typed = false;
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) {
            if (typed || clock.elapsed() > 60000) timer.stop();
            return;
        }
        auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
        if (!edit || clock.elapsed() > 60000) {
            dlg->reject();
            return;
        }
        if (!typed) {
            QTest::keyClicks(edit, QString::fromStdString(motor));
            sawList = WaitFor([] { return VisiblePopups() > 0; }, 5000);
            typed = true;
        }
        // Open as the operator clicks it. A click while the completion list is
        // up only closes the list; the next tick clicks again.
        auto* box = dlg->findChild<QDialogButtonBox*>("buttonBox");
        QPushButton* open = box ? box->button(QDialogButtonBox::Open) : nullptr;
        if (open) {
            QTest::mouseClick(open, Qt::LeftButton);
        } else {
            QTest::keyClick(edit, Qt::Key_Return);
        }
    });
    timer.start();
    Click(form_->NewBtn);
    ASSERT_EQ(form_->StatusLine(), "2 projects found");
    EXPECT_TRUE(sawList);
    QApplication::processEvents();
    EXPECT_EQ(VisiblePopups(), 0);
    EXPECT_EQ(form_->FileBox->currentText(), "Motor");
    EXPECT_EQ(form_->FileBox->itemText(form_->FileBox->currentIndex()), "Motor");
}
