// Talks to the test's private X display directly, for what xdotool cannot do.
#include "VxTest.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace vxtest {

namespace {

// The 0 (only_if_exists) makes the server create a missing atom; XCB_ATOM_NONE therefore means
// that the request itself failed. Each call waits for a round trip.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

bool closeWindow(const QString& windowId, QString* error)
{
    // Base 10 only: "4194307" parses, while "0x400003" and an empty string are turned down before
    // a connection is opened.
    bool ok = false;
    const xcb_window_t window = windowId.toUInt(&ok);
    if (!ok) {
        if (error)
            *error = QStringLiteral("not a window id: ") + windowId;
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect returns an object even on failure, and that too has to be released.
        xcb_disconnect(connection);
        if (error)
            *error = QStringLiteral("cannot open the X display");
        return false;
    }
    // What a window manager sends when the user closes a window.
    xcb_client_message_event_t event;
    // The event is sent as raw bytes, so the unused data words must be zero.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers to the client that created the window. The
    // check waits for the server's verdict, so disconnecting afterwards cannot lose the request.
    const xcb_generic_error_t* failure = xcb_request_check(connection,
        xcb_send_event_checked(
            connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event)));
    const bool sent = failure == nullptr;
    std::free(const_cast<xcb_generic_error_t*>(failure));
    xcb_disconnect(connection);
    if (!sent && error)
        *error = QStringLiteral("the close request for window %1 was refused").arg(windowId);
    // True means the server accepted the event, not that the window has closed.
    return sent;
}

} // namespace vxtest
