/*
 * Encodes a text as a QR code and shows it under a caption. setContent drives the path:
 * textToImage encodes the text, symbolImage paints one pixel per module, qrToImage enlarges the
 * picture and the label displays it. The three image methods are static and use no widget state. A
 * null image marks failure along the whole path.
 */
#include "link/QRCodeWidget.h"

#include "core/Pictures.h"

#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <exception>

namespace {

// The QR standard asks for a quiet zone of four light modules around a symbol; scanners may miss a
// code with less.
constexpr int kBorder = 4;
constexpr int kImageSide = 256;
constexpr QRgb kDark = 0xFF000000;
constexpr QRgb kLight = 0xFFFFFFFF;

// The expanding height lets the three spacers share the free space above, between and below the
// labels. The layout takes ownership of each one.
QSpacerItem* newSpacer()
{
    return new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

} // namespace

QRCodeWidget::QRCodeWidget(QWidget* parent)
    : QMainWindow(parent)
{
    setupUi();
}

QRCodeWidget::~QRCodeWidget() = default;

void QRCodeWidget::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("QRCodeWidget"));
    resize(360, 360);

    // Positioned by hand instead of being the central widget, so the contents keep this area when
    // the window is resized.
    mVerticalLayoutWidget = new QWidget(this);
    mVerticalLayoutWidget->setObjectName(QStringLiteral("verticalLayoutWidget"));
    mVerticalLayoutWidget->setGeometry(QRect(10, 10, 341, 341));

    mVerticalLayout = new QVBoxLayout(mVerticalLayoutWidget);
    mVerticalLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    mVerticalLayout->setContentsMargins(0, 0, 0, 0);

    mVerticalLayout->addItem(newSpacer());

    mTextLabel = new QLabel(mVerticalLayoutWidget);
    mTextLabel->setObjectName(QStringLiteral("textLabel"));
    QFont captionFont;
    captionFont.setFamily(QStringLiteral("Arial"));
    captionFont.setPointSize(16);
    mTextLabel->setFont(captionFont);
    mTextLabel->setAlignment(Qt::AlignCenter);
    mVerticalLayout->addWidget(mTextLabel);

    mVerticalLayout->addItem(newSpacer());

    mQrcodeLabel = new QLabel(mVerticalLayoutWidget);
    mQrcodeLabel->setObjectName(QStringLiteral("qrcodeLabel"));
    QFont codeFont;
    codeFont.setFamily(QStringLiteral("Arial"));
    mQrcodeLabel->setFont(codeFont);
    mQrcodeLabel->setAlignment(Qt::AlignCenter);
    mVerticalLayout->addWidget(mQrcodeLabel);

    mVerticalLayout->addItem(newSpacer());

    // Must follow the creation of both labels. Calling it once a code is shown would replace the
    // pixmap, since setText clears a label's previous content.
    retranslateUi();
    QMetaObject::connectSlotsByName(this);

    // White in every colour group, so the code keeps its light surround when the main window
    // renders this window into its display, whatever the window's state.
    QPalette white = palette();
    const QBrush brush(QColor(255, 255, 255));
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        white.setBrush(group, QPalette::Window, brush);
    setPalette(white);
}

void QRCodeWidget::retranslateUi()
{
    setWindowTitle(tr("QR Code"));
    mTextLabel->setText(tr("Scan QRCode to Connect"));
    mQrcodeLabel->setText(tr("TextLabel"));
}

bool QRCodeWidget::setContent(const QString& text)
{
    mContent = text;
    // HIGH tolerates the most damage but holds the least: 1273 bytes at most in byte mode.
    mImage = textToImage(text, qrcodegen::QrCode::Ecc::HIGH);
    if (mImage.isNull()) {
        // A stale code would connect the phone to the wrong box: show none.
        mQrcodeLabel->clear();
        return false;
    }
    mQrcodeLabel->setPixmap(Pictures::toPixmap(mImage));
    return true;
}

QImage QRCodeWidget::textToImage(const QString& text, qrcodegen::QrCode::Ecc ecc)
{
    // An empty text is encoded as a placeholder, so setContent succeeds for it too. The named
    // array keeps the bytes alive while the encoder reads them through the pointer.
    const QByteArray bytes
        = text.isEmpty() ? QByteArrayLiteral("EMPTY CONTENT") : text.toLocal8Bit();
    // data_too_long derives from std::exception, so its handler has to come first to be reached.
    try {
        return qrToImage(qrcodegen::QrCode::encodeText(bytes.constData(), ecc));
    } catch (const qrcodegen::data_too_long&) {
        qWarning("QR text of %d bytes is too long for a code, none shown", bytes.size());
    } catch (const std::exception& e) {
        qWarning("QR text of %d bytes cannot be encoded (%s), none shown", bytes.size(), e.what());
    }
    return QImage();
}

QImage QRCodeWidget::qrToImage(const qrcodegen::QrCode& qr)
{
    // Fast scaling picks the nearest pixel and keeps module edges hard; smoothing would add grey
    // between dark and light.
    return Pictures::scaled(symbolImage(qr), QSize(kImageSide, kImageSide), Qt::KeepAspectRatio,
        Qt::FastTransformation);
}

QImage QRCodeWidget::symbolImage(const qrcodegen::QrCode& qr)
{
    const int size = qr.getSize();
    // The smallest symbol has 21 modules and gives a 29 x 29 image; module -4 lands on pixel 0.
    QImage image(size + 2 * kBorder, size + 2 * kBorder, QImage::Format_RGB888);
    // The library reports modules outside the symbol as light, which paints the border white.
    for (int y = -kBorder; y < size + kBorder; ++y) {
        for (int x = -kBorder; x < size + kBorder; ++x)
            image.setPixel(x + kBorder, y + kBorder, qr.getModule(x, y) ? kDark : kLight);
    }
    return image;
}
