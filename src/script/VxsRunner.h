#pragma once

#include <QObject>
#include <atomic>

// Runs scripts in a thread of its own.
class VxsRunner : public QObject
{
    Q_OBJECT
public:
    VxsRunner() = default;

    bool isRunning() const { return running.load(); }
    void requestStop() { stopFlag = true; }

private:
    std::atomic<bool> running {false};
    std::atomic<bool> stopFlag {false};
};
