#include "OpenDialog.h"

#include <QFileSystemModel>

TOpenDialog::TOpenDialog(QWidget* parent) : QFileDialog(parent, "Open") {
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setNameFilters({kProjectFilesFilter, kAllFilesFilter});
    // Runs after the dialog has applied the chosen filter's patterns.
    connect(this, &QFileDialog::filterSelected, this, [this](const QString& filter) { UseFilter(filter); });
    selectNameFilter(kProjectFilesFilter);
}

void TOpenDialog::UseFilter(const QString& filter) {
    if (filter != kAllFilesFilter) return;
    // The list of the dialog (built by Qt, the only file system model in it).
    for (QFileSystemModel* model : findChildren<QFileSystemModel*>()) {
        model->setNameFilters({"*"});
    }
}
