#pragma once

#include <QtGlobal>

// Wire constants of the accessory-box link.

// Commands the PC sends: big-endian 16-bit code, then the value (one byte, or 32-bit values
// little-endian).
enum class BoardCmd : quint16 {
    Disconnect = 0x8001,
    P2pListen = 0x8002,
    HeartBeat = 0x8003,
    PrepareUpdate = 0x8004,
    WifiMode = 0x8005,
    SetAddress = 0x8006,
    EnableAdb = 0x8100,
    DownloadMode = 0x8101,
    LedColor = 0x8500,
    DemoLedColor = 0x8501,
    LedBright = 0x8502,
    DemoLedBright = 0x8503,
    LedDemoEnd = 0x8504,
    LedIdleBright = 0x8505,
};

// Typed messages the box sends: big-endian 16-bit type, then the body. Any other payload is a
// key line of text.
enum class BoardMsg : quint16 {
    VexordunVersion = 0x0001,
    DeviceName = 0x0002,
    LedColor = 0x1500,
    LedBright = 0x1501,
    LedIdleBright = 0x1502,
};

namespace BoardKey {
constexpr char PhonePort[] = "VEXORIN_PHONE_PORT";
constexpr char PhoneStop[] = "VEXORIN_PHONE_STOP";
constexpr char P2pMac[] = "VEXORIN_P2P_MAC";
constexpr char WifiMac[] = "VEXORIN_WIFI_MAC";
constexpr char DeviceSn[] = "VX_DEVICE_SN";
constexpr char CmdPort[] = "CMD_PORT";
constexpr char VideoPort[] = "VIDEO_PORT";
constexpr char TextPort[] = "TEXT_PORT";
constexpr char AppPort[] = "APP_PORT";
constexpr char TouchPort[] = "TOUCH_PORT";
constexpr char AudioPort[] = "AUDIO_PORT";
} // namespace BoardKey

// Index by which a link reports a channel's port.
enum ChannelId : int {
    CHANNEL_CMD = 0,
    CHANNEL_VIDEO = 1,
    CHANNEL_TEXT = 2,
    CHANNEL_APP = 3,
    CHANNEL_TOUCH = 4,
    CHANNEL_AUDIO = 5,
};

// Connection states reported through updateStatus(int, QString).
enum ConnectState : int {
    CONNECT_STATE_DISCONNECTED = 0,
    CONNECT_STATE_BOX_CONNECTED = 1,
    CONNECT_STATE_START = 2,
    CONNECT_STATE_UNAUTHORIZED = 3,
    CONNECT_STATE_APP_TOO_OLD = 4,
    CONNECT_STATE_PROJECTING = 5,
    CONNECT_STATE_CONNECTED = 6,
};

// Firmware-update states, written by the updater and relayed through the box facade.
enum UpdateState : int {
    UPDATE_STATE_IDLE = 0,
    UPDATE_STATE_PREPARE = 1,
    UPDATE_STATE_DOWNLOAD_MODE = 2,
    UPDATE_STATE_FLASHING = 3,
    UPDATE_STATE_DONE = 4,
};

namespace BoardLink {
constexpr int kHeaderSize = 8;
// Box messages are short lines and small typed records; nothing larger is accepted.
constexpr qint32 kMaxPayload = 64 * 1024;
constexpr int kRetryMs = 1000;
constexpr int kHeartBeatMs = 1000;
constexpr int kHeartBeatMissLimit = 4;
} // namespace BoardLink
