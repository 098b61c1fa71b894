#pragma once

#include <QImage>
#include <QMainWindow>
#include <QPoint>

class Analyzer;
class QLabel;
class QTextEdit;
class QToolButton;

// The small frameless window in which the user works an AI model: it owns the analyzer thread,
// feeds it the screen frames and shows the analysed picture.
class RobotWindow : public QMainWindow
{
    Q_OBJECT
public:
    enum RobotState {
        ROBOT_STATE_NONE = 0,
        ROBOT_STATE_INIT = 1,
        ROBOT_STATE_PLAY = 2,
        ROBOT_STATE_PAUSE = 3,
        ROBOT_STATE_STOP = 4,
    };

    // The parent is not used: the window is always top-level.
    explicit RobotWindow(QWidget* parent = nullptr);
    ~RobotWindow() override;

    Analyzer* analyzer() const { return analyzerThread; }
    int state() const { return robotState; }
    // Sizes the window for a picture of width x height below its button bar, wires the buttons,
    // makes the log window and starts the analyzer. Called once.
    void initUi(int width, int height);
    // The window's newest picture: an RGBA copy is queued for a running model; otherwise only
    // its size and that format are noted, which the next model is opened with.
    void feedImage(const QImage& image);

public slots:
    void updateAnalyzeImage(QImage image);
    void triggerRobotPlay();
    void triggerRobotPause();
    void triggerRobotStop();
    void triggerRobotView();
    void triggerRobotLog();
    void triggerRobotLoader();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildForm();
    void setState(int newState);
    void setButtons(bool play, bool pause, bool stop);
    void appendLog(const QString& line);

    Analyzer* analyzerThread = nullptr;
    bool view = true;
    int fullWidth = 0;
    int fullHeight = 0;
    int robotState = ROBOT_STATE_NONE;
    QMainWindow* logWindow = nullptr;
    QTextEdit* logView = nullptr;
    bool dragging = false;
    QPoint dragOffset;

    QWidget* buttonBar = nullptr;
    QToolButton* playBtn = nullptr;
    QToolButton* pauseBtn = nullptr;
    QToolButton* stopBtn = nullptr;
    QToolButton* viewBtn = nullptr;
    QToolButton* logBtn = nullptr;
    QToolButton* loaderBtn = nullptr;
    QLabel* outputDisplayLabel = nullptr;
};
