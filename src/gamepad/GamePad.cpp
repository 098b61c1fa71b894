/*
 * Runs an editor built around one stored picture, mStill. A frame enters through updateRawImage,
 * changes to the GUI thread if it must, and is kept by takeStill; edits to points, keys and
 * controls then repaint from it through updateMappingImage and mark the module through
 * moduleIsModified. Painting goes in two passes: drawMappingOverlay puts a fresh copy with the
 * joystick on the label, and drawKeyLabels adds Fn keys to it one by one. The centre button and
 * the Fn location toggles exclude each other, which decides what point a drag moves. Frame copying
 * follows the window's activation.
 */
#include "gamepad/GamePad.h"

#include "core/Pictures.h"
#include "gamepad/BindKeyMessageBox.h"
#include "gamepad/GameImageLabel.h"
#include "session/DispatchService.h"
#include "session/TouchService.h"
#include "ui_GamePad.h"

#include <QDebug>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTimer>

// The window: its form, the still, the mouse on the still, drawing and key binding. The module
// set is in GamePadModules.cpp, the key mapping in GamePadMapping.cpp.

namespace {

const char kPlayIcon[] = ":/images/material-design/ic_play_circle_outline-48dp.png";
const char kStopIcon[] = ":/images/material-design/ic_stop_circle_outline-48dp.png";

// The white icon dimmed, for a disabled button on the dark window.
QIcon withDarkDisabled(const QString& path)
{
    QIcon icon(path);
    QImage dark = Pictures::converted(QImage(path), QImage::Format_ARGB32_Premultiplied);
    if (!dark.isNull()) {
        QPainter painter(&dark);
        // SourceIn keeps the icon's alpha and takes the colour from the fill, so the shape stays
        // and only its white turns grey.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(dark.rect(), QColor(90, 96, 96));
        painter.end();
        icon.addPixmap(Pictures::toPixmap(dark), QIcon::Disabled);
    }
    return icon;
}

// A button's text is read for mnemonics: a literal '&' is doubled.
QString buttonText(int key)
{
    if (key < 1)
        return QString();
    return BindKeyMessageBox::keyText(key).replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

GamePad::GamePad(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::GamePad)
{
    qInfo("GamePad constuctor");
    ui->setupUi(this);
    setIcons();

    // Not a single-shot timer: delayMoveTimeup stops it, so one start gives one joystick move.
    mDelayTimer = new QTimer(this);
    connect(mDelayTimer, &QTimer::timeout, this, &GamePad::delayMoveTimeup);

    mImageLabel = new GameImageLabel;
    mImageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Without tracking, moves would arrive only while a button is down and the status bar could
    // not follow a hovering pointer.
    mImageLabel->setMouseTracking(true);
    connect(mImageLabel, &GameImageLabel::labelMouseMoveEvent, this, &GamePad::imgMouseMoveEvent,
        Qt::DirectConnection);
    connect(mImageLabel, &GameImageLabel::labelMousePressEvent, this, &GamePad::imgMousePressEvent,
        Qt::DirectConnection);
    connect(mImageLabel, &GameImageLabel::labelMouseReleaseEvent, this,
        &GamePad::imgMouseReleaseEvent, Qt::DirectConnection);
    // The scroll area takes ownership of the label here, which is why it has no parent before and
    // no delete in the destructor.
    ui->scrollArea->setWidget(mImageLabel);

    FnkeyTableWidget* table = ui->fnkeyTabWidget;
    table->init();
    connect(table, &FnkeyTableWidget::emitLocToggled, this, &GamePad::fnLocToggledSlot);
    connect(table, &FnkeyTableWidget::emitEnableChanged, this, &GamePad::fnEnableChanged);
    connect(table, &FnkeyTableWidget::emitFnBindKeyChanged, this, &GamePad::fnBindKeyChanged);

    connectControls();
    resetToDefaultModule();
}

GamePad::~GamePad()
{
    // No delivery pass reaches this window from here on, in any thread.
    stopListening();
    // Gives back an enableCopy that is still in force, so the dispatcher does not go on copying
    // for a window that is gone.
    setFrameCopies(false);
    mModules.clear();
    // Frees only the form structure; the widgets are children of the window and go with the base
    // class destructor.
    delete ui;
}

void GamePad::setSessionServices(TouchService* touch, DispatchService* dispatch)
{
    // Both are held as QPointers, which turn null when a service is destroyed, so the null checks
    // before use also cover a service that dies before the window.
    mTouch = touch;
    mDispatch = dispatch;
    listenTo(dispatch);
}

void GamePad::setIcons()
{
    const QString md = QStringLiteral(":/images/material-design/");
    ui->loadBtn->setIcon(withDarkDisabled(md + QLatin1String("ic_folder_open_white_48dp.png")));
    ui->saveBtn->setIcon(withDarkDisabled(md + QLatin1String("ic_assignment_white_48dp.png")));
    ui->delBtn->setIcon(withDarkDisabled(md + QLatin1String("ic_delete_white_48dp.png")));
}

void GamePad::connectControls()
{
    connect(ui->upBtn, &QPushButton::clicked, this, &GamePad::clickUpKeySlot);
    connect(ui->downBtn, &QPushButton::clicked, this, &GamePad::clickDownKeySlot);
    connect(ui->leftBtn, &QPushButton::clicked, this, &GamePad::clickLeftKeySlot);
    connect(ui->rightBtn, &QPushButton::clicked, this, &GamePad::clickRightKeySlot);
    // toggled, not clicked, because the button is also checked from code, as on Show, and the Fn
    // toggles must be cleared then too.
    connect(ui->centerBtn, &QPushButton::toggled, this, &GamePad::toggleCenterKeySlot);
    connect(ui->radiusHSlider, &QSlider::valueChanged, this, &GamePad::radiusValueChangeSlot);
    connect(ui->radiusSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &GamePad::radiusValueChangeSlot);
    connect(ui->firstMoveHSlider, &QSlider::valueChanged, this, &GamePad::firstMoveValueChangeSlot);
    connect(ui->firstMoveSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &GamePad::firstMoveValueChangeSlot);
    connect(ui->wheelCbx, &QCheckBox::stateChanged, this, &GamePad::wheelCbxChangeSlot);
    connect(ui->startBtn, &QToolButton::clicked, this, &GamePad::startBtnSlot);
    connect(ui->refreshBtn, &QToolButton::clicked, this, &GamePad::refreshBtnSlot);
    connect(ui->saveBtn, &QPushButton::clicked, this, &GamePad::saveBtnSlot);
    connect(ui->loadBtn, &QPushButton::clicked, this, &GamePad::loadBtnSlot);
    connect(ui->newBtn, &QPushButton::clicked, this, &GamePad::newBtnSlot);
    connect(ui->delBtn, &QPushButton::clicked, this, &GamePad::delBtnSlot);
}

// ---- The still ----

void GamePad::refreshBtnSlot()
{
    qInfo("[%s]", "refreshBtnSlot");
    // Only the label shows the wait: mStill is untouched and stays in use until takeStill replaces
    // it.
    mImageLabel->setText(QStringLiteral("Loading image..."));
    requestFrame();
}

void GamePad::updateRawImage(QImage image, uint width, uint height)
{
    qInfo("[%s], get update raw image", "updateRawImage");
    wantFrame = false;
    // QImage::copy would pad an area beyond the image instead of failing, so the claimed size is
    // checked first: 1080x2400 against a 1080x2340 image is dropped. A null image measures 0x0 and
    // fails here as well.
    if (width == 0 || height == 0 || width > uint(image.width()) || height > uint(image.height())) {
        qWarning("updateRawImage: picture %ux%u does not fit its %dx%d image, dropped", width,
            height, image.width(), image.height());
        return;
    }
    // A copy of its own, so that it may cross to the GUI thread.
    const QImage still = image.copy(0, 0, int(width), int(height));
    if (QThread::currentThread() == thread()) {
        takeStill(still);
        return;
    }
    // Another consumer's request delivered this frame on its own thread: the widgets take it
    // on theirs. Nothing waits for that, and a window gone meanwhile drops it.
    QMetaObject::invokeMethod(
        this, [this, still] { takeStill(still); }, Qt::QueuedConnection);
}

void GamePad::takeStill(const QImage& still)
{
    const int width = still.width();
    const int height = still.height();
    ui->fnkeyTabWidget->setImageSize(width, height);
    // A module applied before any still gets its pixels now.
    placeHeldPoints(width, height);

    const QRect area = ui->scrollArea->geometry();
    qInfo("screenGeometry: QRect(%d,%d %dx%d)", area.x(), area.y(), area.width(), area.height());
    // These figures only go to the log; nothing is scaled by them.
    const int wantHeight = area.height() * 3 / 5;
    qInfo("wantHeight = %d", wantHeight);
    qInfo("new scaler = %lf", wantHeight > 0 ? double(height) / wantHeight : 0.0);

    // The joystick's centre keeps its place on a still of another size.
    if (mPrevWidth > 0 && mPrevHeight > 0 && (mPrevWidth != width || mPrevHeight != height)
        && mCenter.x() >= 0 && mCenter.y() >= 0) {
        // Scales each axis by itself: (270,1440) on a 1080x1920 still becomes (480,810) after a
        // turn to 1920x1080. On the first still the previous size is 0 and this step is skipped.
        mCenter = QPoint(int(double(mCenter.x()) / mPrevWidth * width),
            int(double(mCenter.y()) / mPrevHeight * height));
    }
    // A centre that was never placed gets a default in the lower left, (270,1440) on 1080x1920,
    // without marking the module modified. Both coordinates must be negative for this.
    if (mCenter.x() < 0 && mCenter.y() < 0) {
        mCenter = QPoint(width / 4, 3 * height / 4);
        qInfo("updateRawImage update CenterPoint %d, %d", mCenter.x(), mCenter.y());
    }
    // Updated only after the centre was rescaled, which needs the old size.
    mPrevWidth = width;
    mPrevHeight = height;
    mStill = still;

    // The label takes exactly the still's size, so label coordinates are still pixels.
    mImageLabel->resize(width, height);
    updateMappingImage();
    qInfo(
        "image (%d,%d), label (%d,%d)", width, height, mImageLabel->width(), mImageLabel->height());
}

// ---- The mouse on the still ----

void GamePad::imgMousePressEvent(QMouseEvent* event)
{
    // Only sets the flag, for whichever button: a point moves on the next move event, so a click
    // without movement places nothing.
    Q_UNUSED(event)
    mMousePressed = true;
}

void GamePad::imgMouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event)
    mMousePressed = false;
}

void GamePad::imgMouseMoveEvent(QMouseEvent* event)
{
    int x = qRound(event->localPos().x());
    int y = qRound(event->localPos().y());
    // A drag keeps reporting past the still's far edges: a point placed there would be stored
    // as a ratio above 1, which reads back as no point at all. Past the near edges a negative
    // coordinate already means "not placed", here as after a save.
    if (hasStill()) {
        // On a still 1080 wide, x = 1100 becomes 1079, and 1079/1080 stays below 1.
        x = qMin(x, mStill.width() - 1);
        y = qMin(y, mStill.height() - 1);
    }
    QString text = QStringLiteral("Mov(%1,%2)\t").arg(x, 4).arg(y, 4);
    bool placed = false;
    if (ui->centerBtn->isChecked() && ui->wheelCbx->isChecked()) {
        text += QLatin1String(" - Center Location");
        if (mMousePressed) {
            mCenter = QPoint(x, y);
            // Held ratios are saved as they are, so they must be dropped for the dragged position
            // to count.
            mHeldCenter = {};
            moduleIsModified();
            placed = true;
        }
    }
    const int row = ui->fnkeyTabWidget->checkedLocationRow();
    if (row >= 0) {
        text += QStringLiteral(" - Fn_%1 Location").arg(row);
        if (mMousePressed) {
            ui->fnkeyTabWidget->setLocation(row, x, y);
            mHeldRows[size_t(row)] = {};
            moduleIsModified();
            placed = true;
        }
    }
    // Repainting the still on every move of the pointer shows nothing new unless a point moved.
    if (placed)
        updateMappingImage();
    statusBar()->showMessage(text);
}

// ---- Controls ----

void GamePad::toggleCenterKeySlot(int toggle)
{
    if (toggle)
        ui->fnkeyTabWidget->clearLocationToggles();
}

void GamePad::fnLocToggledSlot(int index)
{
    Q_UNUSED(index)
    qInfo("index is toggled");
    // Unchecking emits toggled(false), which toggleCenterKeySlot ignores, so the mutual exclusion
    // does not run in a circle.
    ui->centerBtn->setChecked(false);
}

void GamePad::radiusValueChangeSlot(int value)
{
    // Slider and spin box share this slot and keep each other equal. Moving the slider from 50 to
    // 60 leaves the box at 50, so the slot goes on; setting the box calls the slot again with 60,
    // both now match, and that inner call returns here. The result is one repaint and one modified
    // mark per change.
    if (ui->radiusHSlider->value() == value && ui->radiusSpinBox->value() == value)
        return;
    ui->radiusHSlider->setValue(value);
    ui->radiusSpinBox->setValue(value);
    updateMappingImage();
    moduleIsModified();
}

void GamePad::firstMoveValueChangeSlot(int value)
{
    // Ends the inner call as in radiusValueChangeSlot. The two must agree because handleMappedKey
    // reads the delay from the slider alone.
    if (ui->firstMoveHSlider->value() == value && ui->firstMoveSpinBox->value() == value)
        return;
    ui->firstMoveHSlider->setValue(value);
    ui->firstMoveSpinBox->setValue(value);
    updateMappingImage();
    moduleIsModified();
}

void GamePad::wheelCbxChangeSlot(int state)
{
    // stateChanged also fires when code sets the box, so filling the form passes through here too
    // unless signals are blocked.
    Q_UNUSED(state)
    updateMappingImage();
    moduleIsModified();
}

void GamePad::fnEnableChanged(int index)
{
    Q_UNUSED(index)
    updateMappingImage();
    moduleIsModified();
}

void GamePad::fnBindKeyChanged(int index)
{
    // A row that lost its key lost its point too, held ratios included.
    if (index >= 0 && index < GamepadRecord::FnKeyCount && ui->fnkeyTabWidget->key(index) < 0)
        mHeldRows[size_t(index)] = {};
    updateMappingImage();
    moduleIsModified();
}

void GamePad::startBtnSlot()
{
    qInfo("startBtnSlot");
    // Flipped before the signal goes out, so a receiver that asks isRunning() already gets the new
    // state.
    mRunning = !mRunning;
    updateStartButton(mRunning);
    emit emitGamePadStartStop(mRunning);
}

void GamePad::updateStartButton(bool running)
{
    ui->startBtn->setText(running ? QStringLiteral("Sto&p") : QStringLiteral("&Play"));
    ui->startBtn->setIcon(QIcon(QLatin1String(running ? kStopIcon : kPlayIcon)));
    // Must follow setText: the mnemonic in either text installs its own shortcut, which would
    // replace Ctrl+P.
    ui->startBtn->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_P));
}

// ---- Direction keys ----

int GamePad::bindKeyNotify(QAbstractButton* button, const QString& title)
{
    BindKeyMessageBox box(nullptr);
    const int key = box.getBindKey(title);
    qInfo("bindKeyNotify key: %d", key);
    if (key >= 1 && button)
        button->setText(buttonText(key));
    return key;
}

void GamePad::bindDirection(Direction direction, QAbstractButton* button, const QString& title)
{
    // Indexed by Direction, so the order must match the enum.
    static const int kShortcutKeys[DirectionCount]
        = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right};
    const int key = bindKeyNotify(button, title);
    // With a negative key bindKeyNotify left the button's text alone, so key and text both stay as
    // they were.
    if (key < 0)
        return;
    // A key already in use is not turned away here: handleMappedKey searches the Fn rows first,
    // then the directions in enum order, and the first match takes it.
    mKeys[direction] = key;
    updateMappingImage();
    // A new text replaces the button's shortcut.
    button->setShortcut(QKeySequence(Qt::CTRL + kShortcutKeys[direction]));
    moduleIsModified();
}

void GamePad::clickUpKeySlot()
{
    bindDirection(Up, ui->upBtn, QStringLiteral("Up"));
}

void GamePad::clickDownKeySlot()
{
    bindDirection(Down, ui->downBtn, QStringLiteral("Down"));
}

void GamePad::clickLeftKeySlot()
{
    bindDirection(Left, ui->leftBtn, QStringLiteral("Left"));
}

void GamePad::clickRightKeySlot()
{
    bindDirection(Right, ui->rightBtn, QStringLiteral("Right"));
}

void GamePad::showDirectionKeys()
{
    ui->upBtn->setText(buttonText(mKeys[Up]));
    ui->downBtn->setText(buttonText(mKeys[Down]));
    ui->leftBtn->setText(buttonText(mKeys[Left]));
    ui->rightBtn->setText(buttonText(mKeys[Right]));
    // Set after all the texts, since each setText would wipe the shortcut again.
    ui->upBtn->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Up));
    ui->downBtn->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Down));
    ui->leftBtn->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Left));
    ui->rightBtn->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Right));
}

// ---- Drawing ----

void GamePad::updateMappingImage()
{
    if (!hasStill())
        return;
    // Has to come first: it replaces the label's whole pixmap, and keys drawn earlier would be
    // lost.
    drawMappingOverlay(mCenter.x(), mCenter.y());
    const FnkeyTableWidget* table = ui->fnkeyTabWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        const int key = table->key(row);
        if (table->isEnabled(row) && BindKeyMessageBox::isValidKey(key) && table->x(row) >= 0
            && table->y(row) >= 0)
            drawKeyLabels(key, table->x(row), table->y(row));
    }
}

void GamePad::drawMappingOverlay(int x, int y)
{
    if (!hasStill())
        return;
    // Painting on a copy keeps mStill free of marks, so a moved point leaves no trail.
    QImage canvas = Pictures::converted(mStill, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    if (ui->wheelCbx->isChecked() && x >= 0 && y >= 0) {
        const int side = qMin(mStill.width(), mStill.height());
        const int radius = ui->radiusHSlider->value();
        // With a smaller side of 1080 and radius 50, outer is 270 and inner 67. Radius 100 gives
        // 540, half the side. moveJoystick computes its offset with the same formula, so the
        // dashed circle shows how far a single direction reaches.
        const int outer = side * radius / 200;
        const int inner = side * radius / 800;
        QPen pen(Qt::cyan, 5, Qt::DashLine, Qt::RoundCap, Qt::BevelJoin);
        painter.setPen(pen);
        painter.drawEllipse(x - outer, y - outer, 2 * outer, 2 * outer);
        pen.setStyle(Qt::SolidLine);
        painter.setPen(pen);
        painter.drawEllipse(x - inner, y - inner, 2 * inner, 2 * inner);

        int pointSize = 12;
        int inset = 6;
        // Text shrinks with the circle, largest step tested first: outer 50 gives 16 points and an
        // inset of 8, hence a square of 84 for the four key names.
        if (outer >= 60) {
            pointSize = 20;
            inset = 10;
        } else if (outer >= 48) {
            pointSize = 16;
            inset = 8;
        }
        QFont font(QStringLiteral("Arial"));
        font.setPointSize(pointSize);
        painter.setFont(font);
        const QRect pad(
            x - outer + inset, y - outer + inset, 2 * (outer - inset), 2 * (outer - inset));
        // Plain drawText does not read mnemonics, so the key name goes in without the doubling
        // buttonText does.
        painter.drawText(
            pad, Qt::AlignHCenter | Qt::AlignTop, BindKeyMessageBox::keyText(mKeys[Up]));
        painter.drawText(
            pad, Qt::AlignHCenter | Qt::AlignBottom, BindKeyMessageBox::keyText(mKeys[Down]));
        painter.drawText(
            pad, Qt::AlignLeft | Qt::AlignVCenter, BindKeyMessageBox::keyText(mKeys[Left]));
        painter.drawText(
            pad, Qt::AlignRight | Qt::AlignVCenter, BindKeyMessageBox::keyText(mKeys[Right]));
    }
    // The painter must let go of the canvas before it is turned into a pixmap.
    painter.end();
    mImageLabel->setPixmap(Pictures::toPixmap(canvas));
}

void GamePad::drawKeyLabels(int key, int x, int y)
{
    // Works on a copy of what the label shows, earlier keys included, and puts it back at the end.
    // It is null when the label holds no picture.
    QPixmap picture = mImageLabel->pixmap(Qt::ReturnByValue);
    if (picture.isNull())
        return;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::yellow, 4, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(20);
    painter.setFont(font);
    // A 40x40 square centred on the point: (300,500) starts at (280,480).
    const QRect square(x - 20, y - 20, 40, 40);
    painter.drawText(square, Qt::AlignCenter, BindKeyMessageBox::keyText(key));
    painter.drawEllipse(square);
    painter.end();
    mImageLabel->setPixmap(picture);
}

// ---- The window ----

void GamePad::setFrameCopies(bool on)
{
    // Every enable is matched by exactly one disable.
    if (on == mCopiesOn)
        return;
    if (on) {
        // mCopiesOn stays false without a dispatcher, so no disableCopy follows an enable that
        // never went out.
        if (!mDispatch)
            return;
        mDispatch->enableCopy();
    } else if (mDispatch) {
        mDispatch->disableCopy();
    }
    mCopiesOn = on;
}

bool GamePad::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::KeyPress:
        // close() sends QEvent::Close through this same method, so Escape brings the offer to save
        // as well.
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
            close();
        break;
    case QEvent::Show:
        qInfo().nospace() << "GamePad::" << e->type();
        // A new still on every show.
        ui->refreshBtn->click();
        // setStarted and setStopped change only the flag, so the button catches up here.
        updateStartButton(mRunning);
        // Keeps a chosen Fn row; otherwise the centre becomes the point a drag moves.
        if (ui->fnkeyTabWidget->checkedLocationRow() < 0)
            ui->centerBtn->setChecked(true);
        break;
    case QEvent::Close:
        // The window only hides: whatever the answer, the changes stay in the editor.
        offerToSave();
        break;
    case QEvent::WindowActivate:
        setFrameCopies(true);
        break;
    case QEvent::WindowDeactivate:
        setFrameCopies(false);
        break;
    default:
        break;
    }
    // No case returns early, so the base class still dispatches each event to its usual handler.
    return QMainWindow::event(e);
}
