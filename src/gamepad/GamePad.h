#pragma once

#include "RawImageListener.h"

#include <QByteArray>
#include <QMainWindow>
#include <QSharedPointer>

// The game-pad editor window: edits key-mapping modules on a still of the live screen and, while
// a module runs, turns mapped keys into touches.
class GamePad : public QMainWindow, public RawImageListener
{
    Q_OBJECT
public:
    explicit GamePad(QWidget* parent = nullptr);
    ~GamePad() override;

    bool isRunning() const { return running; }
    void setStarted() { running = true; }
    void setStopped() { running = false; }
    bool isMappedKey(int key) const;
    void handleMappedKey(int key, bool press, bool autoRepeat);
    void resetModules();
    int moduleCount() const { return modules.size(); }
    // The 260-byte record at `index` of the module list, or an empty array when out of range.
    QByteArray moduleRecord(int index) const { return modules.value(index); }

    void updateRawImage(QImage image, uint width, uint height) override;

public slots:
    void loadGamepadFile(QSharedPointer<QByteArray> pData);

signals:
    void emitSendGamepadFile(QSharedPointer<QByteArray> pData);
    void emitGamePadStartStop(bool isStar);

private:
    bool running = false;
    QList<QByteArray> modules;
};
