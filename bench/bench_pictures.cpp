// Picture conversions and scaling on the program's paths, on a 1080 x 2340 phone picture:
//  (a) one redraw of the game-pad editor's still (the still converted to premultiplied ARGB32,
//      the joystick and its keys painted, the pixmap made), as a radius change makes it, and the
//      label's paint of it;
//  (b) each picture step alone, through Qt's own call (what the program called before: Qt hands
//      pictures this large to its global thread pool) and through Pictures (the calling thread
//      only): the game-pad still's conversion, the robot window's conversion of one picture for
//      its model, the label's smooth scale and the game-pad canvas's pixmap.
// Wall time on the calling thread, which is what the window waits. Not a test: run it by hand,
// `bench_pictures [rounds]` (200 by default).

#include "Bench.h"
#include "core/LogHandler.h"
#include "core/Pictures.h"
#include "gamepad/GamePad.h"
#include "script/ScriptTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

using bench::Clock;

namespace {

// A phone screen: bands of colour, noise and text, opaque.
QImage screen()
{
    QImage image(1080, 2340, QImage::Format_RGBA8888);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const quint32 noise = random();
            const bool band = (y / 64) % 2 == 0;
            line[4 * x] = band ? uchar(x * 255 / image.width()) : uchar(noise);
            line[4 * x + 1] = band ? uchar(y * 255 / image.height()) : uchar(noise >> 8);
            line[4 * x + 2] = band ? 128 : uchar(noise >> 16);
            line[4 * x + 3] = 255;
        }
    }
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Settings  Wi-Fi  Display"));
    return image;
}

std::vector<double> timed(int rounds, const std::function<void()>& step)
{
    for (int i = 0; i < 5; ++i)
        step();
    std::vector<double> us;
    us.reserve(size_t(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        step();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return us;
}

void compare(const char* what, int rounds, const std::function<void()>& qts,
    const std::function<void()>& ours)
{
    std::printf("%s\n", what);
    const std::vector<double> before = timed(rounds, qts);
    const std::vector<double> after = timed(rounds, ours);
    bench::printFigures("Qt's own call (before)", before, 28);
    bench::printFigures("Pictures (after)", after, 28);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The program's own log handler: the editor's log lines are kept in memory, as in the program.
    qInstallMessageHandler(messageHandler);
    const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
    std::printf("1080 x 2340 pictures, %d rounds each; Qt's global pool: %d threads\n", rounds,
        QThreadPool::globalInstance()->maxThreadCount());

    const QImage still = screen();
    const QImage frame = still.convertToFormat(QImage::Format_RGB32);

    {
        auto* pad = new GamePad;
        pad->updateRawImage(still, 1080, 2340);
        pad->findChild<QCheckBox*>(QStringLiteral("wheelCbx"))->setChecked(true);
        auto* radius = pad->findChild<QSlider*>(QStringLiteral("radiusHSlider"));
        QWidget* label = pad->findChild<QScrollArea*>(QStringLiteral("scrollArea"))->widget();
        int value = radius->value();
        std::printf("game-pad editor, still with the joystick drawn\n");
        bench::printFigures("one redraw", timed(rounds, [&] { radius->setValue(value ^= 1); }), 28);
        bench::printFigures("the label's paint", timed(rounds, [&] { label->grab(); }), 28);
        delete pad;
        ScriptTable::releaseInstance();
    }

    compare("the still to premultiplied ARGB32 (game-pad redraw)", rounds,
        [&] { (void)still.convertToFormat(QImage::Format_ARGB32_Premultiplied); },
        [&] { Pictures::converted(still, QImage::Format_ARGB32_Premultiplied); });
    compare("a picture to the model's RGBA (robot window)", rounds,
        [&] { (void)frame.convertToFormat(QImage::Format_RGBA8888); },
        [&] { Pictures::converted(frame, QImage::Format_RGBA8888); });
    compare("smooth scale into the label, 372 x 808", rounds,
        [&] { (void)frame.scaled(372, 808, Qt::KeepAspectRatio, Qt::SmoothTransformation); },
        [&] {
            Pictures::scaled(frame, QSize(372, 808), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        });
    const QImage canvas = still.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    compare("the game-pad canvas's pixmap", rounds, [&] { QPixmap::fromImage(canvas); },
        [&] { Pictures::toPixmap(canvas); });
    return 0;
}
