#pragma once

#include <QWidget>

class QLabel;
class QMovie;
class QProgressBar;

// Small progress window of a file transfer in either direction; the main window shows it when a
// transfer starts and hides it when one ends.
class FileDialog : public QWidget
{
    Q_OBJECT
public:
    explicit FileDialog(QWidget* parent = nullptr);

    QLabel* imageLabel() const { return mImageLabel; }
    QLabel* textLabel() const { return mTextLabel; }
    QLabel* fileLabel() const { return mFileLabel; }
    QProgressBar* progressBar() const { return mProgressBar; }
    QMovie* loadingMovie() const { return mMovie; }

public slots:
    void updateTransferState(int state, int progress, QString filename);

private:
    QLabel* mImageLabel = nullptr;
    QLabel* mTextLabel = nullptr;
    QLabel* mFileLabel = nullptr;
    QProgressBar* mProgressBar = nullptr;
    QMovie* mMovie = nullptr;
};
