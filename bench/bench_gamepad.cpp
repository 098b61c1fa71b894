// Key to touch: how long a mapped key takes from its key event to its touch frame on the wire.
//
// A key event is posted to a widget whose event filter routes it the way the main window's does
// while a module runs (isMappedKey, then handleMappedKey); the game-pad editor turns it into a
// touch and the touch service writes the frame on a loopback connection. A reader thread of its
// own, blocked in recv(), stamps each frame as it arrives. The time counted starts when the
// event is posted, so it holds the event loop's dispatch, the mapping, the encoding, the write,
// loopback and the reader's wake-up: everything after the X event has arrived in the program.
//
// Usage: bench_gamepad [presses, default 5000]

#include "core/Global.h"
#include "core/LogHandler.h"
#include "gamepad/GamePad.h"
#include "gamepad/GamepadModule.h"
#include "script/ScriptTable.h"
#include "session/TouchService.h"

#include "TouchWire.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTcpSocket>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using bench::Clock;
using bench::Figures;
using bench::figures;

namespace {

// The main window's routing while a module runs, step for step.
class KeyRouter : public QObject
{
public:
    explicit KeyRouter(GamePad* pad)
        : mPad(pad)
    { }

protected:
    bool eventFilter(QObject* obj, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && mPad->isRunning()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->isAutoRepeat())
                return true;
            if (mPad->isMappedKey(key->key()))
                mPad->handleMappedKey(key->key(), type == QEvent::KeyPress, false);
            return true;
        }
        return QObject::eventFilter(obj, event);
    }

private:
    GamePad* mPad;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The program's own log handler: every line of the path is formatted and kept in memory,
    // as in the program.
    qInstallMessageHandler(messageHandler);
    const int presses = argc > 1 ? std::max(10, atoi(argv[1])) : 5000;

    bench::TouchWire reader;
    if (!reader.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    gIsEmulator = true;
    auto* touch = new TouchService;
    touch->setMonitorGeometry(QRect(0, 0, 1080, 2340));
    touch->setTouchSize(1080, 2340);
    touch->init(QHostAddress::LocalHost, reader.port());
    if (!touch->touchSocket()->getSocket()->waitForConnected(5000)) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }

    auto* pad = new GamePad;
    pad->setSessionServices(touch, nullptr);
    QImage frame(2352, 2352, QImage::Format_RGBA8888);
    frame.fill(Qt::darkGray);
    pad->updateRawImage(frame, 1080, 2340);
    ModuleLayout layout;
    layout.centerX = 270;
    layout.centerY = 1755;
    layout.wheelEnabled = true;
    layout.radius = 40;
    layout.firstMoveMs = 100;
    layout.upKey = Qt::Key_E;
    layout.downKey = Qt::Key_D;
    layout.leftKey = Qt::Key_S;
    layout.rightKey = Qt::Key_F;
    layout.rows[0] = {Qt::Key_Q, 540, 1170, true};
    GamepadModule module;
    module.setLayout(layout, 1080, 2340);
    module.initHeader("Bench");
    pad->applyModule(module);
    pad->setStarted();

    QWidget target;
    KeyRouter router(pad);
    target.installEventFilter(&router);

    // One key event, posted; the time until its frame is on the wire, in microseconds.
    int expected = 0;
    auto measure = [&](QEvent::Type type, int key) {
        const auto start = Clock::now();
        QCoreApplication::postEvent(&target, new QKeyEvent(type, key, Qt::NoModifier));
        ++expected;
        while (reader.frames() < expected)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return std::chrono::duration<double, std::micro>(reader.stamp(expected - 1) - start)
            .count();
    };

    // Warm-up: first allocations, the socket's first writes.
    for (int i = 0; i < 50; ++i) {
        measure(QEvent::KeyPress, Qt::Key_Q);
        measure(QEvent::KeyRelease, Qt::Key_Q);
    }

    std::vector<double> fnDown, fnUp, joyDown, joyMove, joyUp;
    for (int i = 0; i < presses; ++i) {
        fnDown.push_back(measure(QEvent::KeyPress, Qt::Key_Q));
        fnUp.push_back(measure(QEvent::KeyRelease, Qt::Key_Q));
        // Up, then Right within the first-move time: DOWN at the centre, then a diagonal MOVE;
        // releasing both: a MOVE to the right, then UP.
        joyDown.push_back(measure(QEvent::KeyPress, Qt::Key_E));
        joyMove.push_back(measure(QEvent::KeyPress, Qt::Key_F));
        joyMove.push_back(measure(QEvent::KeyRelease, Qt::Key_E));
        joyUp.push_back(measure(QEvent::KeyRelease, Qt::Key_F));
    }
    std::vector<double> all;
    for (const auto* set : {&fnDown, &fnUp, &joyDown, &joyMove, &joyUp})
        all.insert(all.end(), set->begin(), set->end());

    std::printf(
        "key event -> touch frame on the wire (loopback), %d presses of each kind\n", presses);
    bench::printFigures("Fn key DOWN", fnDown, 34);
    bench::printFigures("Fn key UP", fnUp, 34);
    bench::printFigures("joystick DOWN", joyDown, 34);
    bench::printFigures("joystick MOVE", joyMove, 34);
    bench::printFigures("joystick UP", joyUp, 34);
    bench::printFigures("all", all, 34);
    const Figures f = figures(all);
    std::printf("target p99 < 2000 us: %s\n", f.p99 < 2000.0 ? "met" : "NOT met");

    pad->setStopped();
    delete pad;
    delete touch;
    ScriptTable::releaseInstance();
    return f.p99 < 2000.0 ? 0 : 1;
}
