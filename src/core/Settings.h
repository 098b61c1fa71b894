#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariant>

// Every settings key of the program with its default at the point of use. Readers construct a
// default QSettings where they need it and read through these names and defaults.
namespace Settings {

// Identity of the store, set on the application object before the first access.
inline const QString kOrganization = QStringLiteral("Vexorin");
inline const QString kApplication = QStringLiteral("vexorin");
inline const QString kDomain = QStringLiteral("vexorin.local");

namespace Key {
inline const QString AppDirPath = QStringLiteral("app_dir_path");
inline const QString UseOpenGl = QStringLiteral("use_opengl");
inline const QString P2pMode = QStringLiteral("p2p_mode");
inline const QString EnableEmulator = QStringLiteral("enable_emulator");
inline const QString DisplaySize = QStringLiteral("displaySize");
inline const QString Size = QStringLiteral("size");
inline const QString Pos = QStringLiteral("pos");
inline const QString FullWindow = QStringLiteral("fullWindow");
inline const QString PrevSize = QStringLiteral("prev_size");
inline const QString PrevPos = QStringLiteral("prev_pos");
inline const QString AudioVolume = QStringLiteral("audio_volume");
inline const QString PowerSaving = QStringLiteral("power_saving");
inline const QString CheckUpdate = QStringLiteral("check_update");
inline const QString AskDisconnect = QStringLiteral("ask_disconnect");
inline const QString HwDecode = QStringLiteral("hw_decode");
inline const QString DimDisplay = QStringLiteral("dim_display");
inline const QString SpeedQuality = QStringLiteral("speed_quality");
inline const QString Quality = QStringLiteral("quality");
inline const QString Bitrate = QStringLiteral("bitrate");
inline const QString FileTransferFolder = QStringLiteral("file_transfer_folder");
inline const QString LogUploadUrl = QStringLiteral("log_upload_url");
inline const QString LogUploadUser = QStringLiteral("log_upload_user");
inline const QString LogUploadPassword = QStringLiteral("log_upload_password");
inline const QString EngineerKeyword = QStringLiteral("engineer_keyword");
inline const QString EngineerUploadKeyword = QStringLiteral("engineer_upload_keyword");

// Script workspace keys.
inline const QString CodeJump = QStringLiteral("code_jump");
inline const QString ScriptInsertOption = QStringLiteral("scripttable_insert_option");
inline const QString ScriptRecordSens = QStringLiteral("scripttable_record_sens");
inline const QString ScriptReplayRandomOffset = QStringLiteral("scripttable_replay_random_offset");
inline const QString ScriptIsLocalTemp = QStringLiteral("scripttable_is_local_temp");
inline const QString ScriptLastLoadVxs = QStringLiteral("scripttable_last_load_vxs");
inline const QString Workspace = QStringLiteral("workspace");
inline const QString LastModelPath = QStringLiteral("last_model_path");
} // namespace Key

namespace Default {
constexpr bool UseOpenGl = true;
constexpr bool P2pMode = false;
constexpr bool EnableEmulator = false;
inline const QSize Size(0, 0);
inline const QPoint Pos(0, 0);
constexpr int AudioVolume = 100;
constexpr bool PowerSaving = true;
constexpr bool CheckUpdate = true;
constexpr bool AskDisconnect = true;
constexpr bool HwDecode = true;
constexpr bool DimDisplay = true;
constexpr int SpeedQuality = 2;
constexpr int Quality = 0;
constexpr int Bitrate = 10000000;
inline const QString FileTransferFolder;
inline const QString LogUploadUrl;
inline const QString LogUploadUser;
inline const QString LogUploadPassword;
// No keyword is built in: the installation sets them, and an empty one disables its action.
inline const QString EngineerKeyword;
inline const QString EngineerUploadKeyword;
// A stored display size with a side at or below this is ignored.
constexpr int DisplaySideMin = 257;
// Empty: the robot window's file dialog starts in the current directory.
inline const QString LastModelPath;
// Script recorder: a touch shorter than this many ten-milliseconds is a tap, a shorter pause is
// dropped.
constexpr int ScriptRecordSens = 20;
// Script runner: the spread, in thousandths of the screen, of the offset added to replayed points.
constexpr int ScriptReplayRandomOffset = 5;
// Script editor: the cursor follows the line being run.
constexpr bool CodeJump = false;
// Snippet editor's insert options: 1 find, 2 click, 4 close after inserting, 8 new line.
constexpr int ScriptInsertOption = 12;
// Script workspace: the current script is a temporary one, and its path (empty: none yet).
constexpr bool ScriptIsLocalTemp = true;
inline const QString ScriptLastLoadVxs;
} // namespace Default

// Reads `key` from a default-constructed QSettings.
QVariant value(const QString& key, const QVariant& defaultValue);
void setValue(const QString& key, const QVariant& value);

// Sets the store's identity on the application object.
void applyIdentity();

// Makes sure the store exists and is readable by its owner only (it holds the log-upload
// password). Returns false when the file's mode could not be set.
bool secureStore();

} // namespace Settings
