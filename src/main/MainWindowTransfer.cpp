// File drop and transfer state: a dropped file goes to the file sender, whose thread sends it to
// the phone; the progress window follows transfers in both directions.
#include "main/MainWindow.h"

#include "session/CmdProtocol.h"
#include "session/FileDialog.h"

#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const bool hasUrls = event->mimeData()->hasUrls();
    qDebug("hasUrls: %d", hasUrls);
    if (hasUrls)
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    // One file per drop. The sender checks the path: remote URLs give an empty one.
    const QString path = urls.first().toLocalFile();
    qDebug().noquote() << "Dropped file:" << path;
    emit emitSendFileInfo(path);
}

void MainWindow::rejectSend()
{
    QMessageBox::information(nullptr, tr("Storage not enough"),
        tr("Phone storage is not enough to recevied file."), QMessageBox::Ok);
}

void MainWindow::updateTransferState(int state, int progress, QString filename)
{
    mFileDialog->updateTransferState(state, progress, filename);
    if (state == CmdProtocol::TRANSFER_STATE_START) {
        mFileDialog->showNormal();
        mFileDialog->raise();
        mFileDialog->activateWindow();
    } else if (state == CmdProtocol::TRANSFER_STATE_DONE) {
        mFileDialog->hide();
    }
}
