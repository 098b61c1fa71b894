#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QTcpSocket;

// Wire constants of the adb host protocol (the adb server on this PC) and of the phone app
// reached through it.

// Steps of AdbService's status machine.
enum AdbStatus : int {
    ADB_STATUS_IDLE = 0,
    ADB_STATUS_INIT = 1,
    ADB_STATUS_VERSION = 2,
    ADB_STATUS_LIST_FORWARD = 3,
    ADB_STATUS_DEVICES = 4,
    ADB_STATUS_CHECK_APP_VERSION = 5,
    ADB_STATUS_WAIT_CHECK_APP_VERSION = 6,
    ADB_STATUS_FORWARD_CMD = 7,
    ADB_STATUS_FORWARD_TOUCH = 8,
    ADB_STATUS_FORWARD_VIDEO = 9,
    ADB_STATUS_READY = 10,
    ADB_STATUS_HEARTBEAT = 11,
};

// Progress of one TransportSocket request.
enum AdbDeviceStatus : int {
    ADB_DEVICE_STATUS_IDLE = 0,
    ADB_DEVICE_STATUS_TRANSPORT = 1,
    ADB_DEVICE_STATUS_SEND_CMD = 2,
    ADB_DEVICE_STATUS_DONE = 3,
    ADB_DEVICE_STATUS_FAILED = 4,
};

// Kinds of phone-side request; handed back with each result.
enum AdbLaunchType : int {
    ADB_LAUNCH_CHECK_VERSION = 0,
    ADB_LAUNCH_READ_ABI = 2,
    ADB_LAUNCH_READ_PATH = 3,
    ADB_LAUNCH_ENABLE_IME = 4,
    ADB_LAUNCH_START_APP = 6,
};

namespace Adb {

constexpr quint16 kServerPort = 5037;
// A request is announced with four hex digits, so no request is longer.
constexpr int kMaxRequestLength = 0xffff;

// Ports of the phone app's server on the phone.
constexpr int kPhoneCmdPort = 10240;
constexpr int kPhoneTouchPort = 13240;
constexpr int kPhoneVideoPort = 11240;
// Local ports after a reset; a refused forward moves its port up by kPortStep.
constexpr int kLocalCmdPort = 10240;
constexpr int kLocalTouchPort = 10241;
constexpr int kLocalVideoPort = 10242;
constexpr int kPortStep = 3;
constexpr int kForwardTries = 5;
// Forwards a session holds for its device; the heartbeat expects exactly this many.
constexpr int kForwardCount = 3;

// The phone app's versionName must have four fields and major * 1000 + minor equal to this.
constexpr int kAppVersion = 2001;
constexpr int kAppVersionFields = 4;

inline const QString kPackage = QStringLiteral("com.lumo.vexorin");
// Serials carrying this tag belong to our own hardware and are never used as a phone.
inline const QString kProductTag = QStringLiteral("VXRN");
// First output of a launched phone-side server.
inline const QString kStartedReply = QStringLiteral("Main:Started");

// Host requests.
inline const QString kHostVersion = QStringLiteral("host:version");
inline const QString kHostRequest = QStringLiteral("host:%1");
inline const QString kHostRequest2 = QStringLiteral("host:%1%2");
inline const QString kListForward = QStringLiteral("list-forward");
inline const QString kDevices = QStringLiteral("devices");
inline const QString kDevicesLong = QStringLiteral("-l");
inline const QString kHostSerial = QStringLiteral("host-serial:%1");
inline const QString kForward = QStringLiteral("forward");
inline const QString kKillForward = QStringLiteral("killforward");
inline const QString kTcpPort = QStringLiteral("tcp:%1");
inline const QString kForwardRequest = QStringLiteral("%1:%2:%3;%4");
inline const QString kKillForwardRequest = QStringLiteral("%1:%2:%3");
inline const QString kTransport = QStringLiteral("host:transport:%1");

// Shell requests of the phone-side chain.
inline const QString kShellVersion
    = QStringLiteral("shell:dumpsys package com.lumo.vexorin | grep versionName");
inline const QString kShellAbi = QStringLiteral("shell:getprop ro.product.cpu.abi");
inline const QString kShellPath = QStringLiteral("shell:pm path com.lumo.vexorin");
inline const QString kShellEnableIme = QStringLiteral(
    "shell:ime disable com.lumo.vexorin/.ime.VexorinBoard  && ime enable "
    "com.lumo.vexorin/.ime.VexorinBoard && ime set com.lumo.vexorin/.ime.VexorinBoard");
inline const QString kShellLaunch64 = QStringLiteral(
    "shell:sh -c 'CLASSPATH=%1 /system/bin/app_process /system/bin com.lumo.vexorin.Main'");
inline const QString kShellLaunch32 = QStringLiteral(
    "shell:sh -c 'CLASSPATH=%1 /system/bin/app_process32 /system/bin com.lumo.vexorin.Main'");

inline const QByteArray kOkay = QByteArrayLiteral("OKAY");
inline const QByteArray kFail = QByteArrayLiteral("FAIL");

// The two parts of a host request on the wire: four lower-case hex digits giving the byte
// count, then the request in the local 8-bit encoding (cut at kMaxRequestLength bytes).
struct EncodedRequest
{
    QByteArray length;
    QByteArray body;
};
EncodedRequest encodeRequest(const QString& request);

// The one writer of host requests: two writes (length, then body); does not wait for the bytes
// to go out.
void writeRequest(QTcpSocket* socket, const QString& request);

// Text of a reply as the host protocol is read: everything up to the first NUL byte.
QString replyText(const QByteArray& data);

// Whether a host reply accepts the request: "OKAY" not followed by "FAIL" (older servers answer
// a failed forward "OKAYFAIL"). No reply at all is not an acceptance.
bool replyAccepted(const QString& reply);

// A package path the phone reported is used in a shell command line only when it is a plain
// absolute path: no blanks, quotes, or other characters the shell would act on.
bool isPlainPath(const QString& path);

} // namespace Adb
