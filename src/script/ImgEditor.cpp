/*
 * Lets the user take a still of the screen or load a snippet, mark a region and a click point on
 * it, save it and insert a script call that names it. A still arrives in updateRawImage and is
 * handed to the GUI thread, where takeStill names it and updateScaler resets marks and zoom.
 * Region and position are kept in image pixels, and mScaler converts to and from the label. The
 * marks are painted on copies, so mImage stays as it was taken and is what gets saved. mPath and
 * mStamp together decide whether a save may overwrite a file.
 */
#include "script/ImgEditor.h"

#include "core/Pictures.h"
#include "core/Settings.h"
#include "script/ImageLabel.h"
#include "script/ImageUtils.h"
#include "script/ScriptFolders.h"
#include "script/SnippetFile.h"
#include "ui_ImgEditor.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QWheelEvent>

namespace {

// The values are bits of one stored setting, so renumbering them would change the meaning of
// choices already saved. Find with a new line is 1 + 8 = 9.
enum InsertOption { OptionFind = 1, OptionClick = 2, OptionAutoClose = 4, OptionNewLine = 8 };

// A drag updates the region at most this often.
constexpr qint64 kGestureMs = 10;
constexpr int kWheelNotch = 120;
// The factors multiply mScaler, the image pixels per label pixel, so the smaller one enlarges the
// picture. Their product is 1: a step in and a step out return to the same size.
constexpr double kZoomIn = 0.8;
constexpr double kZoomOut = 1.25;
constexpr double kZoomMin = 0.1;
constexpr double kZoomMax = 2.0;

void warn(const QString& text)
{
    QMessageBox::warning(nullptr, QStringLiteral("Warning"), text, QMessageBox::Ok);
}

QPen markPen(const QColor& colour, double width)
{
    return QPen(colour, width, Qt::DashLine, Qt::RoundCap, Qt::BevelJoin);
}

} // namespace

ImgEditor::ImgEditor(QWidget* parent)
    : QMainWindow(parent, Qt::Window)
    , ui(new Ui::ImgEditor)
    , label(new ImageLabel)
{
    ui->setupUi(this);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Moves are reported without a pressed button as well, so the move handler has to check for a
    // drag itself.
    label->setMouseTracking(true);
    ui->pathText->setReadOnly(true);
    ui->scrollArea->setWidget(label);
    // Wheel events are seen here before the scroll area uses them, which lets Ctrl + wheel zoom
    // instead of scroll.
    ui->scrollArea->installEventFilter(this);

    connect(label, &ImageLabel::labelMouseMoveEvent, this, &ImgEditor::labelMouseMoveEvent);
    connect(label, &ImageLabel::labelMousePressEvent, this, &ImgEditor::labelMousePressEvent);
    connect(label, &ImageLabel::labelMouseReleaseEvent, this, &ImgEditor::labelMouseReleaseEvent);
    connect(ui->insertBtn, &QToolButton::clicked, this, &ImgEditor::insertSlot);
    connect(ui->refreshBtn, &QToolButton::clicked, this, &ImgEditor::requestUpdateImage);
    connect(ui->saveBtn, &QToolButton::clicked, this, &ImgEditor::saveSlot);
    connect(ui->loadBtn, &QToolButton::clicked, this, &ImgEditor::loadSlot);

    const int options
        = Settings::value(Settings::Key::ScriptInsertOption, Settings::Default::ScriptInsertOption)
              .toInt();
    ui->checkBoxFind->setChecked(options & OptionFind);
    ui->checkBoxClick->setChecked(options & OptionClick);
    ui->checkBoxAutoClose->setChecked(options & OptionAutoClose);
    ui->checkBoxNewLine->setChecked(options & OptionNewLine);
    // clicked comes only from the user and not from setChecked, so restoring the boxes above
    // stores nothing.
    for (QCheckBox* box :
        {ui->checkBoxFind, ui->checkBoxClick, ui->checkBoxAutoClose, ui->checkBoxNewLine})
        connect(box, &QCheckBox::clicked, this, &ImgEditor::checkBoxChangedSlot);
}

ImgEditor::~ImgEditor()
{
    // No delivery may reach a half-destroyed editor.
    stopListening();
    SnippetFile::releaseName(mPath);
    delete label;
    delete ui;
}

void ImgEditor::requestUpdateImage()
{
    qInfo("[%s]", "requestUpdateImage");
    label->setText(QStringLiteral("Loading image..."));
    requestFrame();
}

void ImgEditor::updateRawImage(QImage image, uint width, uint height)
{
    qInfo("[%s]", "updateRawImage");
    qInfo("New image size: %d x %d", image.width(), image.height());
    wantFrame = false;
    if (width == 0 || height == 0 || width > uint(image.width()) || height > uint(image.height()))
        return;
    // A copy of its own: the delivered picture belongs to the dispatcher.
    const QImage still = image.copy(0, 0, int(width), int(height));
    // The delivery may come in another thread, and widgets belong to the GUI thread. The lambda
    // holds the still by value, and with `this` as context it is dropped if the editor is gone by
    // then.
    QMetaObject::invokeMethod(
        this, [this, still] { takeStill(still); }, Qt::QueuedConnection);
}

void ImgEditor::setSnippetFolder(const QString& folder)
{
    changeSnippetFolder(folder, false);
}

void ImgEditor::snippetFolderMoved(const QString& folder)
{
    changeSnippetFolder(folder, true);
}

// Settles what becomes of the current picture's name when the snippet folder changes: kept if the
// folder itself was moved, replaced if another script's folder took its place.
void ImgEditor::changeSnippetFolder(const QString& folder, bool moved)
{
    const QString before = mSnippetFolder;
    if (folder == before)
        return;
    mSnippetFolder = folder;
    if (folder.isEmpty()) {
        // No script is open: the picture belongs nowhere until one is.
        takeNewName(folder);
        return;
    }
    if (mPath.isEmpty())
        return;
    // Applies only to a picture lying directly in the old folder. The stamp is left as it is, so
    // the next save still recognises the file at its new place.
    if (moved && QDir::cleanPath(QFileInfo(mPath).absolutePath()) == QDir::cleanPath(before)) {
        // The picture's file, if it has one, moved with the folder and stays this picture's.
        setPath(folder + QDir::separator() + QFileInfo(mPath).fileName());
    } else {
        // Another script's folder: whatever is there under this picture's name belongs to that
        // script, so the picture gets a name of its own there.
        takeNewName(folder);
    }
}

// The stamp is cleared along with the name. A null stamp matches no file, so save will not
// overwrite one that turns up under the new name.
void ImgEditor::takeNewName(const QString& folder)
{
    setPath(folder.isEmpty() ? QString() : ImageUtils::timestampFileName(folder));
    mStamp = FileStamp();
}

void ImgEditor::setPath(const QString& path)
{
    // With an unchanged path neither call is made and the name stays held. Otherwise the new name
    // is held before the old one is let go.
    if (path != mPath) {
        SnippetFile::holdName(path);
        SnippetFile::releaseName(mPath);
        mPath = path;
    }
    ui->pathText->setText(mPath);
}

// The name is taken before updateScaler, which shows the insert text built from it.
void ImgEditor::takeStill(const QImage& still)
{
    mImage = still;
    takeNewName(mSnippetFolder);
    updateScaler();
}

// Fits a new picture to three fifths of the screen's height and clears marks and zoom. On a screen
// 1080 high the wanted height is 648, so a picture 2400 high gets a scaler of about 3.7. Callers
// that have marks to show must set them afterwards.
void ImgEditor::updateScaler()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    qInfo() << "screenGeometry: " << screen;
    const int wantHeight = 3 * screen.height() / 5;
    qInfo("wantHeight = %d", wantHeight);
    mScaler = wantHeight > 0 ? double(mImage.height()) / wantHeight : 1.0;
    // A picture without height would give 0, by which showImage divides.
    if (mScaler <= 0)
        mScaler = 1.0;
    qInfo("new scaler = %lf", mScaler);
    mRegion = QRect();
    mPosition = QPoint(0, 0);
    markedImage = mImage;
    mZoomLevel = 1.0;
    ui->saveBtn->setEnabled(true);
    ui->statusBar->showMessage(buildInsertText());
    showImage(mImage);
}

// Only the label is resized; the pixmap keeps the full resolution. That is why the marks can be
// painted in image coordinates.
void ImgEditor::showImage(const QImage& picture)
{
    label->setPixmap(Pictures::toPixmap(picture));
    label->resize(qRound(picture.width() / mScaler), qRound(picture.height() / mScaler));
}

// The reverse of the scaling in showImage: with a scaler of 3.7, label point 100 is image point
// 370.
QPoint ImgEditor::mapToImage(const QPoint& labelPoint) const
{
    return QPoint(int(labelPoint.x() * mScaler), int(labelPoint.y() * mScaler));
}

void ImgEditor::labelMousePressEvent(QMouseEvent* event)
{
    // The left button starts a region and the right one sets only the click point, so the point
    // can be moved off the centre without touching the region.
    if (event->button() == Qt::LeftButton) {
        gestureTimer.start();
        dragging = true;
        pressPoint = mapToImage(event->pos());
    } else if (event->button() == Qt::RightButton) {
        mPosition = mapToImage(event->pos());
        drawPosition();
    }
}

void ImgEditor::labelMouseMoveEvent(QMouseEvent* event)
{
    if (!dragging || !gestureTimer.isValid() || gestureTimer.elapsed() <= kGestureMs)
        return;
    const QPoint p = mapToImage(event->pos());
    // Puts the unmarked picture back first, because drawRegion paints on what the label shows and
    // the earlier frames would pile up.
    showImage(mImage);
    // A drag up or to the left gives the same region as the other way round.
    mRegion = QRect(pressPoint, p - QPoint(1, 1)).normalized();
    // A new region puts the click point at its middle. From 100, 100 to 200, 150 the region is 100
    // x 50, as QRect takes its last corner as inside, and the point is 150, 125.
    mPosition = QPoint(pressPoint.x() + (p.x() - pressPoint.x()) / 2,
        pressPoint.y() + (p.y() - pressPoint.y()) / 2);
    drawRegion();
    drawPosition();
    // Restarted after the drawing, so the time spent on it does not eat up the pause before the
    // next update.
    gestureTimer.start();
}

// Saving disables the button, and a finished gesture enables it again for the changed marks.
void ImgEditor::labelMouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging = false;
        gestureTimer.start();
        ui->saveBtn->setEnabled(true);
    } else if (event->button() == Qt::RightButton) {
        ui->saveBtn->setEnabled(true);
    }
}

// Paints the frame on the picture in the label and keeps the result in markedImage, on which
// drawPosition builds. It therefore has to run before drawPosition.
void ImgEditor::drawRegion()
{
    QImage picture = label->pixmap(Qt::ReturnByValue).toImage();
    if (picture.isNull())
        return;
    {
        QPainter painter(&picture);
        // The width is in image pixels, so it grows with the scaler to look about 5 pixels wide at
        // each zoom: at 3.7 it is 18.
        QPen pen = markPen(Qt::red, int(5 * mScaler));
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(mRegion);
    }
    showImage(picture);
    markedImage = picture;
}

// Starts from markedImage and does not store its result there, so a new cross replaces the old one
// while the region's frame stays.
void ImgEditor::drawPosition()
{
    showImage(markedImage);
    QImage picture = label->pixmap(Qt::ReturnByValue).toImage();
    if (picture.isNull())
        return;
    const int l = int(5 * mScaler);
    const QLine first(mPosition.x() - l, mPosition.y() - l, mPosition.x() + l, mPosition.y() + l);
    const QLine second(mPosition.x() + l, mPosition.y() - l, mPosition.x() - l, mPosition.y() + l);
    {
        QPainter painter(&picture);
        // The wide red strokes go first and the narrower white ones over them, which leaves the
        // cross with a red edge.
        painter.setPen(markPen(Qt::red, 9 * mScaler));
        painter.drawLine(first);
        painter.drawLine(second);
        painter.setPen(markPen(Qt::white, l));
        painter.drawLine(first);
        painter.drawLine(second);
    }
    showImage(picture);
}

// The marks are painted anew from the plain picture, as their line widths depend on the scaler. A
// null region and the point 0, 0 stand for marks not set.
void ImgEditor::redraw(double factor)
{
    mScaler *= factor;
    showImage(mImage);
    markedImage = mImage;
    if (mRegion != QRect())
        drawRegion();
    if (mPosition != QPoint(0, 0))
        drawPosition();
}

// Collects wheel movement until a full notch is reached. Deltas of 50 and 80 make 130: one step,
// with 10 carried over. The remainder keeps its sign, so -130 leaves -10.
void ImgEditor::zoom(int delta)
{
    const int acc = delta + wheelRemainder;
    if (acc > -kWheelNotch && acc < kWheelNotch) {
        wheelRemainder = acc;
        return;
    }
    wheelRemainder = acc % kWheelNotch;
    if (acc >= kWheelNotch) {
        // The limit is tested before the step, so the last step may pass it. From 1.0 there are
        // eleven steps in, ending near 0.086, and four out, ending near 2.44.
        if (mZoomLevel > kZoomMin) {
            mZoomLevel *= kZoomIn;
            redraw(kZoomIn);
        }
    } else if (mZoomLevel < kZoomMax) {
        mZoomLevel *= kZoomOut;
        redraw(kZoomOut);
    }
}

bool ImgEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return QMainWindow::eventFilter(watched, event);
    qInfo("eventFilter wheel");
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (!(wheel->modifiers() & Qt::ControlModifier)) {
        // Plain scrolling ends a zoom gesture, so a part notch left from it does not count in the
        // next one. Returning false lets the scroll area scroll.
        wheelRemainder = 0;
        return false;
    }
    qInfo("eventFilter ctrl + wheel");
    zoom(wheel->angleDelta().y());
    return true;
}

// Gives the last folder and the file name, such as "res/a.png", with the platform's separator.
// This leads back to the file only when its folder lies directly in the script's folder.
QString ImgEditor::getRelativePath() const
{
    const QFileInfo file(mPath);
    const QString relative = file.dir().dirName() + QDir::separator() + file.fileName();
    qInfo() << "getRelativePath: " << relative;
    return relative;
}

// Builds the script text from the check boxes and also stores them as the setting, so each call
// writes the options. Find, click and new line together give 1 + 2 + 8 = 11.
QString ImgEditor::buildInsertText()
{
    int options = 0;
    if (ui->checkBoxFind->isChecked())
        options |= OptionFind;
    if (ui->checkBoxClick->isChecked())
        options |= OptionClick;
    if (ui->checkBoxAutoClose->isChecked())
        options |= OptionAutoClose;
    if (ui->checkBoxNewLine->isChecked())
        options |= OptionNewLine;
    Settings::setValue(Settings::Key::ScriptInsertOption, options);
    qDebug("currentOption: 0x%x\n", options);

    const QString quoted = QLatin1Char('"') + getRelativePath() + QLatin1Char('"');
    QString text;
    // A single arg call fills both places marked %1, so find and click name the same picture.
    if ((options & OptionFind) && (options & OptionClick))
        text = QStringLiteral("if (find(%1)) click(%1);").arg(quoted);
    else if (options & OptionFind)
        text = QStringLiteral("find(%1);").arg(quoted);
    else if (options & OptionClick)
        text = QStringLiteral("click(%1);").arg(quoted);
    else
        text = quoted;
    if (options & OptionNewLine)
        text += QLatin1Char('\n');
    return text;
}

void ImgEditor::checkBoxChangedSlot(bool)
{
    ui->statusBar->showMessage(buildInsertText());
}

// Both marks are required. The point 0, 0 means that none was given, so the very first pixel
// cannot serve as click point.
bool ImgEditor::checkSelection()
{
    if (mRegion == QRect() || mPosition == QPoint(0, 0)) {
        warn(QStringLiteral("Region / Position not given."));
        return false;
    }
    return true;
}

// Writes the picture under its name, but over an existing file only if the stamp shows it to be
// this picture's own. The name may therefore change during the call.
bool ImgEditor::save()
{
    QString error;
    bool saved = false;
    if (mPath.isEmpty()) {
        error = QStringLiteral("No script is open");
    } else {
        const QString folder = QFileInfo(mPath).absolutePath();
        if (QFileInfo::exists(mPath) && !mStamp.matches(mPath)) {
            // Not the file this picture was read from or written to (put there by hand, or left
            // by a script that had the name): it stays, and the picture takes a name of its own.
            const QString other = mPath;
            takeNewName(folder);
            qInfo("%s is not this picture's file, the picture goes to %s", qUtf8Printable(other),
                qUtf8Printable(mPath));
        }
        // A script whose folder never had a "res" folder gets one with its first snippet.
        saved = ScriptFolders::makeSnippetFolder(folder)
            && ImageUtils::saveSnippet(mImage.copy(), mPath, mRegion, mPosition, &error);
    }
    if (saved) {
        // Stamps the file just written, so that the next save recognises it and overwrites it.
        mStamp = FileStamp::read(mPath);
        emit imgSave();
    } else {
        QString text = QStringLiteral("Cannot save image to %1").arg(mPath);
        if (!error.isEmpty())
            text += QLatin1Char('\n') + error;
        qCritical("%s", qUtf8Printable(text));
        warn(text);
    }
    // Off after a failure too; a finished gesture or a newly shown picture turns it on again.
    ui->saveBtn->setEnabled(false);
    return saved;
}

void ImgEditor::saveSlot()
{
    if (checkSelection())
        save();
}

void ImgEditor::insertSlot()
{
    if (!checkSelection())
        return;
    // Must come before buildInsertText, since saving may give the picture another name and the
    // inserted call has to carry that one.
    save();
    // The call goes in even when the picture could not be written: the user sees the warning.
    emit insertScript(buildInsertText());
    if (ui->checkBoxAutoClose->isChecked())
        hide();
}

// A picture inside the snippet folder is opened where it is. One from elsewhere is copied in
// first, because scripts name snippets relative to their own folder.
void ImgEditor::loadSlot()
{
    const QString shown = ui->pathText->text();
    const QString start = shown.isEmpty() ? QDir::homePath() : QFileInfo(shown).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open Picture"),
        start, QStringLiteral("Portable Network Graphic(*.png);;All Files (*)"));
    if (chosen.isEmpty())
        return;
    if (mSnippetFolder.isEmpty()) {
        qWarning("loadSlot: no snippet folder");
        return;
    }
    if (ScriptFolders::isInside(chosen, mSnippetFolder)) {
        loadImage(chosen);
        return;
    }
    const QString target = mSnippetFolder + QDir::separator() + QFileInfo(chosen).fileName();
    qInfo("copy %s -> %s", qUtf8Printable(chosen), qUtf8Printable(target));
    // QFile::copy does not overwrite, so a snippet that already has this name is kept and the load
    // ends here.
    if (!ScriptFolders::makeSnippetFolder(mSnippetFolder) || !QFile::copy(chosen, target)) {
        warn(QStringLiteral("The same file already exists\nin res folder\nUnable to load image"));
        return;
    }
    loadImage(target);
}

void ImgEditor::loadImage(const QString& path)
{
    QRect region;
    QPoint position(0, 0);
    const QImage snippet = ImageUtils::loadSnippet(path, &region, &position);
    // Checked before anything is assigned, so a file that cannot be read leaves the current
    // picture, name and marks untouched.
    if (snippet.isNull()) {
        warn(QStringLiteral("Invalid image"));
        qCritical("Cannot read image at %s", qUtf8Printable(path));
        return;
    }
    mImage = snippet;
    setPath(path);
    mStamp = FileStamp::read(path);
    updateScaler();
    // Set only now because updateScaler clears both marks. The path went in before that call,
    // which shows the insert text made from it.
    mRegion = region;
    mPosition = position;
    drawRegion();
    drawPosition();
}

bool ImgEditor::event(QEvent* event)
{
    // Escape goes through close and so ends in closeEvent, the same way as the window's close
    // button.
    if (event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QMainWindow::event(event);
}

// The close is refused and the window only hidden, so the editor keeps its picture and marks for
// the next time it is shown.
void ImgEditor::closeEvent(QCloseEvent* event)
{
    qInfo("[%s]", "closeEvent");
    hide();
    event->ignore();
}

// Minimising hides the window as well, and the base class still gets the event.
void ImgEditor::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        hide();
    QMainWindow::changeEvent(event);
}
