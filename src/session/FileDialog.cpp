/*
 * Builds a small dark window with an animation, two text lines and a progress bar, and turns
 * transfer state codes into what they show. The constructor creates the widgets with placeholder
 * texts and no animation. After that updateTransferState drives the display: the start code
 * installs an animation, the other codes change texts only, and the bar is set on every call.
 * Child widgets and the animation are owned by the window and go with it.
 */
#include "session/FileDialog.h"

#include "session/CmdProtocol.h"

#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 250;
constexpr int kMovieSide = 64;

const char kProgressStyle[] = "QProgressBar {\n"
                              "    border: 2px solid grey;\n"
                              "    border-radius: 5px;\n"
                              "\tcolor: rgb(255, 255, 255);\n"
                              "    text-align: center;\n"
                              "}\n"
                              "\n"
                              "QProgressBar::chunk {\n"
                              "    background-color:rgb(41, 171, 226);\n"
                              "    width: 20px;\n"
                              "}";

QLabel* centredLabel(const char* objectName, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

FileDialog::FileDialog(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FileDialog"));
    resize(kWidth, kHeight);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(11);
    setFont(font);
    setStyleSheet(QStringLiteral("background-color: rgb(48, 48, 48); color: white;"));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    mImageLabel = centredLabel("imageLabel", tr("Image"), this);
    mTextLabel = centredLabel("textLabel", tr("Transfer State"), this);
    mFileLabel = centredLabel("fileLabel", tr("Filename"), this);
    mProgressBar = new QProgressBar(this);
    mProgressBar->setObjectName(QStringLiteral("progressBar"));
    mProgressBar->setValue(0);
    mProgressBar->setTextDirection(QProgressBar::TopToBottom);
    mProgressBar->setStyleSheet(QString::fromLatin1(kProgressStyle));
    // The stretch factors 3, 1, 1 and 1 offer the image 3 of 6 parts of the height.
    layout->addWidget(mImageLabel, 3);
    layout->addWidget(mTextLabel, 1);
    layout->addWidget(mFileLabel, 1);
    layout->addWidget(mProgressBar, 1);
    setWindowTitle(tr("Vexorin File Transfer"));
}

void FileDialog::updateTransferState(int state, int progress, QString filename)
{
    // Set whatever the state. QProgressBar ignores values outside its range, 0 to 100 by default,
    // so such a call leaves the bar as it was.
    mProgressBar->setValue(progress);
    switch (state) {
    case CmdProtocol::TRANSFER_STATE_START: {
        // One animation at a time, however many transfers the window sees.
        QMovie* previous = mMovie;
        mMovie = new QMovie(QStringLiteral(":/images/Loading_circle_w.gif"), QByteArray(), this);
        mMovie->setScaledSize(QSize(kMovieSide, kMovieSide));
        mMovie->start();
        mImageLabel->setAlignment(Qt::AlignCenter);
        mImageLabel->setMovie(mMovie);
        // Deleted only after the label has switched to the new animation. On the first start this
        // is null and the delete does nothing.
        delete previous;
        mTextLabel->setText(tr("Transfer start"));
        break;
    }
    case CmdProtocol::TRANSFER_STATE_TRANSFERING:
        mTextLabel->setText(tr("Transfering..."));
        // The name is taken in this state alone: FileTranferManager sends an empty one with its
        // start signal, which must not blank the label.
        mFileLabel->setText(filename);
        break;
    case CmdProtocol::TRANSFER_STATE_SELECT_FOLDER:
        mTextLabel->setText(tr("Select Folder to Save"));
        break;
    // A code without a case above also ends up here and reads as finished.
    default:
        mTextLabel->setText(tr("Transfer done"));
        break;
    }
}
