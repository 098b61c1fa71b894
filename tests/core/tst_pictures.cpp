// The program's own picture conversions and scaling: the same pictures as Qt's, made without
// Qt's global thread pool, and no direct Qt call of that kind anywhere else in the sources.

#include "PoolHold.h"
#include "VxTest.h"
#include "core/PictureLabel.h"
#include "core/Pictures.h"

#include <QDirIterator>
#include <QPainter>
#include <QRegularExpression>

#include <functional>
#include <random>

namespace {

constexpr int kPhoneWidth = 1080;
constexpr int kPhoneHeight = 2340;
// Long enough for a picture operation on a slow, loaded machine; a call that waits for the held
// pool never returns before it.
constexpr int kPatienceMs = 20000;
// Qt's own calls cannot return before the pool is let go: a short wait shows that.
constexpr int kQtPatienceMs = 500;

// A phone screen as the program sees it: bands of colour, text, hard edges and noise.
QImage screen(QImage::Format format, int width = kPhoneWidth, int height = kPhoneHeight,
    bool translucent = false)
{
    QImage image(width, height, QImage::Format_ARGB32);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 noise = random();
            const int alpha = translucent ? int(noise >> 24) : 255;
            if ((y / 64) % 3 == 0)
                line[x] = qRgba(x * 255 / width, y * 255 / height, 128, alpha);
            else if ((y / 64) % 3 == 1)
                line[x] = qRgba(
                    int(noise & 0xff), int((noise >> 8) & 0xff), int((noise >> 16) & 0xff), alpha);
            else
                line[x] = qRgba((x / 8) % 2 ? 250 : 10, 40, 200, alpha);
        }
    }
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font;
        font.setPixelSize(qMax(8, height / 40));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter | Qt::TextWordWrap,
            QStringLiteral("Settings  Wi-Fi  Bluetooth  Display  Sound  Battery"));
        painter.drawEllipse(QPoint(width / 3, height / 4), width / 5, width / 5);
    }
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono)
        return image.convertToFormat(format, Qt::ThresholdDither | Qt::AvoidDither);
    return image.convertToFormat(format);
}

// The largest difference of any byte of any pixel, of two pictures in one 32-bit format:
// premultiplied values are compared as they are stored, where a step of rounding is one step.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* left = a.constScanLine(y);
        const uchar* right = b.constScanLine(y);
        for (int n = 0; n < 4 * a.width(); ++n)
            largest = qMax(largest, qAbs(int(left[n]) - int(right[n])));
    }
    return largest;
}

// The picture averaged to one pixel, each channel rounded to nearest.
QImage mean(const QImage& image)
{
    double sums[4] = {};
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int n = 0; n < 4 * image.width(); ++n)
            sums[n % 4] += line[n];
    }
    QImage one(1, 1, image.format());
    const double count = double(image.width()) * image.height();
    for (int c = 0; c < 4; ++c)
        one.scanLine(0)[c] = uchar(qRound(sums[c] / count));
    return one;
}

using Call = std::function<void()>;

} // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(QImage::Format)

class TestPictures : public QObject
{
    Q_OBJECT

    QImage still; // the phone's picture as stills are taken: RGBA
    QImage frame; // a decoded picture for the label: RGB32
    QImage translucent; // a picture with an alpha channel, as a snippet file may hold

private slots:
    void initTestCase()
    {
        vxtest::prepare();
        still = screen(QImage::Format_RGBA8888);
        frame = screen(QImage::Format_RGB32);
        translucent = screen(QImage::Format_ARGB32, kPhoneWidth, kPhoneHeight, true);
    }

    // With Qt's global pool down to one thread and that thread held, each of the program's
    // picture operations returns; Qt's own calls of the same kind wait for the held thread.
    void staysInTheCallingThread_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<bool>("ours");

        const QImage palette = still.convertToFormat(QImage::Format_Indexed8);
        auto ours = [](const char* name, Call call) { QTest::newRow(name) << call << true; };
        ours("still to premultiplied ARGB32",
            [=] { Pictures::converted(still, QImage::Format_ARGB32_Premultiplied); });
        ours("frame to RGBA", [=] { Pictures::converted(frame, QImage::Format_RGBA8888); });
        ours("translucent to RGBA",
            [=] { Pictures::converted(translucent, QImage::Format_RGBA8888); });
        ours("still to ARGB32", [=] { Pictures::converted(still, QImage::Format_ARGB32); });
        ours("palette to ARGB32", [=] { Pictures::converted(palette, QImage::Format_ARGB32); });
        ours("premultiplied to a palette", [=] {
            Pictures::converted(
                Pictures::converted(translucent, QImage::Format_ARGB32_Premultiplied),
                QImage::Format_Indexed8);
        });
        ours("pixmap of the still", [=] { Pictures::toPixmap(still); });
        ours("pixmap of a translucent picture", [=] { Pictures::toPixmap(translucent); });
        ours("smooth scale into the label", [=] {
            Pictures::scaled(frame, QSize(372, 808), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        });
        ours("smooth scale of another format", [=] {
            Pictures::scaled(
                still, QSize(500, 1083), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        });
        ours("smooth scale up", [=] {
            Pictures::scaled(
                frame, QSize(1500, 3250), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        });
        ours("smooth scale to a height",
            [=] { Pictures::scaledToHeight(translucent, 808, Qt::SmoothTransformation); });
        ours("fast scales", [=] {
            Pictures::scaled(still, QSize(540, 1170));
            Pictures::scaledToWidth(translucent, 500);
            Pictures::scaledToHeight(palette, 300);
        });
        // The label at the size the game-pad or snippet editor gives it, painted as a window
        // shows it.
        auto painting = [](const QImage& picture, bool enabled) {
            return Call([=] {
                PictureLabel label;
                label.setPixmap(Pictures::toPixmap(picture));
                label.resize(400, 866);
                label.setEnabled(enabled);
                label.grab();
            });
        };
        ours("label painting a still", painting(still, true));
        ours("disabled label painting a still", painting(still, false));
        ours("disabled label painting a translucent picture", painting(translucent, false));

        auto qts = [](const char* name, Call call) { QTest::newRow(name) << call << false; };
        qts("Qt: still to premultiplied ARGB32",
            [=] { (void)still.convertToFormat(QImage::Format_ARGB32_Premultiplied); });
        qts("Qt: smooth scale into the label",
            [=] { frame.scaled(QSize(372, 808), Qt::KeepAspectRatio, Qt::SmoothTransformation); });
        qts("Qt: pixmap of a translucent picture", [=] { QPixmap::fromImage(translucent); });
        qts("Qt: label with scaled contents", [=] {
            QLabel label;
            label.setScaledContents(true);
            label.setPixmap(Pictures::toPixmap(still));
            label.resize(400, 866);
            label.grab();
        });
    }

    void staysInTheCallingThread()
    {
        QFETCH(Call, call);
        QFETCH(bool, ours);
        vxtest::PoolHold pool;
        if (ours)
            QVERIFY2(pool.returnsWhileHeld(call, kPatienceMs), "waited for the pool");
        else
            QVERIFY2(!pool.returnsWhileHeld(call, kQtPatienceMs), "returned without the pool");
    }

    // No picture conversion, scale or image-to-pixmap step in the sources calls Qt directly, and
    // no label scales its own contents: Pictures and PictureLabel do it.
    void qtPictureCallsStayInPictures()
    {
        static const QRegularExpression call(QStringLiteral(
            "(\\.|->|(?<!\\bPictures)::)\\s*(convertToFormat|convertTo|smoothScaled|scaled|"
            "scaledToWidth|"
            "scaledToHeight|transformed|fromImage|fromImageInPlace|convertFromImage|loadFromData|"
            "setScaledContents)\\s*\\(|name=\"scaledContents\""));
        static const QRegularExpression comment(QStringLiteral("//.*$"));
        const QStringList allowed
            = {QStringLiteral("core/Pictures.cpp"), QStringLiteral("core/PictureLabel.cpp")};
        const QDir sources(QStringLiteral(VX_SOURCE_DIR "/src"));
        QStringList found;
        QDirIterator files(
            sources.path(), {"*.cpp", "*.h", "*.ui"}, QDir::Files, QDirIterator::Subdirectories);
        int scanned = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            const QString name = sources.relativeFilePath(path);
            if (allowed.contains(name))
                continue;
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            ++scanned;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                QString line = lines.at(i);
                line.remove(comment);
                if (call.match(line).hasMatch())
                    found << QStringLiteral("%1:%2: %3")
                                 .arg(name)
                                 .arg(i + 1)
                                 .arg(lines.at(i).trimmed());
            }
        }
        QVERIFY(scanned > 0);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // Each row: what the program does, through Pictures and through Qt, and how far the two may
    // lie apart (0: the same bytes).
    void sameAsQt_data()
    {
        QTest::addColumn<QImage>("mine");
        QTest::addColumn<QImage>("qts");
        QTest::addColumn<int>("tolerance");

        const QImage snippet = screen(QImage::Format_ARGB32, 300, 180, true);
        const QImage premultiplied
            = translucent.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        auto convert = [](const char* name, const QImage& image, QImage::Format format) {
            QTest::newRow(name) << Pictures::converted(image, format)
                                << image.convertToFormat(format) << 0;
        };
        convert(
            "game-pad still to premultiplied ARGB32", still, QImage::Format_ARGB32_Premultiplied);
        convert("frame to the model's RGBA", frame, QImage::Format_RGBA8888);
        convert("translucent picture to RGBA", translucent, QImage::Format_RGBA8888);
        convert("translucent snippet to RGBA", snippet, QImage::Format_RGBA8888);
        convert("snippet to ARGB32", still, QImage::Format_ARGB32);
        convert("premultiplied to RGBA", premultiplied, QImage::Format_RGBA8888);
        convert("8-bit palette to ARGB32", screen(QImage::Format_Indexed8), QImage::Format_ARGB32);
        convert("1-bit picture to ARGB32", screen(QImage::Format_Mono), QImage::Format_ARGB32);
        convert("to a palette", frame, QImage::Format_Indexed8);
        convert("one column", screen(QImage::Format_RGBA8888, 1, kPhoneHeight),
            QImage::Format_ARGB32_Premultiplied);
        convert("rows wider than a strip", screen(QImage::Format_RGB888, 9000, 17),
            QImage::Format_RGBA8888);
        convert("same format", still, QImage::Format_RGBA8888);

        auto pixmap = [](const char* name, const QImage& image) {
            QTest::newRow(name) << Pictures::toPixmap(image).toImage()
                                << QPixmap::fromImage(image).toImage() << 0;
        };
        pixmap("pixmap of the still", still);
        pixmap("pixmap of a frame", frame);
        pixmap("pixmap of a translucent picture", translucent);
        pixmap("pixmap of the game-pad canvas",
            still.convertToFormat(QImage::Format_ARGB32_Premultiplied));

        QTest::newRow("fast scale of a frame")
            << Pictures::scaled(frame, QSize(540, 1200), Qt::KeepAspectRatio)
            << frame.scaled(QSize(540, 1200), Qt::KeepAspectRatio) << 0;
        QTest::newRow("fast scale to a width")
            << Pictures::scaledToWidth(still, 333) << still.scaledToWidth(333) << 0;
        QTest::newRow("fast scale to a height")
            << Pictures::scaledToHeight(snippet, 80) << snippet.scaledToHeight(80) << 0;

        // Qt's smooth scale rounds its fixed-point sums down at each step, ours to the nearest
        // value.
        auto smooth = [](const char* name, const QImage& image, QSize size,
                          Qt::AspectRatioMode aspect) {
            QTest::newRow(name) << Pictures::scaled(image, size, aspect, Qt::SmoothTransformation)
                                << image.scaled(size, aspect, Qt::SmoothTransformation) << 2;
        };
        smooth("smooth half", frame, QSize(540, 1170), Qt::IgnoreAspectRatio);
        smooth("smooth into the label", frame, QSize(372, 808), Qt::KeepAspectRatio);
        smooth("smooth game-pad still zoomed out", frame, QSize(400, 866), Qt::IgnoreAspectRatio);
        smooth("smooth translucent", premultiplied, QSize(500, 1083), Qt::IgnoreAspectRatio);
        smooth("smooth other format", still, QSize(500, 1083), Qt::IgnoreAspectRatio);
        smooth("smooth up", screen(QImage::Format_ARGB32_Premultiplied, 64, 64, true),
            QSize(200, 200), Qt::IgnoreAspectRatio);
        smooth("smooth up and down", frame, QSize(1500, 1000), Qt::IgnoreAspectRatio);
        // Qt gives each of a great many pixels 1/n rounded up to 14 bits, which runs its average
        // high; here the reference is the exact mean.
        QTest::newRow("smooth to one pixel")
            << Pictures::scaled(frame, QSize(1, 1), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            << mean(frame) << 1;
        QTest::newRow("smooth to a height")
            << Pictures::scaledToHeight(frame, 808, Qt::SmoothTransformation)
            << frame.scaledToHeight(808, Qt::SmoothTransformation) << 2;
    }

    void sameAsQt()
    {
        QFETCH(QImage, mine);
        QFETCH(QImage, qts);
        QFETCH(int, tolerance);
        QVERIFY(!qts.isNull());
        QCOMPARE(mine.format(), qts.format());
        QCOMPARE(mine.size(), qts.size());
        if (tolerance == 0)
            QVERIFY(mine == qts);
        else {
            const int difference = largestDifference(mine, qts);
            QVERIFY2(difference <= tolerance, qPrintable(QString::number(difference)));
        }
    }
};

VX_TEST_MAIN(TestPictures)
#include "tst_pictures.moc"
