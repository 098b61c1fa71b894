#pragma once

#include <QDialog>

class QLabel;

// The preferences dialog.
class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr);

    void setVersion(const QString& version);
    void setUpdateVis(bool visible);
    void setHwDecodeAvailable(bool available);
    void setModelName(const QString& name);
    void setNetSharing(bool sharing);

    QString version() const { return mVersion; }
    QString modelName() const { return mModelName; }
    bool netSharing() const { return mNetSharing; }

signals:
    void reconnect();
    void checkUpdate();
    void uploadLog();

private:
    QString mVersion;
    QString mModelName;
    bool mNetSharing = false;
    bool mHwDecodeAvailable = false;
    QLabel* mModelLabel = nullptr;
};
