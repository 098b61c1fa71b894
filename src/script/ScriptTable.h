#pragma once

#include <QMainWindow>

class ScriptRecordHook;
class ThreadHandler;
class TouchService;
class VxsRunner;

// The script workspace window; one per pass of the application loop.
class ScriptTable : public QMainWindow
{
    Q_OBJECT
public:
    static ScriptTable* getInstance();
    static void releaseInstance();

    // Places the workspace beside `window` (when given); `touchService` carries the runner's
    // actions to the phone.
    void init(const QWidget* window, TouchService* touchService);
    void stopScript();
    bool selectWorkspace();
    bool isRecording() const;
    // What the touch and text services hand every action to while recording.
    ScriptRecordHook* recordHook() const { return recorder; }

signals:
    void startRunningEvent();
    void stopRunningEvent();

protected:
    void changeEvent(QEvent* event) override;

private:
    ScriptTable();
    ~ScriptTable() override;

    int loopCount = 0;
    bool isLocalTemp = true;
    QString lastLoadScript;
    VxsRunner* runner = nullptr;
    ThreadHandler* runnerThread = nullptr;
    ScriptRecordHook* recorder = nullptr;
};
