/*
 * Checks QRCodeWidget from text to picture: setContent() turns the text into a code, image() gives
 * it as a 256 by 256 picture, and the label shows the same one. Three kinds of proof are used:
 * zbar reads the picture back, single pixels are held against the encoder's modules, and whole
 * images are compared with each other. A text that fits no code must leave the widget without a
 * picture. The decoder is looked up once, in initTestCase(), and the pictures for it go to one
 * temporary folder.
 */
#include "VxTest.h"
#include "link/QRCodeWidget.h"

#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qrcodegen.hpp>

using qrcodegen::QrCode;

// The codes are read back with zbar, a decoder that owes nothing to our encoder, so a code that
// only looks right to ourselves fails here.
class TestQRCodeWidget : public QObject
{
    Q_OBJECT

private:
    QString zbarimg;
    QTemporaryDir scratch;

    // The text zbar reads from the image, or a description of why it read none.
    QString decode(const QImage& image, const QString& name)
    {
        // The name becomes a file name, so a second picture of the same name replaces the first.
        const QString path = scratch.filePath(name + QStringLiteral(".png"));
        if (!image.save(path, "PNG"))
            return QStringLiteral("<cannot write %1>").arg(path);
        QProcess zbar;
        // --raw prints the text alone, without the symbol type in front, and -q leaves out the
        // summary.
        zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
        // Also false when the program could not be started.
        if (!zbar.waitForFinished(30000))
            return QStringLiteral("<zbarimg did not finish>");
        // zbarimg ends with a non-zero code when it finds no symbol, so an unreadable picture
        // lands here. The returned text in angle brackets then fails the caller's compare and
        // shows the reason.
        if (zbar.exitStatus() != QProcess::NormalExit || zbar.exitCode() != 0)
            return QStringLiteral("<zbarimg exit %1: %2>")
                .arg(zbar.exitCode())
                .arg(QString::fromLocal8Bit(zbar.readAllStandardError()));
        QByteArray out = zbar.readAllStandardOutput();
        // zbarimg adds a newline after the symbol. Just one is taken off, so a newline of the text
        // itself would stay.
        if (out.endsWith('\n'))
            out.chop(1);
        return QString::fromUtf8(out);
    }

    static bool onlyBlackAndWhite(const QImage& image)
    {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // pixel() gives alpha FF for an image without alpha, so the two constants are full
                // black and full white.
                const QRgb p = image.pixel(x, y);
                if (p != 0xFF000000 && p != 0xFFFFFFFF)
                    return false;
            }
        }
        return true;
    }

    // Whether every pixel within `width` of the image's edges is white.
    static bool whiteFrame(const QImage& image, int width)
    {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const bool inFrame = x < width || y < width || x >= image.width() - width
                    || y >= image.height() - width;
                if (inFrame && image.pixel(x, y) != 0xFFFFFFFF)
                    return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        QVERIFY2(!zbarimg.isEmpty(), "zbarimg (Debian package zbar-tools) is not installed");
        QVERIFY(scratch.isValid());
    }

    void labelBeforeFirstCode()
    {
        QRCodeWidget widget;
        QCOMPARE(widget.objectName(), QStringLiteral("QRCodeWidget"));
        QCOMPARE(widget.windowTitle(), QStringLiteral("QR Code"));
        auto* code = widget.findChild<QLabel*>(QStringLiteral("qrcodeLabel"));
        QVERIFY(code);
        QCOMPARE(code->text(), QStringLiteral("TextLabel"));
        QVERIFY(code->pixmap(Qt::ReturnByValue).isNull());
        auto* caption = widget.findChild<QLabel*>(QStringLiteral("textLabel"));
        QVERIFY(caption);
        QCOMPARE(caption->text(), QStringLiteral("Scan QRCode to Connect"));
        QVERIFY(widget.content().isEmpty());
        QVERIFY(widget.image().isNull());
        QVERIFY(!widget.hasCode());
        QVERIFY(!widget.isVisible());
    }

    void decodesBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString ssid
            = QStringLiteral("vexorin://SSID=Vexormesh-aabbccddeeff;NETWORK=SHARING");
        const QString p2p = QStringLiteral("vexorin://NAME=Vexordun-DIRECT;ADDR=aa:bb:cc:dd:ee:ff");
        const QString noName = QStringLiteral("vexorin://SSID=-aabbccddeeff");
        // Tags double as file names of the decoded pictures.
        QTest::newRow("ssid-sharing") << ssid << ssid;
        QTest::newRow("p2p") << p2p << p2p;
        // With no box name the text keeps its dash after SSID= and must be encoded as it is.
        QTest::newRow("empty-box-name") << noName << noName;
        // An empty text still gets a code, with a fixed wording in it, while decodesBack() checks
        // that content() stays empty.
        QTest::newRow("empty-text") << QString() << QStringLiteral("EMPTY CONTENT");
    }

    void decodesBack()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QRCodeWidget widget;
        QVERIFY(widget.setContent(text));
        QVERIFY(widget.hasCode());
        QCOMPARE(widget.content(), text);

        const QImage image = widget.image();
        QCOMPARE(image.size(), QSize(256, 256));
        QCOMPARE(image.format(), QImage::Format_RGB888);
        QCOMPARE(decode(image, QString::fromLatin1(QTest::currentDataTag())), expected);

        auto* label = widget.findChild<QLabel*>(QStringLiteral("qrcodeLabel"));
        QVERIFY(label);
        // A pixmap may keep another pixel format than the image it came from, so it is converted
        // before the compare.
        QCOMPARE(label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB888),
            image);
    }

    // The widget encodes at level HIGH: its image is the library's HIGH symbol, not the LOW one.
    void levelHigh()
    {
        const QString text
            = QStringLiteral("vexorin://SSID=Vexormesh-aabbccddeeff;NETWORK=SHARING");
        const QByteArray bytes = text.toLocal8Bit();
        const QrCode high = QrCode::encodeText(bytes.constData(), QrCode::Ecc::HIGH);
        const QrCode low = QrCode::encodeText(bytes.constData(), QrCode::Ecc::LOW);
        // Guards the test: with equal symbols the last check could not tell the levels apart. The
        // 53 bytes need version 6 at HIGH, 41 modules a side, and fit version 3 at LOW, with 29.
        QVERIFY(high.getSize() != low.getSize());

        QRCodeWidget widget;
        QVERIFY(widget.setContent(text));
        QCOMPARE(widget.image(), QRCodeWidget::qrToImage(high));
        QVERIFY(widget.image() != QRCodeWidget::qrToImage(low));
    }

    void versionOneSymbol()
    {
        // Seven bytes are the most a version-1 symbol holds at level HIGH.
        const QrCode qr = QrCode::encodeText("vexorin", QrCode::Ecc::HIGH);
        QCOMPARE(qr.getSize(), 21);

        const QImage symbol = QRCodeWidget::symbolImage(qr);
        // 21 modules and a border of 4 on both sides make 29.
        QCOMPARE(symbol.size(), QSize(29, 29));
        QCOMPARE(symbol.format(), QImage::Format_RGB888);
        QVERIFY(onlyBlackAndWhite(symbol));
        QVERIFY(whiteFrame(symbol, 4));
        // One pixel per module, not transposed or shifted.
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 21; ++x) {
                const QRgb expected = qr.getModule(x, y) ? 0xFF000000 : 0xFFFFFFFF;
                QVERIFY2(symbol.pixel(x + 4, y + 4) == expected,
                    qPrintable(QStringLiteral("module %1,%2").arg(x).arg(y)));
            }
        }

        const QImage scaled = QRCodeWidget::qrToImage(qr);
        QCOMPARE(scaled.size(), QSize(256, 256));
        // Nearest-neighbour scaling: no grey, and the border stays a white frame of about
        // 4 * 256 / 29 pixels.
        QVERIFY(onlyBlackAndWhite(scaled));
        // 4 * 256 / 29 is 35.3, so a frame of 34 pixels must be all white, while one of 37 already
        // reaches the dark corner patterns.
        QVERIFY(whiteFrame(scaled, 34));
        QVERIFY(!whiteFrame(scaled, 37));
        QCOMPARE(decode(scaled, QStringLiteral("version1")), QStringLiteral("vexorin"));

        // The one-step helper must give the same pixels as encoding and drawing apart.
        QCOMPARE(QRCodeWidget::textToImage(QStringLiteral("vexorin"), QrCode::Ecc::HIGH), scaled);
    }

    void sameTextSameImage()
    {
        const QString text
            = QStringLiteral("vexorin://NAME=Vexordun-DIRECT;ADDR=aa:bb:cc:dd:ee:ff");
        QRCodeWidget widget;
        QVERIFY(widget.setContent(text));
        const QImage first = widget.image();
        // Another text in between makes sure the image is built anew and not just left over.
        QVERIFY(widget.setContent(QStringLiteral("vexorin://SSID=other-001122334455")));
        QVERIFY(widget.image() != first);
        QVERIFY(widget.setContent(text));
        QCOMPARE(widget.image(), first);

        QRCodeWidget other;
        QVERIFY(other.setContent(text));
        QCOMPARE(other.image(), first);
    }

    void tooLongShowsNoCode_data()
    {
        // The largest code, version 40, holds 1273 bytes at HIGH and 2953 at LOW, so one length
        // lies between the two limits and the other beyond both.
        QTest::addColumn<int>("length");
        // 1300 bytes fit a code at level LOW but not at HIGH; 4000 fit no code at all.
        QTest::newRow("too long for HIGH") << 1300;
        QTest::newRow("too long for any") << 4000;
    }

    void tooLongShowsNoCode()
    {
        QFETCH(int, length);
        // The prefix has 15 characters and the x's fill up to the wanted length. All are ASCII, so
        // characters and bytes agree, as the next check confirms.
        const QString text
            = QStringLiteral("vexorin://SSID=") + QString(length - 15, QLatin1Char('x'));
        QCOMPARE(text.toLocal8Bit().size(), length);

        QRCodeWidget widget;
        auto* label = widget.findChild<QLabel*>(QStringLiteral("qrcodeLabel"));
        QVERIFY(label);
        // A code is shown first; otherwise the empty label further down would prove nothing.
        QVERIFY(widget.setContent(QStringLiteral("vexorin://SSID=Vexormesh-aabbccddeeff")));
        QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());

        const QByteArray warning
            = QStringLiteral("QR text of %1 bytes is too long for a code, none shown")
                  .arg(length)
                  .toLatin1();
        QTest::ignoreMessage(QtWarningMsg, warning.constData());
        // setContent() reports the failure but still takes the text over, so content() returns the
        // new text while there is no code for it.
        QVERIFY(!widget.setContent(text));
        QVERIFY(!widget.hasCode());
        QVERIFY(widget.image().isNull());
        QCOMPARE(widget.content(), text);
        // The previous box's code must not stay on show.
        QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());

        // A later text that fits brings a code back.
        QVERIFY(widget.setContent(QStringLiteral("vexorin://SSID=Vexormesh-aabbccddeeff")));
        QVERIFY(widget.hasCode());
        QCOMPARE(decode(widget.image(), QStringLiteral("after-too-long")),
            QStringLiteral("vexorin://SSID=Vexormesh-aabbccddeeff"));
    }
};

VX_TEST_MAIN(TestQRCodeWidget)
#include "tst_qrcodewidget.moc"
