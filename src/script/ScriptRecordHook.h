#pragma once

#include "script/ScriptRecorder.h"
#include "session/RecorderHook.h"

#include <QMutex>
#include <QObject>
#include <atomic>
#include <memory>

// The recorder's seat in the session: the touch and text services hand it every action while
// recording is on and the workspace is enabled; each action goes through the recorder at once
// and every script line it yields leaves as scriptLine, in order, for the workspace to insert at
// the editor's cursor.
//
// Threads: recordEvent runs on the sending thread (the GUI thread, or the runner's thread for a
// running script's touches); one mutex makes each hand-over and its lines one step. scriptLine
// is emitted under that mutex, so it must be connected queued (or to a slot that never sends
// to the phone). Stills and snippets are taken and written on the recorder's own threads, never
// on the sending one; the destructor, like stopRecording, waits for the snippets named.
class ScriptRecordHook : public QObject, public RecorderHook
{
    Q_OBJECT
public:
    // Takes the recorder; null makes one with the settings' click sensitivity.
    explicit ScriptRecordHook(
        std::unique_ptr<ScriptRecorder> recorder = nullptr, QObject* parent = nullptr);
    ~ScriptRecordHook() override;

    // Recording on, new snippets going to `snippetFolder` (empty: taps are recorded as clicks at
    // their points); the recorder's clock restarts.
    void startRecording(const QString& snippetFolder);
    // Recording off; returns once every snippet that a recorded line names is written.
    void stopRecording();
    // The workspace's enabled state: a disabled workspace records nothing.
    void setEnabled(bool enabled);
    // In tens of milliseconds, as the settings hold it.
    void setClickSensitivity(int value);

    bool isRecording() const override;
    void recordEvent(
        int action, double xRatio, double yRatio, int code, const QString& text) override;

signals:
    void scriptLine(const QString& line);

private:
    QMutex mMutex;
    std::unique_ptr<ScriptRecorder> mRecorder;
    std::atomic<bool> mEnabled {true};
    std::atomic<bool> mRecording {false};
};
