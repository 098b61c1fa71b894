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

    void labelPictureHasTheDestinationSize()
    {
        gUseOpenGL = false;
        ReadyDecoder rd;
        rd.decoder.setSourceSize(1080, 2340);
        rd.decoder.setDestinationSize(540, 1170);
        const auto packets
            = h264stream::accessUnits(h264stream::readFile(dataFile("red_1080x2340.h264")));
        for (const QByteArray& packet : packets)
            QCOMPARE(rd.feed(packet), 0);
        QCOMPARE(rd.images.size(), packets.size());
        const QImage image = rd.images.last();
        QCOMPARE(image.size(), QSize(540, 1170));
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        const QColor centre = image.pixelColor(270, 585);
        QVERIFY2(centre.red() > 240 && centre.green() < 15 && centre.blue() < 15,
            qPrintable(centre.name()));
        QVERIFY(rd.yuv.isEmpty());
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
