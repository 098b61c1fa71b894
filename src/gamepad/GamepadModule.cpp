/*
 * Packs the editor's layout into a fixed-size byte record and unpacks it again. The record's bytes
 * are the only state: getters decode a field when called and setters encode it in place, both
 * through the read and write templates. Points go in as pixels divided by the still's size and
 * come back through pixelOf, so a module can be placed on a still of another size. setLayout
 * leaves the header and name alone, and a record needs initHeader before GamepadFile::read will
 * accept it.
 */
#include "gamepad/GamepadModule.h"

#include <QtEndian>
#include <cmath>
#include <cstring>
#include <limits>

using namespace GamepadRecord;

namespace {

// Undoes the narrowing to quint16 done in setLayout: -1 is stored as 65535 and comes back as -1.
qint16 asSigned(quint16 value)
{
    return static_cast<qint16>(value);
}

} // namespace

// No bounds check here: a whole T must fit in the record at this offset, which the fixed field
// offsets and the callers' row limits ensure.
template<typename T>
T GamepadModule::read(int offset) const
{
    return qFromLittleEndian<T>(mBytes.data() + offset);
}

template<typename T>
void GamepadModule::write(int offset, T value)
{
    qToLittleEndian<T>(value, mBytes.data() + offset);
}

// The caller must have Size readable bytes at the pointer; GamepadFile::read tests that first. The
// magic is not checked here.
GamepadModule GamepadModule::fromRecord(const char* record)
{
    GamepadModule module;
    std::memcpy(module.mBytes.data(), record, Size);
    return module;
}

QByteArray GamepadModule::toBytes() const
{
    return QByteArray(mBytes.data(), Size);
}

quint32 GamepadModule::magic() const
{
    return read<quint32>(Magic);
}

quint32 GamepadModule::headerValue() const
{
    return read<quint32>(Header);
}

float GamepadModule::centerXRatio() const
{
    return read<float>(CenterXRatio);
}

float GamepadModule::centerYRatio() const
{
    return read<float>(CenterYRatio);
}

quint16 GamepadModule::wheelEnabled() const
{
    return read<quint16>(WheelEnabled);
}

quint16 GamepadModule::radius() const
{
    return read<quint16>(Radius);
}

quint16 GamepadModule::firstMoveMs() const
{
    return read<quint16>(FirstMoveMs);
}

quint16 GamepadModule::upKey() const
{
    return read<quint16>(UpKey);
}

quint16 GamepadModule::leftKey() const
{
    return read<quint16>(LeftKey);
}

quint16 GamepadModule::rightKey() const
{
    return read<quint16>(RightKey);
}

quint16 GamepadModule::downKey() const
{
    return read<quint16>(DownKey);
}

FnkeyRecord GamepadModule::fnKey(int row) const
{
    FnkeyRecord record;
    if (row < 0 || row >= FnKeyCount)
        return record;
    // Row 2 starts at 32 + 2 * 16 = 64, so its key is read at 64 + 12 = 76.
    const int at = FnKeys + row * FnKeySize;
    record.xRatio = read<float>(at + FnXRatio);
    record.yRatio = read<float>(at + FnYRatio);
    record.enabled = read<quint32>(at + FnEnabled);
    record.key = read<qint32>(at + FnKey);
    return record;
}

QByteArray GamepadModule::name() const
{
    const char* field = mBytes.data() + Name;
    // A received record may fill all 32 bytes without a zero, so the search is bounded by the
    // field and does not run on into the reserved bytes.
    const void* zero = std::memchr(field, 0, NameSize);
    const int length = zero ? int(static_cast<const char*>(zero) - field) : NameSize;
    return QByteArray(field, length);
}

QByteArray GamepadModule::fittedName(const QByteArray& name)
{
    if (name.size() <= MaxNameBytes)
        return name;
    // Back off over the continuation bytes (10xxxxxx) of a letter the cut would split; a UTF-8
    // letter has at most three of them.
    int length = MaxNameBytes;
    // The byte tested is the first one dropped. With 30 ASCII letters and one two-byte letter,
    // byte 31 is a continuation, so the length falls to 30 and the whole letter goes.
    for (int i = 0; i < 3 && length > 0 && (quint8(name.at(length)) & 0xC0) == 0x80; ++i)
        --length;
    return name.left(length);
}

void GamepadModule::initHeader(const QByteArray& name)
{
    write<quint32>(Magic, GAMEPAD_MODULE_MAGIC);
    write<quint32>(Header, HeaderValue);
    // Cleared before the copy, so no tail of a longer earlier name stays behind and the byte after
    // the new name is zero.
    std::memset(mBytes.data() + Name, 0, NameSize);
    const QByteArray fitted = fittedName(name);
    std::memcpy(mBytes.data() + Name, fitted.constData(), size_t(fitted.size()));
}

float GamepadModule::centerRatio(int pixel, int size)
{
    if (pixel < 0 || size <= 0)
        return -1.0f;
    return float(double(pixel) / size);
}

// An unset coordinate of -1 gives a small negative ratio, about -0.0009 for a width of 1080;
// pixelOf turns any negative ratio back into -1.
float GamepadModule::fnRatio(int pixel, int size)
{
    if (size <= 0)
        return -1.0f;
    return float(double(pixel) / size);
}

// With a size of 0 a ratio from 0 to 1 gives pixel 0, not -1, which is why GamePad::applyModule
// keeps the ratios aside until there is a still.
int GamepadModule::pixelOf(float ratio, int size)
{
    // A negative ratio is a point that was never placed: -1/W stored as a float and multiplied
    // back by W need not give -1 again (for W = 1080 it truncates to 0).
    if (!std::isfinite(ratio) || ratio < 0.0f || ratio > 1.0f)
        return -1;
    // x / W rounded to a float is off by at most W * 2^-24 once multiplied back (319 / 1080
    // gives 318.99998); twice that is still far below the step between two pixels.
    const double whole = double(qMax(size, 0));
    const double slack = whole * double(std::numeric_limits<float>::epsilon());
    // Never past the far edge: a ratio of at most 1 stays on the still (and inside an int).
    return int(qMin(whole * double(ratio) + slack, whole));
}

// Without a still both sizes are 0 and the ratios are written as -1; GamePad::buildModule then
// puts the held ratios over them, so setCenterRatios and setFnRatios must come after this call.
void GamepadModule::setLayout(const ModuleLayout& layout, int width, int height)
{
    write<float>(CenterXRatio, centerRatio(layout.centerX, width));
    write<float>(CenterYRatio, centerRatio(layout.centerY, height));
    write<quint16>(WheelEnabled, layout.wheelEnabled ? 1 : 0);
    write<quint16>(Radius, quint16(layout.radius));
    write<quint16>(FirstMoveMs, quint16(layout.firstMoveMs));
    write<quint16>(UpKey, quint16(layout.upKey));
    write<quint16>(LeftKey, quint16(layout.leftKey));
    write<quint16>(RightKey, quint16(layout.rightKey));
    write<quint16>(DownKey, quint16(layout.downKey));
    for (int row = 0; row < FnKeyCount; ++row) {
        const FnkeyPlacement& fn = layout.rows[size_t(row)];
        const int at = FnKeys + row * FnKeySize;
        write<float>(at + FnXRatio, fnRatio(fn.x, width));
        write<float>(at + FnYRatio, fnRatio(fn.y, height));
        write<quint32>(at + FnEnabled, fn.enabled ? 1 : 0);
        write<qint32>(at + FnKey, fn.key);
    }
}

ModuleLayout GamepadModule::layoutOn(int width, int height) const
{
    ModuleLayout layout;
    layout.centerX = pixelOf(centerXRatio(), width);
    layout.centerY = pixelOf(centerYRatio(), height);
    layout.wheelEnabled = wheelEnabled() != 0;
    layout.radius = asSigned(radius());
    layout.firstMoveMs = asSigned(firstMoveMs());
    layout.upKey = asSigned(upKey());
    layout.downKey = asSigned(downKey());
    layout.leftKey = asSigned(leftKey());
    layout.rightKey = asSigned(rightKey());
    for (int row = 0; row < FnKeyCount; ++row) {
        const FnkeyRecord fn = fnKey(row);
        FnkeyPlacement& placed = layout.rows[size_t(row)];
        placed.key = fn.key;
        placed.x = pixelOf(fn.xRatio, width);
        placed.y = pixelOf(fn.yRatio, height);
        placed.enabled = fn.enabled != 0;
    }
    return layout;
}

void GamepadModule::setCenterRatios(float x, float y)
{
    write<float>(CenterXRatio, x);
    write<float>(CenterYRatio, y);
}

void GamepadModule::setFnRatios(int row, float x, float y)
{
    if (row < 0 || row >= FnKeyCount)
        return;
    const int at = FnKeys + row * FnKeySize;
    write<float>(at + FnXRatio, x);
    write<float>(at + FnYRatio, y);
}

namespace GamepadFile {

QList<GamepadModule> read(const QByteArray& file, int* consumed)
{
    QList<GamepadModule> modules;
    int offset = 0;
    while (file.size() - offset >= Size) {
        GamepadModule module = GamepadModule::fromRecord(file.constData() + offset);
        // Records carry no length or marker to search for, so reading stops at the first bad one.
        // GamePad::loadGamepadFile keeps the bytes from there on and sends them back after the
        // modules.
        if (!module.isValid())
            break;
        modules.append(module);
        offset += Size;
    }
    // A multiple of Size: a 600-byte file with two valid records gives 520, leaving 80 bytes over.
    if (consumed)
        *consumed = offset;
    return modules;
}

QByteArray write(const QList<GamepadModule>& modules)
{
    QByteArray file;
    file.reserve(modules.size() * Size);
    for (const GamepadModule& module : modules)
        file += module.toBytes();
    return file;
}

} // namespace GamepadFile
