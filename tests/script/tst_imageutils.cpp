/*
 * Checks how snippets, PNG files carrying "Region" and "Position" texts, are written, read back
 * and looked for in the latest frame of the running instance. The helpers build repeatable
 * pictures, write snippet files with Qt alone so that odd entries can be tried, and hand frames
 * over in the padded square form. State is shared through the one ImageUtils instance, which holds
 * the latest frame, and through the snippets it keeps after reading them. A search therefore needs
 * a frame delivered first, and the instance is released after each test so that no frame reaches
 * the next one.
 */
#include "VxTest.h"
#include "script/ImageUtils.h"
#include "script/SnippetFile.h"
#include "session/DispatchService.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <memory>
#include <thread>

namespace {

// The same seed gives the same picture, so a test can build its expected image again, while
// different seeds stand for unrelated screens. The or-ed top byte is alpha on a little-endian
// host, which leaves the pixels opaque and the colours random.
QImage noise(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        quint32* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = random.generate() | 0xff000000u;
    }
    return image;
}

QImage flat(int width, int height, uchar grey)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(qRgba(grey, grey, grey, 255));
    return image;
}

// Colours of `rect` moved off `grey` by `total` in all: red by the same step everywhere, green
// by one more in the first pixels.
QImage offBy(QImage image, const QRect& rect, uchar grey, int total)
{
    // The quotient goes to red and the remainder to green, one each. For 40 x 40 pixels and a
    // total of 122399, red rises by 76 in all 1600 pixels (121600) and green by 1 in the first
    // 799. Grey plus the quotient must stay within 255, or the byte wraps and the sum is wrong.
    const int pixels = rect.width() * rect.height();
    for (int i = 0; i < pixels; ++i) {
        uchar* pixel
            = image.scanLine(rect.top() + i / rect.width()) + 4 * (rect.left() + i % rect.width());
        // The image came in by value, so writing through scanLine detaches this copy and the
        // caller's picture keeps its colours.
        pixel[0] = uchar(grey + total / pixels);
        pixel[1] = uchar(grey + (i < total % pixels ? 1 : 0));
    }
    return image;
}

// Expects four bytes a pixel with alpha last, as in RGBA8888. Colours are not premultiplied in
// that format, so they survive even an alpha of 0.
QImage withAlpha(QImage image, uchar alpha)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.scanLine(y)[4 * x + 3] = alpha;
    return image;
}

// QImage's comparison takes the format into account, and a PNG may decode to another one than it
// was written from. Pictures read back go through here before they are compared with noise().
QImage rgba(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// A snippet file as the test writes it, entries and all.
bool writeSnippet(const QString& path, const QImage& image, const QString& region,
    const QString& position, const QString& extraKey = QString())
{
    // Goes around ImageUtils on purpose: the texts are stored as given, even malformed ones, and
    // ImageUtils is not told that the file has changed.
    QImageWriter writer(path, "png");
    writer.setText(QStringLiteral("Region"), region);
    writer.setText(QStringLiteral("Position"), position);
    // An extra entry makes the file longer without touching the picture, region or position.
    if (!extraKey.isEmpty())
        writer.setText(extraKey, QStringLiteral("x"));
    return writer.write(image);
}

QString regionText(const QRect& r)
{
    return QStringLiteral("%1, %2, %3, %4")
        .arg(r.left())
        .arg(r.top())
        .arg(r.width())
        .arg(r.height());
}

// Hands `picture` to the instance as the dispatcher does: a square RGBA image whose side is the
// larger size rounded up to 16, the picture in its top-left corner, the rest cleared.
QImage square(const QImage& picture)
{
    // For example 48 stays 48, since 63 / 16 is 3, while 50 becomes 64, since 65 / 16 is 4. The
    // side is never below the picture's width or height, so the row copies below fit.
    const int side = (qMax(picture.width(), picture.height()) + 15) / 16 * 16;
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    const QImage source = rgba(picture);
    // Copied row by row because the square's rows are longer than the picture's; one block copy
    // would shear the picture.
    for (int y = 0; y < source.height(); ++y)
        memcpy(image.scanLine(y), source.constScanLine(y), size_t(4 * source.width()));
    return image;
}

void deliver(const QImage& picture)
{
    // The real size travels beside the square, as the cleared margin cannot be told from picture
    // content. Asking for the instance here also makes one if the last test's cleanup released it.
    ImageUtils::getInstance()->updateRawImage(
        square(picture), uint(picture.width()), uint(picture.height()));
}

// `find` as the runner calls it, from a thread of its own.
bool findInWorker(const QString& path, double* x, double* y)
{
    bool found = false;
    // The lambda holds references to this frame's locals and writes through the caller's pointers.
    // Joining before the return keeps them alive and makes the results visible to this thread.
    std::thread worker([&] { found = ImageUtils::findSnippet(path, x, y); });
    worker.join();
    return found;
}

QString textOf(const QString& path, const char* key)
{
    return QImageReader(path).text(QString::fromLatin1(key));
}

} // namespace

// Qt Test runs the private slots in order, and a slot with a _data partner once for each row. The
// files in the temporary folder outlive a single test, so tests use names of their own unless
// overwriting is meant.
class TestImageUtils : public QObject
{
    Q_OBJECT

private:
    // Removed with its contents when the test object goes.
    QTemporaryDir dir;

    QString file(const QString& name) const { return dir.filePath(name); }

private slots:
    // When this fails, Qt Test runs none of the tests, which would otherwise write to a path that
    // does not exist.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Runs after each test and each data row, failed ones included, so a frame delivered in one
    // row cannot be found in the next.
    void cleanup() { ImageUtils::releaseInstance(); }

    // The last cleanup() has already released the instance, so a release has to be possible with
    // none left.
    void cleanupTestCase() { ImageUtils::releaseInstance(); }

    // QRect counts its corners inclusively, so the dragged row, from (50, 60) to (39, 49), has a
    // width of 39 - 50 + 1 = -10 and a height of 49 - 60 + 1 = -10.
    void snippetRoundTrip_data()
    {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QString>("regionText");
        QTest::newRow("plain") << QRect(10, 20, 40, 30) << QStringLiteral("10, 20, 40, 30");
        // Stored as drawn, unnormalised, and read back the same.
        QTest::newRow("dragged up and left")
            << QRect(QPoint(50, 60), QPoint(39, 49)) << QStringLiteral("50, 60, -10, -10");
    }

    void snippetRoundTrip()
    {
        QFETCH(QRect, region);
        QFETCH(QString, regionText);
        const QString path = file(QStringLiteral("round.png"));
        const QImage image = noise(300, 200, 1);
        QVERIFY(ImageUtils::saveSnippet(image, path, region, QPoint(30, 35)));

        // Read with plain Qt first: a mistake made alike in saving and in loading would cancel out
        // if only ImageUtils read the file.
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.text(QStringLiteral("Region")), regionText);
        QCOMPARE(reader.text(QStringLiteral("Position")), QStringLiteral("30, 35"));
        QCOMPARE(rgba(reader.read()), image);
        // Both regions are under 257 tall, so no display copy belongs beside the snippet;
        // displayCopy covers the taller ones.
        QVERIFY(!QFile::exists(path + ".vxt"));

        QVERIFY(ImageUtils::hasSnippetInfo(path));
        QRect readRegion;
        QPoint position;
        QCOMPARE(rgba(ImageUtils::loadSnippet(path, &readRegion, &position)), image);
        QCOMPARE(readRegion, region);
        QCOMPARE(position, QPoint(30, 35));
    }

    // Rows with `ok` false expect the whole snippet to be refused, and their empty region and
    // point are never compared.
    void readingEntries_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("position");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QRect>("expectedRegion");
        QTest::addColumn<QPoint>("expectedPosition");
        const QRect r(10, 20, 40, 30);
        QTest::newRow("blanks after commas") << "10, 20, 40, 30"
                                             << "5, 6" << true << r << QPoint(5, 6);
        QTest::newRow("no blanks") << "10,20,40,30"
                                   << "5,6" << true << r << QPoint(5, 6);
        QTest::newRow("blanks around") << "  10 ,20 , 40,30  "
                                       << " 5 , 6 " << true << r << QPoint(5, 6);
        // Unlike a missing number, an unreadable one does not spoil the entry: "x" gives a left of
        // 0 and "?" a y of 0.
        QTest::newRow("not a number reads 0")
            << "x, 20, 40, 30"
            << "5, ?" << true << QRect(0, 20, 40, 30) << QPoint(5, 0);
        QTest::newRow("negative") << "-5, -6, 10, 10"
                                  << "-1, 2" << true << QRect(-5, -6, 10, 10) << QPoint(-1, 2);
        QTest::newRow("three numbers") << "10, 20, 40"
                                       << "5, 6" << false << QRect() << QPoint();
        // The four numbers are good, but the comma opens a fifth, empty place, and the entry is
        // refused rather than cut to four.
        QTest::newRow("trailing comma") << "10, 20, 40, 30,"
                                        << "5, 6" << false << QRect() << QPoint();
        QTest::newRow("empty region") << ""
                                      << "5, 6" << false << QRect() << QPoint();
        QTest::newRow("one coordinate") << "10, 20, 40, 30"
                                        << "5" << false << QRect() << QPoint();
        // Each number fits an int, but the right edge would be 2147483647 + 10 - 1, past the
        // largest int.
        QTest::newRow("right edge beyond int") << "2147483647, 0, 10, 10"
                                               << "5, 6" << false << QRect() << QPoint();
        // The same at the other end: the bottom edge would be -2147483648 - 10 - 1, below the
        // smallest int.
        QTest::newRow("bottom edge beyond int") << "0, -2147483648, 10, -10"
                                                << "5, 6" << false << QRect() << QPoint();
    }

    void readingEntries()
    {
        QFETCH(QString, region);
        QFETCH(QString, position);
        QFETCH(bool, ok);
        QFETCH(QRect, expectedRegion);
        QFETCH(QPoint, expectedPosition);
        const QString path = file(QStringLiteral("entries.png"));
        const QImage image = noise(64, 48, 2);
        QVERIFY(writeSnippet(path, image, region, position));

        // The outputs start with values that no row expects, so a refused load that wrote to them
        // would show.
        const QRect untouchedRegion(1, 2, 3, 4);
        QRect readRegion = untouchedRegion;
        QPoint readPosition(7, 8);
        // Has to be announced before the call that logs it. Qt Test also fails the test if the
        // message never comes, so this checks the message as well as hiding it.
        if (!ok)
            QTest::ignoreMessage(QtCriticalMsg, "Information not enough");
        const QImage read = ImageUtils::loadSnippet(path, &readRegion, &readPosition);
        // The quick check and the full load must give the same verdict on the same entries.
        QCOMPARE(ImageUtils::hasSnippetInfo(path), ok);
        if (ok) {
            QCOMPARE(rgba(read), image);
            QCOMPARE(readRegion, expectedRegion);
            QCOMPARE(readPosition, expectedPosition);
        } else {
            QVERIFY(read.isNull());
            QCOMPARE(readRegion, untouchedRegion);
            QCOMPARE(readPosition, QPoint(7, 8));
        }
    }

    void unreadableSnippets()
    {
        QRect region;
        QPoint position;
        QTest::ignoreMessage(QtCriticalMsg, "Information not enough");
        QVERIFY(ImageUtils::loadSnippet(file("missing.png"), &region, &position).isNull());
        QVERIFY(!ImageUtils::hasSnippetInfo(file("missing.png")));

        // A sound picture whose format is not PNG and which carries no entries.
        const QString jpeg = file(QStringLiteral("photo.jpg"));
        QVERIFY(noise(32, 32, 3).save(jpeg, "jpg"));
        QVERIFY(!ImageUtils::hasSnippetInfo(jpeg));
        QTest::ignoreMessage(QtCriticalMsg, "Information not enough");
        QVERIFY(ImageUtils::loadSnippet(jpeg, &region, &position).isNull());

        // A chunk claiming more bytes than the file has is not handed to the PNG library, which
        // would allocate all of them first.
        const QString liar = file(QStringLiteral("liar.png"));
        QVERIFY(writeSnippet(liar, noise(8, 8, 3), "1, 2, 3, 4", "5, 6"));
        QFile liarFile(liar);
        QVERIFY(liarFile.open(QIODevice::ReadWrite));
        QByteArray bytes = liarFile.readAll();
        // A PNG chunk starts with a four-byte big-endian length, followed by its type. The length
        // to falsify is therefore just before the type found here.
        const int text = bytes.indexOf("tEXt");
        // indexOf gives -1 when there is no such chunk, and the replacement below would then start
        // before the array.
        QVERIFY(text > 4);
        // 0x40000000 claims 1073741824 bytes for a text of a few bytes. Four bytes replace four,
        // so the file keeps its size and the rest of its layout.
        bytes.replace(text - 4, 4, vxtest::fromHex("40 00 00 00"));
        // readAll left the position at the end; without the seek the changed bytes would be
        // appended and the first chunk would stay as it was.
        QVERIFY(liarFile.seek(0) && liarFile.write(bytes) == bytes.size());
        liarFile.close();
        QVERIFY(!ImageUtils::hasSnippetInfo(liar));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("runs past the end of the file"));
        QTest::ignoreMessage(QtCriticalMsg, "Information not enough");
        QVERIFY(ImageUtils::loadSnippet(liar, &region, &position).isNull());

        // Entries readable, pixels larger than a snippet may be: the entries are set, the
        // picture is not decoded.
        const QString huge = file(QStringLiteral("huge.png"));
        // Only the width is excessive. Two rows keep the file small and quick to write.
        QVERIFY(writeSnippet(huge, flat(9000, 2, 0), "1, 2, 3, 4", "5, 6"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("9000 x 2 pixels, more than"));
        QVERIFY(ImageUtils::loadSnippet(huge, &region, &position).isNull());
        QCOMPARE(region, QRect(1, 2, 3, 4));
    }

    // `k` is the expected divisor, the region's height over 256 rounded up: 512 gives 2 and 513
    // gives 3. A 0 means that no copy is made at all.
    void displayCopy_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("k");
        QTest::newRow("256 tall: none") << 256 << 0;
        QTest::newRow("257 tall: half") << 257 << 2;
        QTest::newRow("512 tall: half") << 512 << 2;
        QTest::newRow("513 tall: a third") << 513 << 3;
    }

    void displayCopy()
    {
        QFETCH(int, height);
        QFETCH(int, k);
        const QString path = file(QStringLiteral("tall.png"));
        const QString copy = path + ".vxt";
        // A stale copy lies there before the save. The 256 row shows that it is removed, the other
        // rows that it is replaced.
        QVERIFY(vxtest::writeFile(copy, "left over"));
        // Neither size divides by 2 or 3, so the rounding down shows: 205 x 601 becomes 102 x 300
        // for k = 2 and 68 x 200 for k = 3.
        const QImage image = noise(205, 601, 4);
        const QRect region(11, 7, 33, height);
        QVERIFY(ImageUtils::saveSnippet(image, path, region, QPoint(23, 101)));
        if (k == 0) {
            QVERIFY(!QFile::exists(copy));
            return;
        }
        QImageReader reader(copy);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(205 / k, 601 / k));
        QCOMPARE(reader.text(QStringLiteral("Region")),
            QStringLiteral("%1, %2, %3, %4").arg(11 / k).arg(7 / k).arg(33 / k).arg(height / k));
        QCOMPARE(reader.text(QStringLiteral("Position")),
            QStringLiteral("%1, %2").arg(23 / k).arg(101 / k));
        // The fast transformation picks existing pixels, so the copy can be compared exactly;
        // smoothing would blend the noise into other colours.
        QCOMPARE(rgba(reader.read()),
            image.scaled(205 / k, 601 / k, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        // The snippet itself is untouched by its copy.
        QCOMPARE(textOf(path, "Region"), regionText(region));
    }

    void timestampedNamesNeverRepeat()
    {
        const QString folder = dir.filePath(QStringLiteral("res"));
        QVERIFY(QDir().mkpath(folder));
        // The optional "-number" part is what keeps names apart within one second.
        const QRegularExpression pattern("^"
            + QRegularExpression::escape(folder + QDir::separator())
            + "\\d{8}-\\d{6}(-\\d+)?\\.png$");

        // Taken names of the coming seconds lie on disk already.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList taken;
        // Spans one second back to three ahead, so that the plain name is taken even if the clock
        // moves on before the names are asked for.
        for (int s = -1; s <= 3; ++s) {
            const QString stamp = now.addSecs(s).toString(QStringLiteral("yyyyMMdd-hhmmss"));
            taken << folder + QDir::separator() + stamp + ".png";
            QVERIFY(vxtest::writeFile(taken.last(), "taken"));
        }

        const QString first = ImageUtils::timestampFileName(folder);
        // Nothing has been written under the first name yet, so looking at the disk alone would
        // give the same name twice.
        const QString second = ImageUtils::timestampFileName(folder);
        QVERIFY2(pattern.match(first).hasMatch(), qPrintable(first));
        QVERIFY2(pattern.match(second).hasMatch(), qPrintable(second));
        QVERIFY(first != second);
        QVERIFY(!taken.contains(first) && !taken.contains(second));

        // Two snippets recorded within one second both stay.
        QVERIFY(ImageUtils::saveSnippet(noise(40, 40, 5), first, QRect(0, 0, 4, 4), QPoint(1, 1)));
        QVERIFY(ImageUtils::saveSnippet(noise(40, 40, 6), second, QRect(0, 0, 4, 4), QPoint(2, 2)));
        QCOMPARE(textOf(first, "Position"), QStringLiteral("1, 1"));
        QCOMPARE(textOf(second, "Position"), QStringLiteral("2, 2"));

        // Names the snippet editor holds, of a picture it has not written yet (one that moved
        // with its folder keeps a name of an earlier second), are handed to no other snippet
        // until they are let go.
        const QString other = dir.filePath(QStringLiteral("other/res"));
        QVERIFY(QDir().mkpath(other));
        QStringList held;
        for (int s = -1; s <= 3; ++s) {
            held << other + QDir::separator()
                    + now.addSecs(s).toString(QStringLiteral("yyyyMMdd-hhmmss")) + ".png";
            // These names are held without any file behind them, unlike the taken ones above.
            SnippetFile::holdName(held.last());
        }
        const QString beside = ImageUtils::timestampFileName(other);
        QVERIFY2(!held.contains(beside), qPrintable(beside));
        for (const QString& name : qAsConst(held))
            SnippetFile::releaseName(name);
        // Asking for a name does not create its file.
        QVERIFY(!QFileInfo::exists(beside));
        // With the holds gone, the plain name of the present second is free again. The check below
        // relies on the clock still being within three seconds of `now`.
        const QString free = ImageUtils::timestampFileName(other);
        QVERIFY2(held.contains(free), qPrintable(free));
    }

    void failedSaveKeepsWhatWasThere()
    {
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^Cannot write .*/no/such/folder/a\\.png: "));
        QVERIFY(!ImageUtils::saveSnippet(
            noise(8, 8, 7), file("no/such/folder/a.png"), QRect(0, 0, 4, 4), QPoint()));

        // The recorder saves a null picture when no frame has come yet.
        const QString path = file(QStringLiteral("kept.png"));
        QVERIFY(ImageUtils::saveSnippet(noise(8, 8, 8), path, QRect(0, 0, 4, 4), QPoint(1, 2)));
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();
        // The region is 300 tall, enough for a display copy had the save gone through. A null
        // picture must leave the old file byte for byte and make no copy either.
        QVERIFY(!ImageUtils::saveSnippet(QImage(), path, QRect(0, 0, 4, 300), QPoint(3, 4)));
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytes);
        QVERIFY(!QFile::exists(path + ".vxt"));
    }

    void keepsTheTopLeftOfEachFrame()
    {
        QVERIFY(ImageUtils::getInstance()->latestImage().isNull());
        vxtest::MessageWatch watch;
        const QImage picture = noise(48, 40, 9);
        deliver(picture);
        // The size logged is that of the square, not of the 48 x 40 picture in it.
        QVERIFY(watch.seen(QStringLiteral("New image size: 48 x 48")));
        // Once a frame has arrived the instance asks for no further one.
        QVERIFY(!ImageUtils::getInstance()->wantsFrame());
        QImage kept = ImageUtils::getInstance()->latestImage();
        QCOMPARE(kept, picture);
        // A copy handed out can be painted on without touching the kept frame.
        kept.fill(Qt::red);
        QCOMPARE(ImageUtils::getInstance()->latestImage(), picture);

        // Narrower and taller than the first frame, and in a square of 64, so a kept size or
        // leftover pixels of the old frame would show.
        const QImage next = noise(30, 50, 10);
        deliver(next);
        QCOMPARE(ImageUtils::getInstance()->latestImage(), next);
    }

    // At a restart the pass's dispatcher is taken back before it goes, then the instance
    // goes; the next instance listens to the dispatcher the next pass hands in.
    void followsARestart()
    {
        // Held by pointer so that it can be destroyed midway, while the test goes on with the next
        // instance.
        auto before = std::make_unique<DispatchService>();
        ImageUtils::setDispatchService(before.get());
        ImageUtils::getInstance();
        // The dispatcher was set before there was an instance, so the instance starts listening as
        // it is made.
        QCOMPARE(before->listenerCount(), 1);
        ImageUtils::releaseInstance();
        QCOMPARE(before->listenerCount(), 0);

        ImageUtils::getInstance();
        deliver(noise(16, 16, 11));
        // Must come before the dispatcher is destroyed, as the instance still listens to it at
        // this point.
        ImageUtils::setDispatchService(nullptr);
        QCOMPARE(before->listenerCount(), 0);
        before.reset();
        ImageUtils::releaseInstance();

        ImageUtils* instance = ImageUtils::getInstance();
        // The frame delivered to the former instance is gone, so a new pass cannot match against
        // an old screen.
        QVERIFY(instance->latestImage().isNull());
        QVERIFY(instance->wantsFrame());
        // Handed in after the instance was made: it listens from then on.
        DispatchService after;
        ImageUtils::setDispatchService(&after);
        QCOMPARE(after.listenerCount(), 1);
        const QImage picture = noise(32, 24, 12);
        // Goes through the dispatcher instead of deliver(), so the frame arrives only if the
        // instance really listens.
        after.updateRawImageSlot(square(picture), 32, 24);
        QCOMPARE(instance->latestImage(), picture);
        // `after` is destroyed when this function returns, and cleanup() releases the instance
        // only later. Taking the dispatcher back here keeps the instance from being left with one
        // that is gone.
        ImageUtils::setDispatchService(nullptr);
        QCOMPARE(after.listenerCount(), 0);
    }

    void find_data()
    {
        QTest::addColumn<QImage>("snippet");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QImage>("frame");
        QTest::addColumn<bool>("found");

        const QImage screen = noise(216, 468, 13);
        const QRect middle(60, 200, 40, 40);
        QTest::newRow("same screen") << screen << middle << screen << true;
        QTest::newRow("other screen") << screen << middle << noise(216, 468, 14) << false;
        QImage otherTop = screen;
        // The temporary painter ends with this statement, which closes the painting before the
        // image is used. It changes rows 0 to 99, and the region starts at row 200.
        QPainter(&otherTop).drawImage(0, 0, noise(216, 100, 21));
        QTest::newRow("other screen outside the region") << screen << middle << otherTop << true;
        // Only colours count in the comparison: a frame with alpha 0 throughout still matches.
        QTest::newRow("alpha only differs") << screen << middle << withAlpha(screen, 0) << true;
        QTest::newRow("whole screen") << screen << screen.rect() << screen << true;
        // The recorder does not clip its region at the right or bottom edge.
        QTest::newRow("region past the edge")
            << screen << QRect(190, 440, 40, 40) << screen << true;
        QTest::newRow("region past the edge, other screen")
            << screen << QRect(190, 440, 40, 40) << noise(216, 468, 15) << false;
        // Even the identical screen must not match here, as an empty region holds no pixels to
        // compare.
        QTest::newRow("zero-size region") << screen << QRect(60, 200, 0, 0) << screen << false;
        QTest::newRow("negative region")
            << screen << QRect(QPoint(60, 200), QPoint(20, 160)) << screen << false;

        // 40 x 40 allows a sum of 122399 and not 122400.
        const QImage grey = flat(80, 80, 100);
        // Inside this function the name hides the helper square(). The allowed sum comes to less
        // than 76.5 for each of the 1600 pixels.
        const QRect square(20, 20, 40, 40);
        QTest::newRow("sum 122399") << grey << square << offBy(grey, square, 100, 122399) << true;
        QTest::newRow("sum 122400") << grey << square << offBy(grey, square, 100, 122400) << false;

        // A live frame 720 wide is scaled to a snippet 1080 wide; the region lies where the
        // unscaled frame has no pixels.
        QImage blocks(720, 160, QImage::Format_RGBA8888);
        // An 18 x 4 grid of colours, each spread over a 40 x 40 block. Blocks this large survive
        // the scaling by 1.5 with few pixels changed at their borders, whereas noise per pixel
        // would not.
        const QImage colours = noise(720 / 40, 160 / 40, 16);
        for (int y = 0; y < blocks.height(); ++y)
            for (int x = 0; x < blocks.width(); ++x)
                blocks.setPixel(x, y, colours.pixel(x / 40, y / 40));
        // Gives 1080 x 240. The region's left edge of 800 corresponds to about 533 in the 720-wide
        // frame, so the search works only if it scales first.
        const QImage wide = blocks.scaledToWidth(1080, Qt::FastTransformation);
        QTest::newRow("720 frame, 1080 snippet")
            << wide << QRect(800, 100, 200, 50) << blocks << true;
        QTest::newRow("720 frame, 1080 snippet, other screen")
            << wide << QRect(800, 100, 200, 50) << noise(720, 160, 17) << false;
    }

    void find()
    {
        QFETCH(QImage, snippet);
        QFETCH(QRect, region);
        QFETCH(QImage, frame);
        QFETCH(bool, found);
        // A file for each row keeps a snippet read in one row from being taken for that of the
        // next.
        const QString path = file(QStringLiteral("find-%1.png").arg(QTest::currentDataTag()));
        QVERIFY(writeSnippet(path, snippet, regionText(region), "1, 1"));
        deliver(frame);

        // Starts watching after the delivery, so only messages of the search are caught.
        vxtest::MessageWatch watch;
        // A found position is a fraction of the picture, so -7 can only mean that the output was
        // left alone.
        double x = -7;
        double y = -7;
        QCOMPARE(findInWorker(path, &x, &y), found);
        QCOMPARE(watch.seen(QStringLiteral("found image")), found);
        if (found) {
            QVERIFY(watch.seen(
                QStringLiteral("matchPoint: QPoint(%1,%2)").arg(region.left()).arg(region.top())));
            // The region's centre as a fraction of the snippet's size: the middle region gives 80
            // / 216 and 220 / 468. A region past the edge is not clipped for this, so (190, 440)
            // with 40 x 40 gives 210 / 216 and 460 / 468.
            QCOMPARE(x, (region.left() + region.width() / 2) / double(snippet.width()));
            QCOMPARE(y, (region.top() + region.height() / 2) / double(snippet.height()));
        } else {
            QCOMPARE(x, -7.0);
            QCOMPARE(y, -7.0);
        }
    }

    void findWithoutSnippetOrFrame()
    {
        const QString path = file(QStringLiteral("frameless.png"));
        const QImage screen = noise(64, 64, 18);
        QVERIFY(writeSnippet(path, screen, "0, 0, 10, 10", "1, 1"));
        double x = 0;
        double y = 0;
        // No frame has come since the last cleanup. The same file is found after the delivery
        // below, which shows that only the frame was wanting.
        QVERIFY(!findInWorker(path, &x, &y));
        deliver(screen);
        QVERIFY(findInWorker(path, &x, &y));
        QTest::ignoreMessage(QtCriticalMsg, "Information not enough");
        QVERIFY(!findInWorker(file("absent.png"), &x, &y));
    }

    void clickPosition()
    {
        const QString path = file(QStringLiteral("click.png"));
        QVERIFY(writeSnippet(path, noise(200, 400, 19), "0, 0, 10, 10", "50, 300"));
        double x = 0;
        double y = 0;
        QVERIFY(ImageUtils::snippetClickPos(path, &x, &y));
        // 50 / 200 and 300 / 400. The click point needs only the file, and no frame has been
        // delivered here.
        QCOMPARE(x, 0.25);
        QCOMPARE(y, 0.75);
        QTest::ignoreMessage(QtCriticalMsg, "Information not enough");
        QVERIFY(!ImageUtils::snippetClickPos(file("absent.png"), &x, &y));
    }

    // A snippet read once is kept while its file keeps its size and modification time.
    void keptSnippetFollowsItsFile()
    {
        const QString path = file(QStringLiteral("kept-snippet.png"));
        const QImage image = noise(100, 100, 20);
        // Gives -1 when the snippet cannot be read, and passes no place for y, which the call must
        // accept.
        auto clickX = [&path] {
            double x = -1;
            return ImageUtils::snippetClickPos(path, &x, nullptr) ? x : -1;
        };
        // Setting a file time needs an open file. ReadWrite keeps the contents, while WriteOnly
        // alone would empty the file.
        auto setStamp = [&path](const QDateTime& time) {
            QFile f(path);
            return f.open(QIODevice::ReadWrite)
                && f.setFileTime(time, QFileDevice::FileModificationTime);
        };
        QVERIFY(writeSnippet(path, image, "0, 0, 10, 10", "10, 10"));
        const QDateTime start = QFileInfo(path).lastModified();
        const qint64 size = QFileInfo(path).size();
        QCOMPARE(clickX(), 0.1);

        // Same size, another time.
        QVERIFY(writeSnippet(path, image, "0, 0, 10, 10", "20, 20"));
        // Set by hand, because two writes in quick succession could otherwise carry the same time.
        QVERIFY(setStamp(start.addSecs(5)));
        QCOMPARE(clickX(), 0.2);

        // Same time, another size.
        QVERIFY(writeSnippet(path, image, "0, 0, 10, 10", "30, 30", QStringLiteral("Note")));
        // The stamp is that of the previous write, which leaves the size as the only sign of a
        // change.
        QVERIFY(setStamp(start.addSecs(5)));
        QVERIFY(QFileInfo(path).size() != size);
        QCOMPARE(clickX(), 0.3);

        // Written here: forgotten at once, though size and time are those of the kept one.
        QVERIFY(writeSnippet(path, image, "0, 0, 10, 10", "30, 30"));
        QVERIFY(setStamp(start.addSecs(10)));
        // This read makes the "30, 30" version the kept one, with the very size and time that the
        // next file will have.
        QCOMPARE(clickX(), 0.3);
        QVERIFY(ImageUtils::saveSnippet(image, path, QRect(0, 0, 10, 10), QPoint(40, 40)));
        QVERIFY(setStamp(start.addSecs(10)));
        // "40, 40" is as long as "30, 30", so the sizes agree. With the time set back too, only
        // the save itself can have dropped the kept snippet, and a stale one would give 0.3 below.
        QCOMPARE(QFileInfo(path).size(), size);
        QCOMPARE(clickX(), 0.4);
    }

    // An empty `expected` means that the text is refused. The test does not create the folder, so
    // the results rest on the text and not on what is on disk.
    void resolveSnippetPath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString folder = QStringLiteral("/work/scripts/demo");
        QTest::newRow("relative") << "res/a.png" << folder + "/res/a.png";
        QTest::newRow("backslashes") << "res\\a.png" << folder + "/res/a.png";
        QTest::newRow("mixed and doubled") << "res\\\\sub//a.png" << folder + "/res/sub/a.png";
        QTest::newRow("dot") << "./res/./a.png" << folder + "/res/a.png";
        // Only a whole ".." part leads upwards; a name that merely begins with two dots is an
        // ordinary file.
        QTest::newRow("dots in a name") << "res/..a.png" << folder + "/res/..a.png";
        QTest::newRow("non-ASCII") << "res/Bild ü.png" << folder + "/res/Bild ü.png";
        QTest::newRow("parent") << "../a.png" << QString();
        QTest::newRow("parent inside") << "res/../../a.png" << QString();
        QTest::newRow("parent, backslashes") << "res\\..\\..\\a.png" << QString();
        QTest::newRow("absolute") << "/etc/a.png" << QString();
        QTest::newRow("absolute, backslash") << "\\etc\\a.png" << QString();
        QTest::newRow("drive") << "C:\\res\\a.png" << QString();
        // Refused on every platform, although elsewhere than on Windows it could pass for a plain
        // file name.
        QTest::newRow("drive-relative") << "c:a.png" << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("separators only") << "//" << QString();
    }

    void resolveSnippetPath()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // A refusal is expected to warn as well as return an empty path, so the message is
        // announced before the call.
        if (expected.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not name a file inside"));
        QCOMPARE(
            ImageUtils::resolveSnippetPath(QStringLiteral("/work/scripts/demo"), text), expected);
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the moc output is included below, where the
// class is already known.
VX_TEST_MAIN(TestImageUtils)
#include "tst_imageutils.moc"
