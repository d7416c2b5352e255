// Adding and deleting projects and opening the list.
#include <QAbstractItemView>
#include <QComboBox>
#include <QListView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <memory>

#include "FrontendFixture.h"
#include "ProjectFileBuilder.h"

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

// The store's own failures are not the project file's: the operator reads
// the library's words instead of "corrupted file".
TEST_F(FormTest, AStoreInUseIsNamedAsSuchAndTheProgramGoesOn) {
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Pump")), rcOk);
    CreateForm();
    // Another program holds the store's folder.
    const int folder = ::open((SandboxDir() + "/data/chanlink").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
    AnswerFileDialog(MakeProjectFile("Motor"));
    Click(form_->NewBtn);
    ::close(folder);
    EXPECT_EQ(form_->StatusLine(), "project store is in use");
    EXPECT_FALSE(form_->Closed());
    EXPECT_EQ(form_->FileBox->count(), 1);
    EXPECT_EQ(ListedProjects(), std::vector<std::string>{"Pump"});
}

// A store that cannot be saved: the window says so, closes, and the loop
// ends once the call has returned, as the program always ended then.
TEST_F(FormTest, AStoreThatCannotBeSavedIsNamedAndEndsTheProgramAfterTheCall) {
    CreateForm();
    const std::string store = SandboxDir() + "/data/chanlink/projects.store";
    std::filesystem::remove(store);
    ASSERT_TRUE(std::filesystem::create_directories(store));  // no file can take its place
    const std::string motor = MakeProjectFile("Motor");
    bool callReturned = false;
    After(0, [&] {
        AnswerFileDialog(motor);
        Click(form_->NewBtn);
        callReturned = true;
    });
    After(30000, [] { QCoreApplication::exit(3); });  // a watchdog, not a timing check
    const int status = QApplication::exec();
    std::filesystem::remove_all(store);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(callReturned);
    EXPECT_EQ(form_->StatusLine(), "project store could not be saved");
    EXPECT_TRUE(form_->Closed());
    EXPECT_TRUE(ListedProjects().empty()) << "the change was undone";
    EXPECT_NE(ReadSettings().find("[Setup]"), std::string::npos) << "closed as the operator closes it";
}

TEST_F(FormTest, AFailedSaveOfADeletionEndsTheProgramToo) {
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Pump")), rcOk);
    CreateForm();
    const std::string store = SandboxDir() + "/data/chanlink/projects.store";
    const std::string aside = store + ".aside";
    std::filesystem::rename(store, aside);
    ASSERT_TRUE(std::filesystem::create_directories(store));
    bool callReturned = false;
    After(0, [&] {
        Click(form_->DelBtn);
        callReturned = true;
    });
    After(30000, [] { QCoreApplication::exit(3); });
    const int status = QApplication::exec();
    std::filesystem::remove_all(store);
    std::filesystem::rename(aside, store);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(callReturned);
    EXPECT_EQ(form_->StatusLine(), "can not delete project");
    EXPECT_TRUE(form_->Closed());
    EXPECT_EQ(ListedProjects(), std::vector<std::string>{"Pump"});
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

// "All-Files (*.*)" offers every file of a folder, also those without a dot;
// a project file without an extension is added from the list like any other.
TEST_F(FormTest, AllFilesOffersFilesWithoutADot) {
    const std::string folder = dir_ + "/projects";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_TRUE(fixtures::WriteProject(
        folder + "/BLINKY_COPY",
        fixtures::MakeProject("BLINKY_COPY", fixtures::Pattern(3000, 3), fixtures::Pattern(64, 9))));
    std::ofstream(folder + "/README") << "notes";
    std::ofstream(folder + "/Motor.encr") << "not looked at";
    CreateForm();

    QString filter;
    QStringList offered;
    FileDialogDriver driver([&](QFileDialog* dlg) {
        auto* types = dlg->findChild<QComboBox*>("fileTypeCombo");
        auto* list = dlg->findChild<QListView*>("listView");
        if (!types || !list) return false;
        if (dlg->directory().absolutePath() != QString::fromStdString(folder)) {
            dlg->setDirectory(QString::fromStdString(folder));
            return false;
        }
        if (types->currentIndex() == 0) {
            QTest::keyClick(types, Qt::Key_Down);  // the operator picks the second filter
            return false;
        }
        filter = dlg->selectedNameFilter();
        // What the list shows once the folder is read.
        QStringList names;
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            names << list->model()->index(row, 0, root).data().toString();
        }
        names.sort();
        if (names.size() < 3) return false;
        offered = names;
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            const QModelIndex i = list->model()->index(row, 0, root);
            if (i.data().toString() == "BLINKY_COPY") {
                list->scrollTo(i);
                const QPoint at = list->visualRect(i).center();
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
                return true;
            }
        }
        return false;
    });
    Click(form_->NewBtn);
    EXPECT_EQ(filter, "All-Files (*.*)");
    EXPECT_EQ(offered, QStringList({"BLINKY_COPY", "Motor.encr", "README"}));
    EXPECT_EQ(form_->StatusLine(), "1 projects found");
    EXPECT_EQ(form_->FileBox->currentText(), "BLINKY_COPY");
}
