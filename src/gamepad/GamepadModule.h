#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>

// One game-pad module as the phone keeps it, and the game-pad file: the record layout in one
// place. A record is 260 bytes, little endian, fields at fixed offsets; a file is any number of
// records back to back, with no header, count or trailer.
//
// Records come from the phone and are not trusted: every reader here stays inside the record,
// and turning a stored ratio back into pixels never converts a float that is not a number or out
// of range to an int.

constexpr quint32 GAMEPAD_MODULE_MAGIC = 0x1ADF0A58;

namespace GamepadRecord {
constexpr int Size = 260;
constexpr quint32 HeaderValue = 272; // written on every save, never checked on receipt
constexpr int FnKeyCount = 10;
constexpr int NameSize = 32;
constexpr int MaxNameBytes = 31; // the name field keeps at least one zero byte

// Field offsets.
constexpr int Magic = 0; // u32
constexpr int Header = 4; // u32
constexpr int CenterXRatio = 8; // f32, -1 when unset
constexpr int CenterYRatio = 12; // f32, -1 when unset
constexpr int WheelEnabled = 16; // u16
constexpr int Radius = 18; // u16, percent of half the still's smaller side
constexpr int FirstMoveMs = 20; // u16
constexpr int UpKey = 22; // u16; the direction keys are stored Up, Left, Right, Down
constexpr int LeftKey = 24;
constexpr int RightKey = 26;
constexpr int DownKey = 28;
constexpr int FnKeys = 32; // FnKeyCount records of FnKeySize bytes
constexpr int Name = 192; // NameSize bytes; the rest of the record is reserved (zero)

// One Fn record, relative to its start.
constexpr int FnKeySize = 16;
constexpr int FnXRatio = 0; // f32
constexpr int FnYRatio = 4; // f32
constexpr int FnEnabled = 8; // u32
constexpr int FnKey = 12; // i32, -1 when no key is bound
} // namespace GamepadRecord

// One Fn key of a record.
struct FnkeyRecord
{
    float xRatio = -1.0f;
    float yRatio = -1.0f;
    quint32 enabled = 0;
    qint32 key = -1;
};

// One Fn row placed on a still: pixels, -1 where absent.
struct FnkeyPlacement
{
    int key = -1;
    int x = -1;
    int y = -1;
    bool enabled = true;
};

// What the editor holds of a module, in pixels of a still.
struct ModuleLayout
{
    int centerX = -1;
    int centerY = -1;
    bool wheelEnabled = false;
    int radius = 0;
    int firstMoveMs = 0;
    int upKey = 0;
    int downKey = 0;
    int leftKey = 0;
    int rightKey = 0;
    std::array<FnkeyPlacement, GamepadRecord::FnKeyCount> rows {};
};

class GamepadModule
{
public:
    // A record of zero bytes (no magic).
    GamepadModule() = default;
    // A copy of the GamepadRecord::Size bytes at `record`.
    static GamepadModule fromRecord(const char* record);
    QByteArray toBytes() const;

    quint32 magic() const;
    quint32 headerValue() const;
    bool isValid() const { return magic() == GAMEPAD_MODULE_MAGIC; }

    float centerXRatio() const;
    float centerYRatio() const;
    quint16 wheelEnabled() const;
    quint16 radius() const;
    quint16 firstMoveMs() const;
    quint16 upKey() const;
    quint16 leftKey() const;
    quint16 rightKey() const;
    quint16 downKey() const;
    // Row 0 to FnKeyCount - 1; any other row reads as an empty record.
    FnkeyRecord fnKey(int row) const;
    // The name's bytes up to the first zero byte, at most NameSize of them.
    QByteArray name() const;
    QString nameText() const { return QString::fromUtf8(name()); }

    // Writes magic and header value, clears the name field and copies at most MaxNameBytes of
    // `name` into it, never ending inside a UTF-8 letter.
    void initHeader(const QByteArray& name);
    // The longest start of `name` that fits the field without cutting a UTF-8 letter in two.
    static QByteArray fittedName(const QByteArray& name);

    // Every field but the header and the name, from the editor's state on a still of
    // width x height.
    void setLayout(const ModuleLayout& layout, int width, int height);
    // The record placed on a still of width x height.
    ModuleLayout layoutOn(int width, int height) const;
    // Stored ratios written as they are, for points that no still has given pixels yet.
    void setCenterRatios(float x, float y);
    void setFnRatios(int row, float x, float y);

    // Pixel to stored ratio. A centre coordinate below 0 is stored as -1; an Fn coordinate is
    // divided whatever it is. Without a size to divide by, the ratio is -1.
    static float centerRatio(int pixel, int size);
    static float fnRatio(int pixel, int size);
    // Stored ratio to pixel, truncated toward zero: -1 for a ratio that is not a number, below 0
    // (a point that was never placed) or above 1 (off the picture). A product that the float's
    // rounding left just short of a whole pixel counts as that pixel, so a point saved and read
    // back on the same still stays where it was.
    static int pixelOf(float ratio, int size);

private:
    template<typename T>
    T read(int offset) const;
    template<typename T>
    void write(int offset, T value);

    std::array<char, GamepadRecord::Size> mBytes {};
};

namespace GamepadFile {
// The records of a game-pad file, up to the first one without the magic; trailing bytes too few
// for a record are ignored. `consumed`, when given, gets the number of bytes taken.
QList<GamepadModule> read(const QByteArray& file, int* consumed = nullptr);
// Every record in list order; an empty list gives an empty file.
QByteArray write(const QList<GamepadModule>& modules);
} // namespace GamepadFile
