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
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <memory>

#include "FrontendFixture.h"
#include "NameText.h"
#include "gui/GaugeGp.h"
#include "gui/Graphics.h"
#include "gui/LedCheck.h"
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

    bool sawList = false;
    bool typed = false;
    FileDialogDriver driver([&](QFileDialog* dlg) {
        auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
        if (!edit) {
            dlg->reject();
            return false;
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
        return true;
    });
    Click(form_->NewBtn);
    ASSERT_EQ(form_->StatusLine(), "2 projects found");
    EXPECT_TRUE(sawList);
    QApplication::processEvents();
    EXPECT_EQ(VisiblePopups(), 0);
    EXPECT_EQ(form_->FileBox->currentText(), "Motor");
    EXPECT_EQ(form_->FileBox->itemText(form_->FileBox->currentIndex()), "Motor");
}

// Every text leaves a clear line between itself and the edges around it, in
// the pixels drawn with the fonts that the set-up installs: each port name a
// clear column and row on every side of the spinner's text box, and a channel's
// status text, one line or two, a clear row above the gauge that covers the
// label's last row.
TEST_F(FormTest, TextsStayClearOfTheEdgesAroundThem) {
    CreateForm();
    TTextSpin* spin = form_->ComSpin;
    spin->Repaint();
    const TRect box = spin->TextRect();
    ASSERT_EQ(box.Width(), 44);
    const std::vector<std::string> items = spin->PosText().Lines();
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        SCOPED_TRACE(items[i]);
        spin->SetPosition(i);
        ASSERT_EQ(spin->Position(), i);
        auto ink = [&](int x, int y) { return spin->Canvas().Pixels(x, y) != spin->ColTxtBack(); };
        int inked = 0, left = 0, right = 0, top = 0, bottom = 0;
        for (int y = box.Top; y < box.Bottom; ++y) {
            for (int x = box.Left; x < box.Right; ++x) {
                if (!ink(x, y)) continue;
                ++inked;
                left += x == box.Left;
                right += x == box.Right - 1;
                top += y == box.Top;
                bottom += y == box.Bottom - 1;
            }
        }
        EXPECT_EQ(left, 0) << "inked pixels in the box's left column";
        EXPECT_EQ(right, 0) << "inked pixels in the box's right column";
        EXPECT_EQ(top, 0) << "inked pixels in the box's top row";
        EXPECT_EQ(bottom, 0) << "inked pixels in the box's bottom row";
        EXPECT_GT(inked, 20);  // the name is there
    }

    TStatusLabel* label = form_->ProgStatus[2];
    TGaugeGp* gauge = form_->Gauge[2];
    ASSERT_EQ(label->parentWidget(), gauge->parentWidget());
    // The label's rows from the one just above the gauge downwards.
    const int clearFrom = gauge->y() - 1 - label->y();
    ASSERT_GT(clearFrom, 0);
    ASSERT_LT(clearFrom, label->height());
    const struct {
        const char* text;
        int lines;
    } texts[] = {
        {"ICP found memory error", 2},
        {"Prog and verify ok", 2},
        {"ICP found", 1},
        {"Verify error", 1},
        {"prog EEprom", 1},
        {"wrong Programmer type", 2},
        {"File not found (Add File to Project?)", 2},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        label->setText(t.text);
        ASSERT_FALSE(label->Elided());
        const QImage picture = label->grab().toImage();
        int firstInk = -1, lastInk = -1, bands = 0;
        for (int y = 0; y < picture.height(); ++y) {
            if (!RowHasInk(picture, y)) continue;
            bands += lastInk < y - 1;
            if (firstInk < 0) firstInk = y;
            lastInk = y;
        }
        EXPECT_EQ(bands, t.lines);
        EXPECT_GT(firstInk, 0);  // clear of the panel's edge above
        EXPECT_LT(lastInk, clearFrom) << "ink down to row " << lastInk;
    }
}

// Enter, the keypad's Enter and Space each click the focused button, the
// keys going to the window as the keyboard sends them.
TEST_F(FormTest, EnterAndSpaceClickTheFocusedButton) {
    muxsim::Config cfg = EmptyBench();
    cfg.channels[2] = Icp('6', '2');
    StartSim(cfg);
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor")), rcOk);
    CreateForm();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Space", Qt::Key_Space, Qt::NoModifier},
                {"Enter", Qt::Key_Return, Qt::NoModifier},
                {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        form_->SearchBtn->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), form_->SearchBtn);
        form_->ComPortLabel->setText("");
        QTest::keyClick(form_->windowHandle(), k.key, k.modifiers);
        EXPECT_EQ(form_->ComPortLabel->text(), "COM3") << "no search ran";
        EXPECT_EQ(form_->StatusLine(), "ICP 8 not found");

        form_->DnLdBtn[2]->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), form_->DnLdBtn[2]);
        form_->ProgStatus[2]->setText("");
        QTest::keyClick(form_->windowHandle(), k.key, k.modifiers);
        EXPECT_EQ(form_->StatusLine(), "ICP 3 download ok");
        EXPECT_EQ(StatusText(2), "idle");
    }
}

// The window and the drawn controls on it paint one button face: the
// window's own background, a channel panel's and the status bar's, and the
// face around a LED, inside a gauge and in the spinner's border band, in the
// pixels of the shown window; the program's dialogs use the same face.
TEST_F(FormTest, WindowAndDrawnControlsShareOneFace) {
    CreateForm();
    const QImage shot = form_->grab().toImage();
    const struct {
        const char* what;
        QWidget* widget;
        QPoint at;
    } samples[] = {
        {"window between two panels", form_.get(), {99, 200}},
        {"top bar", form_->Panel10, {300, 60}},
        {"channel panel", form_->Panel[0], {20, 60}},
        {"status bar", form_->StatusBar, {700, 10}},
        {"LED", form_->LEDD[0], {0, 0}},
        {"gauge", form_->Gauge[0], {1, 1}},
        {"spinner", form_->ComSpin, {1, 10}},
    };
    const QRgb face = ToQColor(clBtnFace).rgb();
    for (const auto& s : samples) {
        SCOPED_TRACE(s.what);
        const QPoint p = s.widget->mapTo(form_.get(), s.at);
        EXPECT_EQ(QColor(shot.pixel(p)).name().toStdString(), QColor(face).name().toStdString());
    }
    EXPECT_EQ(form_->OpenDlg->palette().color(QPalette::Window).rgb(), face);
    Screenshot("chanview-face");
}

namespace {

// Whether column x of the picture holds any pixel other than `background`.
bool ColumnHasInk(const QImage& image, int x, QRgb background, int top = 0, int bottom = -1) {
    if (bottom < 0) bottom = image.height() - 1;
    for (int y = top; y <= bottom; ++y) {
        if (image.pixel(x, y) != background) return true;
    }
    return false;
}

QString ToolTipOf(QWidget* w) {
    QToolTip::hideText();
    QHelpEvent e(QEvent::ToolTip, QPoint(3, 3), w->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(w, &e);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

}  // namespace

// A name too long for its place shows its beginning and an ellipsis, no glyph
// cut at either edge, and the whole name as its tooltip: in the project list's
// field and on a channel's project label, after a download (the list's text)
// and after a search (the header's copy of at most 14 bytes, from which a
// character cut in two is dropped).
TEST_F(FormTest, LongAndNonAsciiNamesShowTheirBeginning) {
    const QString longName = "A_VERY_LONG_PROJECT_NAME_FOR_THE_TEST";
    const QString umlauts = QString::fromUtf8("a\u00d6\u00d6\u00d6\u00d6\u00d6\u00d6\u00d6\u00d6");
    muxsim::Config cfg = EmptyBench();
    cfg.channels[0] = Icp('6', '2');
    cfg.channels[1] = Icp('6', '2');
    StartSim(cfg);
    ASSERT_EQ(RegisterDirect(MakeProjectFile(longName.toStdString())), rcOk);
    ASSERT_EQ(RegisterDirect(MakeProjectFile(umlauts.toStdString())), rcOk);
    CreateForm();
    Search();
    ASSERT_FALSE(form_->ShowHints());

    auto* field = dynamic_cast<TNameEdit*>(form_->FileBox->lineEdit());
    ASSERT_NE(field, nullptr);
    const QRgb base = field->palette().color(QPalette::Base).rgb();
    for (int k = 0; k < 2; ++k) {
        const QString name = k == 0 ? longName : umlauts;
        SCOPED_TRACE(name.toStdString());
        form_->FileBox->setCurrentIndex(form_->FileBox->findText(name));
        form_->SearchBtn->setFocus(Qt::OtherFocusReason);
        ASSERT_FALSE(field->hasFocus());
        if (k == 0) {
            // The field: the name's beginning, whole glyphs from the left edge on.
            ASSERT_TRUE(field->Elided());
            const QString shown = field->ShownText();
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(name.startsWith(shown.chopped(1))) << shown.toStdString();
            EXPECT_GE(shown.size(), 10);
            const QImage picture = field->grab().toImage();
            const QRect text = field->TextRect();
            for (int x = 0; x < text.left(); ++x) {
                EXPECT_FALSE(ColumnHasInk(picture, x, base, text.top(), text.bottom()))
                    << "a glyph cut at column " << x;
            }
            EXPECT_EQ(ToolTipOf(field), name);
        }
        Click(form_->DnLdBtn[k]);
        ASSERT_EQ(form_->StatusLine(), QString("ICP %1 download ok").arg(k + 1));
    }

    auto* label = dynamic_cast<TNameLabel*>(form_->ProjLabel[0]);
    ASSERT_NE(label, nullptr);
    const QRgb face = label->palette().color(QPalette::Window).rgb();
    auto checkLabel = [&](TNameLabel* l, const QString& whole) {
        EXPECT_EQ(l->text(), whole);
        const QImage picture = l->grab().toImage();
        EXPECT_FALSE(ColumnHasInk(picture, 0, face)) << "a glyph cut at the left edge";
        EXPECT_FALSE(ColumnHasInk(picture, picture.width() - 1, face)) << "a glyph cut at the right edge";
        if (!l->Elided()) return;
        const QString shown = l->ShownText();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_EQ(ToolTipOf(l), whole);
    };
    EXPECT_TRUE(label->Elided());
    checkLabel(label, longName);
    checkLabel(dynamic_cast<TNameLabel*>(form_->ProjLabel[1]), umlauts);

    // After the next search: what the programmers hold, the header's copy.
    Search();
    checkLabel(label, "A_VERY_LONG_PR");
    checkLabel(dynamic_cast<TNameLabel*>(form_->ProjLabel[1]),
               QString::fromUtf8("a\u00d6\u00d6\u00d6\u00d6\u00d6\u00d6"));
    QToolTip::hideText();
}
