#pragma once

#include <QImage>
#include <QMainWindow>
#include <QString>

#include <qrcodegen.hpp>

class QLabel;
class QVBoxLayout;
class QWidget;

// Turns the connect text into the QR code the phone app scans to join the box. The main window
// keeps this window hidden and draws its contents into its own display area.
class QRCodeWidget : public QMainWindow
{
    Q_OBJECT
public:
    explicit QRCodeWidget(QWidget* parent = nullptr);
    ~QRCodeWidget() override;

    // Keeps the text and shows its code at level HIGH. Returns false, and shows no code, when the
    // text does not fit in any QR code.
    bool setContent(const QString& text);

    QString content() const { return mContent; }
    // The last code image; null before the first code and after a text that did not fit.
    QImage image() const { return mImage; }
    // Whether the last setContent produced a code.
    bool hasCode() const { return !mImage.isNull(); }

    // The code image of the text, 256 x 256; null (with a warning) when the text does not fit.
    static QImage textToImage(const QString& text, qrcodegen::QrCode::Ecc ecc);
    // The symbol painted one pixel per module inside a white border of 4 modules, scaled to
    // 256 x 256.
    static QImage qrToImage(const qrcodegen::QrCode& qr);
    // The same picture before scaling: (modules + 8) pixels square.
    static QImage symbolImage(const qrcodegen::QrCode& qr);

private:
    void setupUi();
    void retranslateUi();

    QWidget* mVerticalLayoutWidget = nullptr;
    QVBoxLayout* mVerticalLayout = nullptr;
    QLabel* mTextLabel = nullptr;
    QLabel* mQrcodeLabel = nullptr;

    QString mContent;
    QImage mImage;
};
