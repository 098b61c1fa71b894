#pragma once

#include <QObject>

class AudioService;
class QShortcut;
class QTimer;
class QWidget;

namespace Ui {
class MainWindow;
}

// The title bar's tools: which buttons can be pressed, the script run button and the volume
// control (button, sliding slider that folds away by itself, Ctrl+[ and Ctrl+] shortcuts).
class ToolBar : public QObject
{
    Q_OBJECT
public:
    // `window` carries the shortcuts; `ui` is its form.
    ToolBar(Ui::MainWindow* ui, QWidget* window, AudioService* audio, QObject* parent = nullptr);

    bool isAudioEnabled() const { return mAudioEnabled; }
    QTimer* volumeTimer() const { return mVolumeTimer; }

public slots:
    void setToolsEnabled(bool enable);
    void triggerVolume();
    void enableAudioSlot(bool enable);
    void scriptStartRunSlot();
    void scriptStopRunSlot();

signals:
    void volumeUpKey();
    void volumeDownKey();

private slots:
    void volumeSliderTimeout();
    void volumeSliderFinished();
    void volumeChangedSlot(int value);

private:
    void volumeSliderAnimation(bool show);
    void updateVolumeIcon(int volume);

    Ui::MainWindow* ui;
    AudioService* mAudio;
    QTimer* mVolumeTimer = nullptr;
    QShortcut* mVolumeUpShortcut = nullptr;
    QShortcut* mVolumeDownShortcut = nullptr;
    bool mAudioEnabled = false;
};
