#include "FileDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

FileDialog::FileDialog(QWidget* parent)
    : QWidget(parent)
    , mText(new QLabel(this))
    , mProgress(new QProgressBar(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mText);
    layout->addWidget(mProgress);
    mProgress->setRange(0, 100);
}
