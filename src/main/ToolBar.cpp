/*
 * Runs the tool buttons and the folding volume slider on the main window's form. The slider's
 * maximum width doubles as its open or folded state: triggerVolume() reads it,
 * volumeSliderAnimation() moves it, and a timer folds it after three seconds without a change.
 * mAudioEnabled, set by enableAudioSlot(), gates the volume button, its icon and the calls that
 * set the volume.
 */
#include "main/ToolBar.h"

#include "core/Global.h"
#include "core/Settings.h"
#include "session/AudioService.h"
#include "ui_MainWindow.h"

#include <QPropertyAnimation>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr int kVolumeFoldMs = 3000;
constexpr int kVolumeSlideMs = 1000;
constexpr int kVolumeSliderOut = 200;

} // namespace

ToolBar::ToolBar(Ui::MainWindow* ui, QWidget* window, AudioService* audio, QObject* parent)
    : QObject(parent)
    , ui(ui)
    , mAudio(audio)
{
    // Restored before valueChanged is connected: volumeChangedSlot() would write the value back
    // and start mVolumeTimer, which does not exist yet.
    ui->volumeHSlider->setValue(
        QSettings().value(Settings::Key::AudioVolume, Settings::Default::AudioVolume).toInt());
    ui->volumeHSlider->setMaximumWidth(0);
    ui->volumeButton->setToolTip(QStringLiteral(
        "<html><head/><body><p>Volume Up: Ctrl+]</p><p>Volume Down: Ctrl+[</p></body></html>"));
    mVolumeDownShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+[")), window);
    mVolumeDownShortcut->setContext(Qt::WindowShortcut);
    // The shortcuts are only passed on as signals; the slider is not moved here.
    connect(mVolumeDownShortcut, &QShortcut::activated, this, &ToolBar::volumeDownKey);
    mVolumeUpShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+]")), window);
    mVolumeUpShortcut->setContext(Qt::WindowShortcut);
    connect(mVolumeUpShortcut, &QShortcut::activated, this, &ToolBar::volumeUpKey);
    mVolumeTimer = new QTimer(this);
    connect(mVolumeTimer, &QTimer::timeout, this, &ToolBar::volumeSliderTimeout);
    connect(ui->volumeHSlider, &QSlider::valueChanged, this, &ToolBar::volumeChangedSlot);
    connect(ui->volumeButton, &QToolButton::clicked, this, &ToolBar::triggerVolume);

    for (QToolButton* button :
        {ui->powerBtn, ui->backButton, ui->switchButton, ui->homeButton, ui->screenCapButton,
            ui->volumeButton, ui->rotateButton, ui->scriptBtn, ui->gameButton})
        button->setEnabled(false);
    for (QToolButton* button :
        {ui->disconnectButton, ui->backButton, ui->switchButton, ui->scriptPlayBtn})
        button->hide();
    // The AI window stays out of reach.
    ui->robotBtn->setEnabled(false);
    ui->robotBtn->hide();
}

void ToolBar::setToolsEnabled(bool enable)
{
    for (QToolButton* button : {ui->powerBtn, ui->backButton, ui->switchButton, ui->homeButton,
             ui->screenCapButton, ui->rotateButton, ui->gameButton, ui->scriptBtn})
        button->setEnabled(enable);
    // The volume button follows the audio state, not the argument, so enabling the tools before
    // audio is available leaves it disabled.
    ui->volumeButton->setEnabled(mAudioEnabled);
}

// ---- Script run state ----

void ToolBar::scriptStartRunSlot()
{
    qInfo("scriptStartRun");
    // The constructor hides this button and setToolsEnabled() leaves it alone, so its state
    // depends on the script's start and stop.
    ui->scriptPlayBtn->setEnabled(true);
    ui->scriptPlayBtn->show();
}

void ToolBar::scriptStopRunSlot()
{
    qInfo("scriptStopRunSlot");
    ui->scriptPlayBtn->setEnabled(false);
    ui->scriptPlayBtn->hide();
}

// ---- Volume ----

void ToolBar::triggerVolume()
{
    qInfo("triggerVolume");
    if (!mAudioEnabled)
        return;
    // A slider still on its way in has a width above 0 and counts as open, so a click then folds
    // it again.
    if (ui->volumeHSlider->maximumWidth() > 0) {
        volumeSliderAnimation(false);
        mVolumeTimer->stop();
    } else {
        volumeSliderAnimation(true);
        mVolumeTimer->start(kVolumeFoldMs);
    }
}

void ToolBar::volumeSliderAnimation(bool show)
{
    qInfo("volumeSliderAnimation: %d", show ? 1 : 0);
    auto* animation = new QPropertyAnimation(ui->volumeHSlider, "maximumWidth");
    animation->setDuration(kVolumeSlideMs);
    // Starting from the current width lets a change of direction go on from where the slider is,
    // without a jump.
    animation->setStartValue(ui->volumeHSlider->maximumWidth());
    animation->setEndValue(show ? kVolumeSliderOut : 0);
    animation->setEasingCurve(show ? QEasingCurve::OutBack : QEasingCurve::InBack);
    if (show) {
        const int spacer = ui->horizontalSpacer->geometry().width();
        qInfo("horizontalSpacer width %d", spacer);
        // With 38 or less of free space the two buttons make room for the slider; at 39 they stay.
        // They come back in volumeSliderFinished(), when the folding animation has ended, so that
        // they do not compete with the slider for space.
        if (spacer <= 38) {
            ui->rotateButton->hide();
            ui->screenCapButton->hide();
        }
    } else {
        connect(animation, &QPropertyAnimation::finished, this, &ToolBar::volumeSliderFinished);
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToolBar::volumeSliderTimeout()
{
    qInfo("volumeSliderTimeout");
    volumeSliderAnimation(false);
    // The timer repeats, so without this stop it would start a folding animation every three
    // seconds.
    mVolumeTimer->stop();
}

void ToolBar::volumeSliderFinished()
{
    ui->rotateButton->show();
    ui->screenCapButton->show();
}

void ToolBar::volumeChangedSlot(int value)
{
    if (!gIsEmulator && mAudioEnabled)
        mAudio->setVolume(value);
    // The value is saved even when it is not sent to the audio service, and enableAudioSlot()
    // takes it from there for the icon.
    QSettings().setValue(Settings::Key::AudioVolume, value);
    updateVolumeIcon(value);
    // Each change begins the three seconds again, which keeps the slider out while it is being
    // dragged.
    mVolumeTimer->start(kVolumeFoldMs);
}

void ToolBar::enableAudioSlot(bool enable)
{
    qInfo("enableAudioSlot %d", enable ? 1 : 0);
    // Set before updateVolumeIcon(), which returns at once while audio is off.
    mAudioEnabled = enable;
    if (enable) {
        mAudio->enableAudio(true);
        updateVolumeIcon(
            QSettings().value(Settings::Key::AudioVolume, Settings::Default::AudioVolume).toInt());
    }
    ui->volumeButton->setEnabled(enable);
    volumeSliderAnimation(false);
}

void ToolBar::updateVolumeIcon(int volume)
{
    if (!mAudioEnabled)
        return;
    qInfo("updateVolumeIcon %d", volume);
    QString icon = QStringLiteral(":/images/material-design/ic_volume_up_white_48dp.png");
    // 0 and below show the mute icon, 1 to 49 the low one and 50 upwards the loud one.
    if (volume <= 0) {
        qInfo("updateVolumeIcon, mute: %d", volume);
        icon = QStringLiteral(":/images/material-design/ic_volume_mute_white_48dp.png");
    } else if (volume <= 49) {
        icon = QStringLiteral(":/images/material-design/ic_volume_down_white_48dp.png");
    }
    ui->volumeButton->setIcon(QIcon(icon));
    ui->volumeButton->setProperty("vxIcon", icon);
}
