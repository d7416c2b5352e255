// Adding and deleting projects and opening the list.
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>

#include "FrontendFixture.h"

using namespace frontend_test;

namespace {

// Answers the next open dialog with `path`, or cancels it when path is empty;
// records the dialog's filters.
void AnswerFileDialog(const std::string& path, QStringList* filters = nullptr) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    // Bounded by time, not ticks: on a loaded machine the dialog may take long to come.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) {
            if (clock->elapsed() > 60000) {  // no dialog came
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (filters) {
            *filters = dlg->nameFilters();
        }
        if (path.empty()) {
            dlg->reject();
            return;
        }
        // As an operator would: the full name typed into the name field.
        auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(edit);
        edit->setText(QString::fromStdString(path));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    timer->start();
}

}  // namespace

TEST_F(FormTest, AddRegistersAValidFileOnceAndRefusesACorruptedOne) {
    CreateForm();
    const std::string motor = MakeProjectFile("Motor");
    QStringList filters;
    AnswerFileDialog(motor, &filters);
    Click(form_->NewBtn);
    EXPECT_EQ(filters, QStringList({"Encr-Files (*.encr)", "All-Files (*.*)"}));
    EXPECT_EQ(form_->StatusLine(), "1 projects found");
    EXPECT_EQ(form_->FileBox->currentText(), "Motor");
    EXPECT_EQ(form_->FileBox->count(), 1);

    ASSERT_EQ(RegisterDirect(MakeProjectFile("Pump")), rcOk);
    AnswerFileDialog(MakeProjectFile("Sensor"));
    Click(form_->NewBtn);
    EXPECT_EQ(form_->StatusLine(), "3 projects found");  // the list is filled anew
    EXPECT_EQ(form_->FileBox->currentText(), "Sensor");
    EXPECT_EQ(form_->FileBox->itemText(1), "Pump");

    AnswerFileDialog(motor);
    Click(form_->NewBtn);
    EXPECT_EQ(form_->StatusLine(), "file already exists");
    EXPECT_EQ(form_->FileBox->count(), 3);

    const std::string broken = dir_ + "/Broken.encr";
    std::ofstream(broken) << "not a project file";
    AnswerFileDialog(broken);
    Click(form_->NewBtn);
    EXPECT_EQ(form_->StatusLine(), "corrupted file");
    EXPECT_EQ(form_->FileBox->count(), 3);
    EXPECT_EQ(ListedProjects().size(), 3u);
}

TEST_F(FormTest, CancelledAddOnlyStopsThePolling) {
    CreateForm();
    form_->Timer1->start();
    AnswerFileDialog("");
    Click(form_->NewBtn);
    EXPECT_FALSE(form_->Timer1->isActive());
    EXPECT_EQ(form_->StatusLine(), "ready");
    EXPECT_EQ(form_->FileBox->count(), 0);
}

TEST_F(FormTest, DeleteNeedsAListedNameAndEmptiesTheField) {
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Pump")), rcOk);
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor")), rcOk);
    CreateForm();
    ASSERT_EQ(form_->FileBox->currentText(), "Pump");

    form_->FileBox->setEditText("");
    int beeps = form_->BeepCount();
    Click(form_->DelBtn);
    EXPECT_EQ(form_->BeepCount(), beeps + 1);
    EXPECT_EQ(form_->StatusLine(), "ready");

    form_->FileBox->setEditText("Valve");
    beeps = form_->BeepCount();
    Click(form_->DelBtn);
    EXPECT_EQ(form_->StatusLine(), "can not delete project");
    EXPECT_EQ(form_->BeepCount(), beeps + 1);
    EXPECT_EQ(form_->FileBox->count(), 2);

    form_->FileBox->setEditText("pump");  // the store ignores case
    Click(form_->DelBtn);
    EXPECT_EQ(form_->StatusLine(), "project deleted");
    EXPECT_EQ(form_->FileBox->currentText(), "");
    ASSERT_EQ(form_->FileBox->count(), 1);
    EXPECT_EQ(form_->FileBox->itemText(0), "Motor");
    EXPECT_EQ(ListedProjects(), std::vector<std::string>({"Motor"}));

    // Opening the list counts what it holds and asks the library nothing.
    form_->FileBox->showPopup();
    EXPECT_EQ(form_->StatusLine(), "1 projects found");
    form_->FileBox->hidePopup();
}
