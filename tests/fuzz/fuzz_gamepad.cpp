// Feeds a game-pad file, as the phone sends it, to the module-set reader, and every record it
// takes to the editor's placing on stills of several sizes and back into a record. A plain model
// predicts what the reader takes, so one that loses, invents or misreads records fails here,
// not only one that crashes; UBSan catches any float that reaches an int out of range.

#include "gamepad/GamepadModule.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

constexpr int kMax = std::numeric_limits<int>::max();
const int kSizes[][2] = {{1080, 2340}, {2340, 1080}, {0, 0}, {1, 1}, {65535, 3}, {kMax, kMax}};

bool hasMagic(const char* record)
{
    const auto* p = reinterpret_cast<const uint8_t*>(record);
    return p[0] == 0x58 && p[1] == 0x0a && p[2] == 0xdf && p[3] == 0x1a;
}

// A pixel read back from a record is absent (-1) or on the still.
void checkPixel(int pixel, int size)
{
    CHECK(pixel == -1 || (pixel >= 0 && pixel <= size));
}

void checkStoredRatio(float ratio)
{
    CHECK(std::isfinite(ratio));
}

void checkModule(const GamepadModule& module, const char* source)
{
    CHECK(module.isValid());
    CHECK(module.toBytes() == QByteArray(source, GamepadRecord::Size));
    const QByteArray name = module.name();
    CHECK(name.size() <= GamepadRecord::NameSize);
    CHECK(!name.contains('\0'));
    CHECK(std::memcmp(name.constData(), source + GamepadRecord::Name, size_t(name.size())) == 0);

    for (const auto& size : kSizes) {
        const int width = size[0];
        const int height = size[1];
        const ModuleLayout layout = module.layoutOn(width, height);
        checkPixel(layout.centerX, width);
        checkPixel(layout.centerY, height);
        CHECK(layout.radius >= -32768 && layout.radius <= 32767);
        for (const FnkeyPlacement& row : layout.rows) {
            checkPixel(row.x, width);
            checkPixel(row.y, height);
        }

        // Saved again from the editor: the same keys and switches, ratios that are numbers, and
        // points that come back on the still.
        GamepadModule saved;
        saved.setLayout(layout, width, height);
        saved.initHeader(name);
        // At most 31 bytes, cut only where a UTF-8 letter's continuation bytes do not follow.
        const QByteArray kept = saved.name();
        CHECK(name.startsWith(kept));
        CHECK(kept.size() <= GamepadRecord::MaxNameBytes);
        CHECK(kept.size() >= qMin(name.size(), GamepadRecord::MaxNameBytes) - 3);
        CHECK(kept.size() == name.size() || (quint8(name.at(kept.size())) & 0xC0) != 0x80
            || kept.size() == GamepadRecord::MaxNameBytes - 3);
        checkStoredRatio(saved.centerXRatio());
        checkStoredRatio(saved.centerYRatio());
        const ModuleLayout again = saved.layoutOn(width, height);
        CHECK(again.wheelEnabled == layout.wheelEnabled);
        CHECK(again.radius == layout.radius && again.firstMoveMs == layout.firstMoveMs);
        CHECK(again.upKey == layout.upKey && again.downKey == layout.downKey);
        CHECK(again.leftKey == layout.leftKey && again.rightKey == layout.rightKey);
        checkPixel(again.centerX, width);
        CHECK((again.centerX < 0) == (layout.centerX < 0) || width == 0);
        for (int r = 0; r < GamepadRecord::FnKeyCount; ++r) {
            const FnkeyRecord stored = saved.fnKey(r);
            checkStoredRatio(stored.xRatio);
            checkStoredRatio(stored.yRatio);
            CHECK(again.rows[size_t(r)].key == layout.rows[size_t(r)].key);
            CHECK(again.rows[size_t(r)].enabled == layout.rows[size_t(r)].enabled);
            checkPixel(again.rows[size_t(r)].x, width);
        }
    }
}

void silentMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(silentMessageHandler);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(kMax))
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const QByteArray file = QByteArray::fromRawData(bytes, int(size));

    // The model: whole records from the start while each has the magic.
    size_t expected = 0;
    while (size - expected >= size_t(GamepadRecord::Size) && hasMagic(bytes + expected))
        expected += GamepadRecord::Size;

    int consumed = -1;
    const QList<GamepadModule> modules = GamepadFile::read(file, &consumed);
    CHECK(consumed >= 0 && size_t(consumed) == expected);
    CHECK(modules.size() * GamepadRecord::Size == consumed);
    CHECK(GamepadFile::write(modules) == file.left(consumed));
    for (int i = 0; i < modules.size(); ++i)
        checkModule(modules.at(i), bytes + i * GamepadRecord::Size);
    return 0;
}
