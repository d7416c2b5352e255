// The open dialog of "Add new Project", with its two filters. The second one
// is called all files, but on Linux its pattern *.* matches only names with a
// dot: while it is chosen, the dialog's file list takes every name.
#pragma once

#include <QFileDialog>

class TOpenDialog : public QFileDialog {
public:
    static constexpr const char* kProjectFilesFilter = "Encr-Files (*.encr)";
    static constexpr const char* kAllFilesFilter = "All-Files (*.*)";

    explicit TOpenDialog(QWidget* parent);

private:
    void UseFilter(const QString& filter);
};
