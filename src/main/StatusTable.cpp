/*
 * Turns a connection state and its text into a StatusView, without touching a widget or keeping
 * anything between calls. Fields a case leaves unset mean "keep what is shown", so a case sets
 * only what it wants changed. The flags for the phone app, the session end and the restart are
 * carried out by SessionController::updateStatus().
 */
#include "main/StatusTable.h"

#include "link/BoardProtocol.h"

#include <QCoreApplication>

namespace {

// An upper limit for the bar's height; the disconnected state folds the bar with 0.
constexpr int kInputBarOpen = 255;
const QString kTitlePrefix = QStringLiteral("Vexorin - ");

// The texts keep the window's translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

StatusView StatusTable::viewFor(int state, const QString& text)
{
    StatusView view;
    switch (state) {
    case CONNECT_STATE_CONNECTED:
        view.connectedStyle = QStringLiteral("font-weight: bold; color: green");
        view.connectedText = QStringLiteral("connected");
        view.deviceName = text;
        view.windowTitle = kTitlePrefix + QStringLiteral("Model:") + text;
        view.startPhoneApp = true;
        break;
    case CONNECT_STATE_START:
        // Only a text starting with "Vexor", in this exact case, is taken as a device name; with
        // another text just the overlay changes.
        if (text.startsWith(QLatin1String("Vexor"))) {
            view.connectedText = QStringLiteral("connected");
            view.windowTitle = kTitlePrefix + text;
            view.deviceName = text;
        }
        view.overlayText = tr("Connecting...");
        break;
    case CONNECT_STATE_UNAUTHORIZED:
        view.animationVisible = false;
        view.overlayText = tr("Fail to Connect\nadb is unauthorized\n");
        break;
    case CONNECT_STATE_APP_TOO_OLD:
        view.animationVisible = false;
        view.overlayText = tr("Please update your APK.");
        break;
    case CONNECT_STATE_PROJECTING:
        view.overlayText = tr("Start projection...");
        view.inputBarHeight = kInputBarOpen;
        view.inputLineEnabled = true;
        break;
    case CONNECT_STATE_BOX_CONNECTED: {
        view.deviceName = text;
        view.connectedText = QStringLiteral("connected");
        view.animationVisible = false;
        // The text "Vexordun-12" gives the title "Vexorin - Vexordun-12", but the overlay names
        // only the family, "Vexordun". A name of neither family gets the plain title and no
        // overlay text, and still the QR code.
        const bool linkBox = text.startsWith(QLatin1String("Vexormesh"));
        const bool castBox = text.startsWith(QLatin1String("Vexordun"));
        view.windowTitle = QStringLiteral("Vexorin");
        if (linkBox || castBox) {
            view.windowTitle = kTitlePrefix + text;
            view.overlayText = linkBox
                ? tr("%1 connected.\nScan QR Code to Connect.").arg(QStringLiteral("Vexormesh"))
                : tr("%1 connected.\nScan QR Code or Detect NFC.").arg(QStringLiteral("Vexordun"));
        }
        view.showQrCode = true;
        view.inputBarHeight = kInputBarOpen;
        break;
    }
    case CONNECT_STATE_DISCONNECTED:
        view.sessionEnded = true;
        // An empty string, not an unset optional, so that the stored name is cleared.
        view.deviceName = QString();
        view.connectedStyle = QStringLiteral("font-weight: bold; color: red");
        view.connectedRichText = true;
        view.connectedText = QStringLiteral("disconnect");
        view.inputBarHeight = 0;
        view.inputLineEnabled = false;
        view.windowTitle = kTitlePrefix + QStringLiteral("Wait Adb connected...");
        // Only this exact text asks for a restart; after another disconnect the overlay and
        // animation stay as they were.
        if (text == QLatin1String("heartbeat_error")) {
            view.overlayText = tr("Detecting device...");
            view.animationVisible = true;
            view.restart = true;
        }
        break;
    default:
        view.known = false;
        break;
    }
    return view;
}
