#include "GamePad.h"

namespace {
// A game-pad file is a run of fixed-size module records with no header.
constexpr int kModuleRecordSize = 260;
} // namespace

GamePad::GamePad(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("Game Pad"));
    resetModules();
}

GamePad::~GamePad() = default;

bool GamePad::isMappedKey(int key) const
{
    Q_UNUSED(key)
    return false;
}

void GamePad::handleMappedKey(int key, bool press, bool autoRepeat)
{
    Q_UNUSED(key)
    Q_UNUSED(press)
    Q_UNUSED(autoRepeat)
}

void GamePad::resetModules()
{
    modules.clear();
}

void GamePad::updateRawImage(QImage image, uint width, uint height)
{
    Q_UNUSED(image)
    Q_UNUSED(width)
    Q_UNUSED(height)
    wantFrame = false;
}

void GamePad::loadGamepadFile(QSharedPointer<QByteArray> pData)
{
    if (!pData)
        return;
    qInfo("loadGamepadFile, data length: %d", pData->size());
    for (int offset = 0; pData->size() - offset >= kModuleRecordSize; offset += kModuleRecordSize)
        modules.append(pData->mid(offset, kModuleRecordSize));
}
