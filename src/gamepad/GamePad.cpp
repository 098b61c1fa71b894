#include "GamePad.h"

#include "gamepad/GamepadModule.h"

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
    // A record with a wrong magic ends the file: it and everything after it are dropped, as are
    // trailing bytes too few for a whole record.
    for (const GamepadModule& module : GamepadFile::read(*pData))
        modules.append(module.toBytes());
}
