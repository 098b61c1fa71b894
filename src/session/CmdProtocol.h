#pragma once

#include <QtGlobal>

// Wire constants of the command channel. Every payload starts with a big-endian 16-bit type;
// codes the PC sends have bit 15 set, codes the phone sends have it clear.
enum class CmdType : quint16 {
    // PC to phone.
    PC_PROTOCOL_VERSION = 0x8001,
    PC_DEVICE_INFO = 0x8002,
    PC_ENCODE_INIT = 0x8003,
    PC_ENCODE_START = 0x8004,
    PC_ENCODE_STOP = 0x8005,
    PC_VIDEO_ROTATE = 0x8006,
    PC_FEATURE_CONFIG = 0x8100,
    PC_REQUEST_GAMEPAD_FILE = 0x8110,
    PC_GAMEPAD_FILE = 0x8111,
    PC_SEND_FILE = 0x8200,

    // Phone to PC.
    PH_VERSION_MATCH_STATUS = 0x0001,
    PH_DEVICE_INFO = 0x0002,
    VIDEO_ENCODER_INFO = 0x0003,
    PH_TOUCH_INFO = 0x0004,
    VIDEO_ROTATE = 0x0006,
    PH_REQUEST_RESTART = 0x0007,
    PH_GAMEPAD_FILE = 0x0111,
    PH_SEND_FILE_REJECT = 0x0200,
    PH_NOTIFY_HINTS = 0x0300,
    PH_SEND_FILE_DATA = 0x0500,
    PH_SEND_FILE_TOTAL = 0x0501,
    PH_SEND_FILE_END = 0x0502,
    PH_TRANSFER_PROGRESS = 0x0800,
};

namespace CmdProtocol {

// Size of the type in front of every body.
constexpr int kTypeSize = 2;

// The protocol version the PC announces; the phone decides whether it matches.
constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 1;
constexpr int kVersionPatch = 9;
constexpr int kVersionBuild = 0;

// `PcDeviceInfo.version`.
constexpr int kPcInfoVersion = 1;

// Frame rate asked of the phone's encoder.
constexpr int kEncodeFrameRate = 30;

// Android releases above this API level can capture their own audio on the board road.
constexpr int kAudioCaptureMinApiExclusive = 28;

// Interval of the timer that waits for the video side before asking for the stream.
constexpr int kEncoderStartIntervalMs = 50;

// Feature keys of `PC_FEATURE_CONFIG`.
constexpr char kFeatureDimDisplay[] = "dim_display";
constexpr char kFeatureImageQuality[] = "image_quality";
constexpr char kFeatureVideoRotation[] = "video_rotation";
// Value of "dim_display" that restores the phone's own brightness.
constexpr int kDimDisplayRestore = -1;

// Packet of a file chunk, either direction: `FileChunkHeader` (big-endian), mime text, name, data.
namespace FileChunk {
constexpr int kMimeSizeOffset = 2;
constexpr int kNameSizeOffset = 4;
constexpr int kFileSizeOffset = 6;
constexpr int kChunkSizeOffset = 14;
constexpr int kSeqOffset = 18;
// The header, type included.
constexpr int kHeaderSize = 20;
// Data area of every packet the PC sends, whatever the chunk holds; the phone relies on it.
constexpr int kDataAreaSize = 1048576;
constexpr quint16 kFirstSeq = 0;
constexpr quint16 kLastSeq = 0xFFFF;
// Sequence numbers between the first and the last run 1 ... 0x0FFF and wrap to 0.
constexpr quint16 kSeqMask = 0xEFFF;
// The largest file the rule carries: 4096 data packets (0x0FFF numbered ones and the last). One
// more would wrap the number to 0, which the phone reads as the start of a new file.
constexpr qint64 kMaxSendFileSize = qint64(0x1000) * kDataAreaSize;
} // namespace FileChunk

// `TransferState` of `emitTransferState`.
enum TransferState {
    TRANSFER_STATE_START = 0,
    TRANSFER_STATE_TRANSFERING = 1,
    TRANSFER_STATE_SELECT_FOLDER = 2,
    TRANSFER_STATE_DONE = 3,
};

// What became of a game-pad file handed to the channel (`emitGamepadFileSent`).
enum GamepadFileResult {
    GAMEPAD_FILE_SENT = 0, // queued on the open channel
    GAMEPAD_FILE_NOT_CONNECTED = 1, // no open channel: nothing left
    GAMEPAD_FILE_TOO_LARGE = 2, // more than one command frame holds: nothing left
};

} // namespace CmdProtocol
