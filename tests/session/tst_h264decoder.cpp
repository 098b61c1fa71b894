#include "H264Stream.h"
#include "VxTest.h"
#include "core/Global.h"
#include "session/H264Decoder.h"

#include <QImage>
#include <algorithm>

namespace {

QString dataFile(const char* name)
{
    return QStringLiteral(VX_SESSION_DATA_DIR "/") + QLatin1String(name);
}

// A decoder ready for packets, as the video thread prepares it.
struct ReadyDecoder
{
    H264Decoder decoder;
    // Kept as handed out, by reference: a decoder that reused a picture's buffers for a later
    // one would change what these hold.
    QList<YuvFrame> yuv;
    QList<QImage> images;

    ReadyDecoder()
    {
        QObject::connect(
            &decoder, &H264Decoder::sendYuv, [this](const YuvFrame& frame) { yuv << frame; });
        QObject::connect(
            &decoder, &H264Decoder::sendImage, [this](const QImage& image) { images << image; });
        decoder.init();
        decoder.createDecoder(false, true);
    }

    int feed(const QByteArray& packet, bool noOutput = false)
    {
        return decoder.updateDecodeDataSlot(
            reinterpret_cast<const uint8_t*>(packet.constData()), packet.size(), noOutput);
    }
};

struct RawCatch
{
    QList<QImage> images;
    QList<QSize> sizes;
};

void catchRaw(H264Decoder& decoder, RawCatch& raw)
{
    QObject::connect(&decoder, &H264Decoder::sendRawImage, [&raw](QImage image, uint w, uint h) {
        raw.images << image;
        raw.sizes << QSize(int(w), int(h));
    });
}

} // namespace

class TestH264Decoder : public QObject
{
    Q_OBJECT

private slots:
    void init() { gUseOpenGL = true; }
    void cleanupTestCase() { gUseOpenGL = true; }

    void yuvMatchesBareLibavcodec_data()
    {
        QTest::addColumn<bool>("separateParameterSets");
        QTest::addColumn<bool>("announceSourceSize");
        QTest::newRow("parameter sets joined to the IDR") << false << true;
        QTest::newRow("parameter sets alone") << true << true;
        QTest::newRow("no source size announced") << false << false;
    }

    void yuvMatchesBareLibavcodec()
    {
        QFETCH(bool, separateParameterSets);
        QFETCH(bool, announceSourceSize);
        const QList<QByteArray> packets = h264stream::accessUnits(
            h264stream::readFile(dataFile("testsrc_320x240.h264")), separateParameterSets);
        const QList<h264stream::Picture> expected = h264stream::referenceDecode(packets);
        QCOMPARE(expected.size(), 30);

        ReadyDecoder rd;
        if (announceSourceSize)
            rd.decoder.setSourceSize(320, 240);
        for (const QByteArray& packet : packets)
            QCOMPARE(rd.feed(packet), 0);

        // Compared only now that the whole stream is decoded: every picture must still hold
        // what it held when it was handed out.
        QCOMPARE(rd.yuv.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(rd.yuv[i].width(), 320u);
            QCOMPARE(rd.yuv[i].height(), 240u);
            QVERIFY2(rd.yuv[i].packed() == expected[i].yuv, qPrintable(QString::number(i)));
        }
        QVERIFY(rd.images.isEmpty());
    }

    void yuvIsScaledToAnotherSourceSize()
    {
        // The announced size differs from the stream's: the picture is converted, odd chroma
        // sizes included, and still handed out whole.
        ReadyDecoder rd;
        rd.decoder.setSourceSize(161, 121);
        const auto packets
            = h264stream::accessUnits(h264stream::readFile(dataFile("red_1080x2340.h264")));
        for (const QByteArray& packet : packets)
            QCOMPARE(rd.feed(packet), 0);
        QCOMPARE(rd.yuv.size(), packets.size());
        const YuvFrame& frame = rd.yuv.last();
        QCOMPARE(QSize(int(frame.width()), int(frame.height())), QSize(161, 121));
        const QByteArray packed = frame.packed();
        QCOMPARE(packed.size(), int(YuvFrame::packedBytes(161, 121)));
        // Red in BT.601 limited range: Y about 81, U about 90, V about 240.
        const auto at = [&](int offset) { return int(uchar(packed[offset])); };
        QVERIFY2(qAbs(at(60 * 161 + 80) - 81) < 8, qPrintable(QString::number(at(60 * 161 + 80))));
        QVERIFY(qAbs(at(161 * 121 + 30 * 81 + 40) - 90) < 8);
        QVERIFY(qAbs(at(161 * 121 + 81 * 61 + 30 * 81 + 40) - 240) < 8);
    }

    void labelPictureKeepsEveryColourInPlace_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("half across, fitted down (the window's usual fit)") << QSize(540, 1168);
        QTest::newRow("half across and down") << QSize(540, 1170);
        QTest::newRow("full width, shorter") << QSize(1080, 2000);
        QTest::newRow("the picture's own size") << QSize(1080, 2340);
        QTest::newRow("any other size") << QSize(500, 1080);
        // What a first start fits the window's default display to on a 1920 x 1080 screen.
        QTest::newRow("the default window's fit") << QSize(372, 808);
        QTest::newRow("odd size") << QSize(161, 349);
        QTest::newRow("odd size, over half across") << QSize(701, 1517);
        QTest::newRow("larger than the picture") << QSize(1200, 2600);
    }

    void labelPictureKeepsEveryColourInPlace()
    {
        // Colour bars: wide flat areas, edges across and down. Every label pixel whose part of
        // the picture is flat must show that colour, as BT.601 (limited range) makes it from the
        // decoded samples; a swapped channel, a shifted or stretched picture or a wrong range
        // shows up as a miss.
        QFETCH(QSize, size);
        gUseOpenGL = false;
        const auto packets
            = h264stream::accessUnits(h264stream::readFile(dataFile("bars_1080x2340.h264")));
        const QList<h264stream::Picture> reference = h264stream::referenceDecode(packets);
        QVERIFY(!reference.isEmpty());
        const h264stream::Picture& picture = reference.last();
        const int width = picture.width;
        const int height = picture.height;
        QCOMPARE(QSize(width, height), QSize(1080, 2340));

        ReadyDecoder rd;
        rd.decoder.setSourceSize(width, height);
        rd.decoder.setDestinationSize(size.width(), size.height());
        for (const QByteArray& packet : packets)
            QCOMPARE(rd.feed(packet), 0);
        QCOMPARE(rd.images.size(), reference.size());
        QVERIFY(rd.yuv.isEmpty());
        const QImage image = rd.images.last();
        QCOMPARE(image.size(), size);
        // The raster engine's own format: the window's pixmap needs no conversion.
        QCOMPARE(image.format(), QImage::Format_RGB32);

        const auto* y = reinterpret_cast<const uchar*>(picture.yuv.constData());
        const int chromaWidth = (width + 1) / 2;
        const int chromaHeight = (height + 1) / 2;
        const uchar* u = y + width * height;
        const uchar* v = u + chromaWidth * chromaHeight;
        // True when the plane holds one value (within 3) over [x0, x1) x [y0, y1), clamped.
        const auto flat
            = [](const uchar* plane, int stride, int rows, int x0, int x1, int y0, int y1) {
                  x0 = qMax(0, x0);
                  y0 = qMax(0, y0);
                  x1 = qMin(stride, x1);
                  y1 = qMin(rows, y1);
                  int lo = 255;
                  int hi = 0;
                  for (int j = y0; j < y1; ++j) {
                      for (int i = x0; i < x1; ++i) {
                          lo = qMin(lo, int(plane[j * stride + i]));
                          hi = qMax(hi, int(plane[j * stride + i]));
                      }
                  }
                  return hi - lo <= 3;
              };
        const auto clamp = [](double value) { return qBound(0, qRound(value), 255); };

        // Every seventh row and column, and the last ones, which a converter that works in
        // groups of pixels may leave out.
        const auto samples = [](int length) {
            QVector<int> at;
            for (int i = 1; i < length - 1; i += 7)
                at.append(i);
            at.append(length - 1);
            return at;
        };
        int checked = 0;
        int points = 0;
        for (const int ly : samples(size.height())) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(ly));
            for (const int lx : samples(size.width())) {
                ++points;
                QCOMPARE(qAlpha(row[lx]), 255);
                // The part of the picture this label pixel shows, with a margin: its own for
                // the brightness and, as a picture with a colour sample for every two pixels
                // across shows it, that of its pair of pixels across for the colour.
                const auto from
                    = [&](int at, int label, int picture) { return at * picture / label - 3; };
                const auto to = [&](int at, int label, int picture) {
                    return (at + 1) * picture / label + 3;
                };
                const int x0 = from(lx, size.width(), width);
                const int x1 = to(lx, size.width(), width);
                const int y0 = from(ly, size.height(), height);
                const int y1 = to(ly, size.height(), height);
                const int cx0 = from(lx & ~1, size.width(), width) / 2;
                const int cx1 = to(lx | 1, size.width(), width) / 2 + 1;
                const int cy0 = y0 / 2;
                const int cy1 = y1 / 2 + 1;
                if (!flat(y, width, height, x0, x1, y0, y1)
                    || !flat(u, chromaWidth, chromaHeight, cx0, cx1, cy0, cy1)
                    || !flat(v, chromaWidth, chromaHeight, cx0, cx1, cy0, cy1))
                    continue;
                const int sx = qBound(0, (x0 + x1) / 2, width - 1);
                const int sy = qBound(0, (y0 + y1) / 2, height - 1);
                const double luma = 1.164 * (y[sy * width + sx] - 16);
                const double cb = u[(sy / 2) * chromaWidth + sx / 2] - 128;
                const double cr = v[(sy / 2) * chromaWidth + sx / 2] - 128;
                const QColor expected(clamp(luma + 1.596 * cr),
                    clamp(luma - 0.392 * cb - 0.813 * cr), clamp(luma + 2.017 * cb));
                const QColor shown = QColor::fromRgb(row[lx]);
                QVERIFY2(qAbs(shown.red() - expected.red()) <= 4
                        && qAbs(shown.green() - expected.green()) <= 4
                        && qAbs(shown.blue() - expected.blue()) <= 4,
                    qPrintable(QStringLiteral("at %1,%2: %3, expected %4")
                                   .arg(lx)
                                   .arg(ly)
                                   .arg(shown.name(), expected.name())));
                ++checked;
            }
        }
        // The bars are flat nearly everywhere.
        QVERIFY2(checked > points * 8 / 10,
            qPrintable(QStringLiteral("%1 of %2").arg(checked).arg(points)));
    }

    void getOutputSize_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("destination");
        QTest::addColumn<QSize>("result");
        QTest::newRow("portrait stream in a square: width shrinks, then to a multiple of 4")
            << QSize(1080, 1920) << QSize(1000, 1000) << QSize(560, 1000);
        QTest::newRow("landscape stream in a square: height shrinks")
            << QSize(1920, 1080) << QSize(1000, 1000) << QSize(1000, 560);
        QTest::newRow("ratios 0.500 and 0.505: kept, made multiples of 4")
            << QSize(1000, 1000) << QSize(502, 507) << QSize(500, 504);
        QTest::newRow("a side below 4 becomes 8")
            << QSize(1000, 1000) << QSize(3, 3) << QSize(8, 8);
        QTest::newRow("no source size yet: destination unchanged")
            << QSize(0, 0) << QSize(961, 807) << QSize(961, 807);
        QTest::newRow("source -1: one by one") << QSize(-1, 1920) << QSize(961, 807) << QSize(1, 1);
    }

    void getOutputSize()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, destination);
        QFETCH(QSize, result);
        H264Decoder decoder;
        decoder.setSourceSize(source.width(), source.height());
        decoder.setDestinationSize(destination.width(), destination.height());
        const QPair<int, int> out = decoder.getOutputSize();
        QCOMPARE(QSize(out.first, out.second), result);
        int w = 0, h = 0;
        decoder.getVideoSize(&w, &h);
        // The fitted size becomes the pictures' size; the (1, 1) answer changes nothing.
        QCOMPARE(QSize(w, h), source.width() == -1 ? destination : result);
    }

    void noOutputDecodesAndKeepsTheFirstPicture()
    {
        ReadyDecoder rd;
        RawCatch raw;
        catchRaw(rd.decoder, raw);
        rd.decoder.emitRawImage();
        QVERIFY(raw.images.isEmpty()); // nothing kept yet, nothing handed out

        const auto packets
            = h264stream::accessUnits(h264stream::readFile(dataFile("red_1080x2340.h264")));
        QCOMPARE(rd.feed(packets.first(), true), 0);
        QVERIFY(rd.yuv.isEmpty());

        rd.decoder.emitRawImage();
        QCOMPARE(raw.images.size(), 1);
        QCOMPARE(raw.images[0].size(), QSize(2352, 2352));
        QCOMPARE(raw.images[0].format(), QImage::Format_RGBA8888);
        QCOMPARE(raw.sizes[0], QSize(1080, 2340));
        const QColor inside = raw.images[0].pixelColor(540, 1170);
        QVERIFY2(inside.red() > 240 && inside.green() < 15 && inside.blue() < 15,
            qPrintable(inside.name()));
    }

    void copiesFollowTheSwitch()
    {
        ReadyDecoder rd;
        RawCatch raw;
        catchRaw(rd.decoder, raw);
        const auto packets
            = h264stream::accessUnits(h264stream::readFile(dataFile("testsrc_320x240.h264")));
        // The moving pattern makes every picture differ from the first.
        rd.feed(packets[0]);
        rd.decoder.emitRawImage();
        for (int i = 1; i < 10; ++i)
            rd.feed(packets[i]);
        rd.decoder.emitRawImage();
        rd.decoder.setCopyEnabled(true);
        rd.feed(packets[10]);
        rd.decoder.emitRawImage();
        rd.decoder.setCopyEnabled(false);
        rd.feed(packets[11]);
        rd.decoder.emitRawImage();

        QCOMPARE(raw.images.size(), 4);
        QCOMPARE(raw.images[0].size(), QSize(320, 320));
        QCOMPARE(raw.sizes[0], QSize(320, 240));
        QCOMPARE(raw.images[1], raw.images[0]); // copies off: still the first picture
        QVERIFY(raw.images[2] != raw.images[0]); // copies on: the newest
        QCOMPARE(raw.images[3], raw.images[2]);
    }

    void refusedPackets_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QStringList>("lines");
        // An IDR slice whose parameter sets never came cannot be decoded.
        QTest::newRow("IDR without parameter sets")
            << vxtest::fromHex("00 00 00 01 65 88 84 00 33 ff") << -1
            << QStringList {"seq: -1 got I-Frame", "Decode video error!\n"};
        QTest::newRow("SPS first, then an undecodable slice")
            << vxtest::fromHex("00 00 00 01 67 ff ff ff 00 00 00 01 65 88 84 00 33 ff") << 0
            << QStringList {"got video SPS/PPS"};
        QTest::newRow("empty") << QByteArray() << 0 << QStringList();
    }

    void refusedPackets()
    {
        QFETCH(QByteArray, packet);
        QFETCH(int, expected);
        QFETCH(QStringList, lines);
        ReadyDecoder rd;
        vxtest::MessageWatch watch;
        if (lines.contains("Decode video error!\n"))
            QTest::ignoreMessage(QtWarningMsg, "Decode video error!\n");
        const int result = rd.feed(packet);
        if (expected < 0)
            QVERIFY(result < 0);
        else
            QCOMPARE(result, expected);
        for (const QString& line : lines)
            QVERIFY2(watch.seen(line), qPrintable(line));
        // FFmpeg's complaint about the packet reaches the program's log, one whole line.
        if (expected < 0) {
            const QStringList all = watch.messages();
            QVERIFY2(std::any_of(all.begin(), all.end(),
                         [](const QString& m) {
                             return m.startsWith("ffmpeg: [h264 @ ") && !m.endsWith('\n');
                         }),
                qPrintable(all.join(" | ")));
        }
        QVERIFY(rd.yuv.isEmpty());
    }

    void uninitialisedDecoderRefusesPackets()
    {
        H264Decoder decoder;
        decoder.createDecoder(false, false);
        QTest::ignoreMessage(QtInfoMsg, "updateDecodeDataSlot pFormatCtx is not initialize");
        const QByteArray packet = vxtest::fromHex("00 00 00 01 65 88 84");
        QCOMPARE(decoder.updateDecodeDataSlot(
                     reinterpret_cast<const uint8_t*>(packet.constData()), packet.size(), false),
            0);
    }
};

VX_TEST_MAIN(TestH264Decoder)
#include "tst_h264decoder.moc"
