#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

// Small progress window of a file transfer.
class FileDialog : public QWidget
{
    Q_OBJECT
public:
    explicit FileDialog(QWidget* parent = nullptr);

private:
    QLabel* mText = nullptr;
    QProgressBar* mProgress = nullptr;
};
