#pragma once

#include <QString>
#include <optional>

// What the window shows for a connection state and the text that came with it. A pure table:
// it changes nothing itself; the window applies what is set and leaves the rest as it is.
struct StatusView
{
    bool known = true; // false: a state the window does not handle (only logged)

    std::optional<QString> overlayText; // the state text over the display, shown when set
    std::optional<bool> animationVisible;
    std::optional<QString> windowTitle;
    std::optional<QString> connectedText; // the (hidden) status bar's connection label
    std::optional<QString> connectedStyle;
    bool connectedRichText = false;
    std::optional<int> inputBarHeight; // maximum height of the input bar
    std::optional<bool> inputLineEnabled;
    std::optional<QString> deviceName; // an empty string clears it

    // What the state sets going, beyond the texts.
    bool startPhoneApp = false; // the phone side app is prepared (adb road, connected)
    bool showQrCode = false; // the connect code is drawn into the display
    bool sessionEnded = false; // the session is over: tools dark, display back to idle
    bool restart = false; // the idle look comes back and the program restarts
};

namespace StatusTable {

// The state's look. `state` is a connection state of link/BoardProtocol.h.
StatusView viewFor(int state, const QString& text);

} // namespace StatusTable
