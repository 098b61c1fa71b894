// Display handling of the main window: the decoded pictures, keeping window, surface and decoder
// output fitted to one another, the phone's rotation and the screenshot.
#include "main/MainWindow.h"

#include "core/Global.h"
#include "core/Pictures.h"
#include "main/ServiceManager.h"
#include "main/SessionController.h"
#include "robot/ExportService.h"
#include "robot/RobotWindow.h"
#include "session/CmdService.h"
#include "session/DisplayLabel.h"
#include "session/GLDisplayLabel.h"
#include "session/TextLabel.h"
#include "session/TouchService.h"
#include "session/VideoService.h"
#include "ui_MainWindow.h"

#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A burst of resizes is settled this long after its last event.
constexpr int kResizeSettleMs = 300;
const QString kBlackBackground = QStringLiteral("background-color: rgb(0, 0, 0);");

ServiceManager* registry()
{
    return ServiceManager::getInstance();
}

bool isMaximisedOrFullScreen(Qt::WindowStates state)
{
    return state == Qt::WindowMaximized || state == Qt::WindowFullScreen;
}

} // namespace

void MainWindow::updateYuvSlot(uint8_t* data, uint width, uint height)
{
    const YuvFrame frame = YuvFrame::copyPacked(data, width, height, GLDisplayLabel::kMaxFrameSide);
    if (frame.isNull()) {
        qWarning("updateYuvImage: frame %u x %u dropped", width, height);
        return;
    }
    updateYuvSlot(frame);
}

void MainWindow::updateYuvSlot(const YuvFrame& frame)
{
    // The video thread waits in its hand-over until this returns: per frame the surface only
    // takes the picture, the fitting happens only when the stream's size changed.
    mTitleLabel->hide();
    mAnimateLabel->hide();
    emit triggerSetToolEnable(true);
    if (!gUseOpenGL || !mGlDisplayLabel) {
        qWarning("updateYuvSlot is not in the right configure");
        return;
    }
    if (mQrShown)
        return;
    mInputBar->setVisible(true);
    if (ui->mainDisplay->styleSheet() != kBlackBackground)
        ui->mainDisplay->setStyleSheet(kBlackBackground);
    mDisplayLabel->hide();
    mGlDisplayLabel->show();
    mGlDisplayLabel->updateYuvImage(frame, mOrientation);
    if (mReconfigPending) {
        qInfo("[%s] updateImage label size: %d x %d",
            "void MainWindow::updateYuvSlot(uint8_t*, uint, uint)", mGlDisplayLabel->width(),
            mGlDisplayLabel->height());
        mReconfigPending = false;
        resizeTimeout();
        reconfigDisplayWindow();
    }
}

void MainWindow::updateImageSlot(const QImage& image)
{
    if (!mTitleLabel->isHidden())
        mTitleLabel->hide();
    if (!mAnimateLabel->isHidden())
        mAnimateLabel->hide();
    emit triggerSetToolEnable(true);
    if (gUseOpenGL || mQrShown)
        return;
    mInputBar->setVisible(true);
    if (ui->mainDisplay->styleSheet() != kBlackBackground)
        ui->mainDisplay->setStyleSheet(kBlackBackground);
    // Never scaled up: the decoder already sized the picture for the label. The decoder's image
    // is in the raster engine's own format, so the pixmap shares its pixels.
    const QSize label = mDisplayLabel->size();
    if (label.width() >= image.width() && label.height() >= image.height())
        mDisplayLabel->setPixmap(Pictures::toPixmap(image));
    else
        mDisplayLabel->setPixmap(Pictures::toPixmap(
            Pictures::scaled(image, label, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    if (mRobotWindow)
        mRobotWindow->feedImage(image);
    ExportService* exporter = registry()->getExportService();
    if (exporter && exporter->hasRequest())
        exporter->sendImage(image);
    if (mReconfigPending) {
        qInfo("[%s] updateImage label size: %d x %d",
            "void MainWindow::updateImageSlot(const QImage&)", label.width(), label.height());
        qInfo("[%s] image size: %d x %d", "void MainWindow::updateImageSlot(const QImage&)",
            image.width(), image.height());
        mReconfigPending = false;
        resizeTimeout();
        reconfigDisplayWindow();
    }
}

void MainWindow::reconfigDisplayWindow()
{
    QWidget* surface = displaySurface();
    const int surfaceWidth = surface->width();
    const int surfaceHeight = surface->height();
    qInfo("reconfigDisplayWindow %d x %d", surfaceWidth, surfaceHeight);
    VideoService* video = registry()->getVideoService();
    video->setDisplaySize(surfaceWidth, surfaceHeight);
    const QSize picture = video->getOutputSize();
    qInfo("reconfigDisplayWindow imgWidth %d x %d", picture.width(), picture.height());
    const int offX = (surfaceWidth - picture.width()) / 2;
    const int offY = (surfaceHeight - picture.height()) / 2;
    if (isMaximisedOrFullScreen(windowState())) {
        qInfo("it is WindowMaximized");
        if (mOrientation == 0)
            mInputBar->setMinimumWidth(picture.width());
    } else if (mOrientation == 0) {
        mInputBar->setMinimumWidth(0);
    }
    // Touches are clamped to and scaled from the picture's rectangle on the surface.
    registry()->getTouchService()->setMonitorGeometry(
        QRect(offX, offY, picture.width(), picture.height()));
}

void MainWindow::reconfigDisplaySlot()
{
    if (mQrShown || !mSession->isSessionStarted())
        return;
    reconfigDisplayWindow();
    mResizeTimer->start(kResizeSettleMs);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    qDebug() << "virtual void MainWindow::resizeEvent(QResizeEvent*)"
             << " at " << QThread::currentThread();
    QMainWindow::resizeEvent(event);
    if (mQrShown || !mSession->isSessionStarted())
        return;
    reconfigDisplayWindow();
    mResizeTimer->start(kResizeSettleMs);
}

void MainWindow::resizeTimeout()
{
    VideoService* video = registry()->getVideoService();
    int sourceWidth = 0;
    int sourceHeight = 0;
    video->getSourceSize(&sourceWidth, &sourceHeight);
    int videoWidth = 0;
    int videoHeight = 0;
    video->getVideoSize(&videoWidth, &videoHeight);
    // Nothing to fit to yet: the timer keeps ticking until the sizes are known.
    if (sourceWidth <= 0 || sourceHeight <= 0 || videoWidth <= 0 || videoHeight <= 0)
        return;
    QWidget* surface = displaySurface();
    const int dx = videoWidth - surface->width();
    const int dy = videoHeight - surface->height();
    qInfo("diff: %d, %d", dx, dy);
    if (isMaximisedOrFullScreen(windowState())) {
        if (mOrientation == 0) {
            ui->verticalLayout->setAlignment(mInputBar, Qt::AlignCenter);
            mInputBar->setMinimumWidth(videoWidth);
        }
    } else {
        ui->verticalLayout->setAlignment(mInputBar, Qt::Alignment());
        mInputBar->setMinimumWidth(0);
        // The surface takes exactly the picture's size; the resize this raises finds dx = dy = 0.
        if (dx != 0 || dy != 0)
            resize(width() + dx, height() + dy);
    }
    mResizeTimer->stop();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    const Qt::WindowStates now = windowState();
    if (before & Qt::WindowMinimized) {
        qDebug("window restored from minimised");
        reconfigDisplayWindow();
    } else if (before == Qt::WindowNoState && isMaximisedOrFullScreen(now)) {
        qDebug("window maximised");
        reconfigDisplayWindow();
    } else if (isMaximisedOrFullScreen(before) && now == Qt::WindowNoState) {
        qDebug("window restored from maximised");
        resizeTimeout();
    }
}

void MainWindow::rotateSlot(int rotation)
{
    qInfo("[%s], rotation: %d", "void MainWindow::rotateSlot(int)", rotation);
    const int previous = mVideoRotation;
    mVideoRotation = rotation;
    if (rotation == 0 || rotation == 2) {
        mOrientation = 0;
        ui->verticalLayout->setAlignment(mInputBar, Qt::AlignCenter);
    } else {
        mOrientation = 1;
        ui->verticalLayout->setAlignment(mInputBar, Qt::Alignment());
    }
    registry()->getTouchService()->setRotation(mOrientation, mVideoRotation);
    registry()->getVideoService()->setRotation(mOrientation, mVideoRotation);
    // A new picture shape needs a new encoder and decoder.
    if (rotation != previous)
        registry()->getCmdService()->resetCodec();
}

void MainWindow::triggerRotate()
{
    // The window follows only when the phone answers with its rotation.
    registry()->getCmdService()->sendRotation(mOrientation == 0 ? 1 : 0);
}

void MainWindow::updateVideoRes()
{
    qInfo("updateVideoRes");
    mReconfigPending = true;
}

void MainWindow::triggerScreenCap()
{
    const QImage picture = (gUseOpenGL && mGlDisplayLabel)
        ? mGlDisplayLabel->grab(mGlDisplayLabel->rect()).toImage()
        : mDisplayLabel->pixmap(Qt::ReturnByValue).toImage();
    // No folder: the dialog starts in the process's current directory.
    const QString proposed = QStringLiteral("ScreenShot_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) + ".png";
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save ScreenShot"), proposed, QStringLiteral("(*.png);;"));
    if (path.isEmpty() || picture.isNull())
        return;
    picture.save(path, "png");
}
