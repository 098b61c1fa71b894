#pragma once

#include <QString>

// Sees every action the touch and text services send to the phone, before it goes out, while a
// script is being recorded. Whoever assembles the program hands one to both services; the
// session knows nothing of scripts beyond this.
//
// Threads: called on whichever thread sends the action (the GUI thread for the window's input,
// the script runner's thread for a running script's own touches).
class RecorderHook
{
public:
    virtual ~RecorderHook() = default;

    // Whether actions are wanted now (recording is on and the workspace enabled).
    virtual bool isRecording() const = 0;
    // One action with its point as fractions of the display (-1 for a negative coordinate, as
    // keys and texts carry), the action's code and its text.
    virtual void recordEvent(
        int action, double xRatio, double yRatio, int code, const QString& text)
        = 0;
};
