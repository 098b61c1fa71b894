#include "PreferencesDialog.h"

#include <QLabel>
#include <QVBoxLayout>

PreferencesDialog::PreferencesDialog(QWidget* parent)
    : QDialog(parent)
    , mModelLabel(new QLabel(this))
{
    setWindowTitle(tr("Preferences"));
    mModelLabel->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mModelLabel);
}

void PreferencesDialog::setVersion(const QString& version)
{
    mVersion = version;
}

void PreferencesDialog::setUpdateVis(bool visible)
{
    Q_UNUSED(visible)
}

void PreferencesDialog::setHwDecodeAvailable(bool available)
{
    mHwDecodeAvailable = available;
}

void PreferencesDialog::setModelName(const QString& name)
{
    mModelName = name;
    mModelLabel->setText(name);
}

void PreferencesDialog::setNetSharing(bool sharing)
{
    mNetSharing = sharing;
}
