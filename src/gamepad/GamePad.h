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
#include <array>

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
    // Sends `modules` as the phone's whole set, followed by what the phone's file held that
    // could not be read; the channel's answer (a CmdProtocol::GamepadFileResult), or -1 when
    // nothing answered. Save and Delete send the set they are about to keep before keeping it.
    int sendModules(const QList<GamepadModule>& modules);
    void moduleIsModified();
    void updateButtonsEnabled();
    void setModuleTitle(const QString& name);
    // With unsaved changes, asks "Save modules?" and saves on Ok. False only when the user asked
    // for the save and the changes are still unsaved (no name given, nothing sent).
    bool offerToSave();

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
    // The command channel's answer to emitSendGamepadFile: a CmdProtocol::GamepadFileResult. It
    // counts only when it comes before the emission returns (a direct connection, as the main
    // window makes it); without it a save counts as not sent.
    void gamepadFileSent(int result);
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
    // The module named `name`: its `occurrence`-th namesake when there is one, else the first;
    // -1 when none has the name.
    int indexOfName(const QByteArray& name, int occurrence = 0) const;
    // Gives the points held as ratios their pixels on a still of width x height.
    void placeHeldPoints(int width, int height);
    void dropHeldPoints();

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
    // The phone's file from its first record without the magic on, with any bytes too few for a
    // record: what this program cannot read is not its to erase, so every save sends it back
    // as it came, after the listed modules.
    QByteArray mUnread;
    int mCurrentIndex = -1;
    bool mModified = false;
    // Set once the phone's file has arrived in this session: a save before it would replace the
    // phone's whole set.
    bool mPhoneFileArrived = false;
    // Counts the changes of the list by a file or a reset, so that a flow that waited on a
    // dialog notices that the rows it showed are gone.
    int mListGeneration = 0;
    // The channel's answer to the file being sent, -1 until it answers.
    int mSendResult = -1;

    // The current module's joystick; its other values live in the form's controls.
    QPoint mCenter {-1, -1};

    // A point of a module applied before any still: its stored ratios, saved as they are until
    // a still gives them pixels.
    struct HeldRatios
    {
        bool held = false;
        float x = -1.0f;
        float y = -1.0f;
    };
    HeldRatios mHeldCenter;
    std::array<HeldRatios, GamepadRecord::FnKeyCount> mHeldRows {};
    int mKeys[DirectionCount] = {0x45, 0x44, 0x53, 0x46};

    // The mapping.
    bool mRunning = false;
    bool mHeld[DirectionCount] = {false, false, false, false};
};
