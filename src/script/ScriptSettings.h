#pragma once

#include <QDialog>
#include <QVariant>

namespace Ui {
class ScriptSettings;
}

// "Script Settings": whether the editor follows the running line, the spread of the random
// offset added to replayed clicks, and the recorder's click sensitivity. Each show loads the
// stored values; OK writes the ones that changed, Cancel keeps the store as it is. The dialog is
// hidden, not destroyed, by either.
class ScriptSettings : public QDialog
{
    Q_OBJECT
public:
    explicit ScriptSettings(QWidget* parent = nullptr);
    ~ScriptSettings() override;

    static QVariant settingValue(const QString& key, const QVariant& defaultValue);

signals:
    // The new click sensitivity, when OK stored a changed one.
    void recordClickSensChanged(int value);

public slots:
    void showEvent(QShowEvent* event) override;
    void acceptedSlot();
    void rejectedSlot();
    void recordSensValueChanged(int value);

private:
    void loadSettings();
    void saveSettings();

    Ui::ScriptSettings* ui;
};
