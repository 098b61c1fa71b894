#pragma once

#include <QMainWindow>
#include <QMutex>

class MainWindow;
class ThreadHandler;
class VxsRunner;

// The script workspace window; one per pass of the application loop.
class ScriptTable : public QMainWindow
{
    Q_OBJECT
public:
    static ScriptTable* getInstance();
    static void releaseInstance();

    void init(MainWindow* window);
    void stopScript();
    bool selectWorkspace();
    void recordEvent(int action, double xRatio, double yRatio, int code, QString text);
    bool isRecording() const { return recording; }

signals:
    void startRunningEvent();
    void stopRunningEvent();

private:
    ScriptTable();
    ~ScriptTable() override;

    QMutex recordMutex;
    bool recording = false;
    int loopCount = 0;
    bool isLocalTemp = true;
    QString lastLoadScript;
    VxsRunner* runner = nullptr;
    ThreadHandler* runnerThread = nullptr;
};
