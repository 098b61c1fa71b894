#pragma once

#include "gamepad/GamepadModule.h"
#include "session/RawImageListener.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QSharedPointer>

class DispatchService;
class GameImageLabel;
class QAbstractButton;
class QMouseEvent;
class QTimer;
class TouchService;

namespace Ui {
class GamePad;
}

// The game-pad editor and key mapper. The user edits the current module on a still of the
// phone's screen: a virtual joystick (centre, radius, first-move delay, four direction keys) and
// ten Fn keys bound to points. The modules are kept on the phone: the set arrives once per
// session and goes back whole after every save. While the mapping runs, the main window hands
// the keys the current module maps to handleMappedKey, which turns them into touches: Fn row r
// is touch code 3 + r, the joystick is code 2.
//
// GUI thread, except updateRawImage, which takes a still on whichever thread delivers it and
// brings it to the GUI thread.
class GamePad : public QMainWindow, public RawImageListener
{
    Q_OBJECT
public:
    explicit GamePad(QWidget* parent = nullptr);
    ~GamePad() override;

    // The touch channel the mapping drives and the dispatcher whose stills the window listens to
    // and whose frame copies it switches; handed in by whoever builds the window. Either may be
    // null (nothing is sent, no still comes, no copy is switched).
    void setSessionServices(TouchService* touch, DispatchService* dispatch);

    // Key mapping.
    bool isRunning() const { return mRunning; }
    void setStarted() { mRunning = true; }
    void setStopped() { mRunning = false; }
    bool isMappedKey(int key) const;
    void handleMappedKey(int key, bool press, bool autoRepeat);
    void moveJoystick();
    void startDelayTimer(int ms);

    // The module set.
    void resetModules();
    void resetToDefaultModule();
    void applyModule(GamepadModule module);
    GamepadModule buildModule() const;
    static void initModuleHeader(GamepadModule* module, const char* name, int length);
    static bool isValidModule(const GamepadModule* module);
    void sendModules();
    void moduleIsModified();
    void updateButtonsEnabled();
    void setModuleTitle(const QString& name);

    int moduleCount() const { return int(mModules.size()); }
    // The 260 bytes of the module at `index`, or an empty array when out of range.
    QByteArray moduleRecord(int index) const;
    int currentIndex() const { return mCurrentIndex; }
    bool isModified() const { return mModified; }
    QPoint centerPoint() const { return mCenter; }
    QImage still() const { return mStill; }

    void updateRawImage(QImage image, uint width, uint height) override;

public slots:
    void loadGamepadFile(QSharedPointer<QByteArray> pData);
    void saveBtnSlot();
    void loadBtnSlot();
    void newBtnSlot();
    void delBtnSlot();
    void delayMoveTimeup();

signals:
    void emitSendGamepadFile(QSharedPointer<QByteArray> pData);
    void emitGamePadStartStop(bool isStar);

protected:
    bool event(QEvent* e) override;

private slots:
    void clickUpKeySlot();
    void clickDownKeySlot();
    void clickLeftKeySlot();
    void clickRightKeySlot();
    void toggleCenterKeySlot(int toggle);
    void fnLocToggledSlot(int index);
    void radiusValueChangeSlot(int value);
    void firstMoveValueChangeSlot(int value);
    void wheelCbxChangeSlot(int state);
    void fnEnableChanged(int index);
    void fnBindKeyChanged(int index);
    void imgMousePressEvent(QMouseEvent* event);
    void imgMouseReleaseEvent(QMouseEvent* event);
    void imgMouseMoveEvent(QMouseEvent* event);
    void startBtnSlot();
    void refreshBtnSlot();

private:
    enum Direction { Up = 0, Down, Left, Right, DirectionCount };

    void connectControls();
    void setIcons();
    // A still on the GUI thread.
    void takeStill(const QImage& still);
    bool hasStill() const { return mStill.width() > 0 && mStill.height() > 0; }
    void sendTouch(int action, double xRatio, double yRatio, int code);
    int heldCount() const;
    void bindDirection(Direction direction, QAbstractButton* button, const QString& title);
    int bindKeyNotify(QAbstractButton* button, const QString& title);
    void showDirectionKeys();
    void setFrameCopies(bool on);
    QStringList moduleNames() const;

    void updateStartButton(bool running);
    void updateMappingImage();
    void drawMappingOverlay(int x, int y);
    void drawKeyLabels(int key, int x, int y);

    Ui::GamePad* ui;
    GameImageLabel* mImageLabel = nullptr;
    QTimer* mDelayTimer = nullptr;
    QPointer<TouchService> mTouch;
    QPointer<DispatchService> mDispatch;
    bool mCopiesOn = false;

    // The current still and the size of the one before it.
    QImage mStill;
    int mPrevWidth = 0;
    int mPrevHeight = 0;
    bool mMousePressed = false;

    // The module set.
    QList<GamepadModule> mModules;
    int mCurrentIndex = -1;
    bool mModified = false;
    // Set once a file from the phone has been taken in this window's life.
    bool mFileLoaded = false;

    // The current module's joystick; its other values live in the form's controls.
    QPoint mCenter {-1, -1};
    int mKeys[DirectionCount] = {0x45, 0x44, 0x53, 0x46};

    // The mapping.
    bool mRunning = false;
    bool mHeld[DirectionCount] = {false, false, false, false};
};
