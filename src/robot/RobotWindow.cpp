/*
 * Controls an AI model that runs on the analyzer's thread. The buttons change the state through
 * setState, which decides what can be clicked next and sends the matching requests to the
 * analyzer. feedImage hands over the frames, updateAnalyzeImage shows a picture while the view is
 * on, and log lines go to a separate window. initUi has to be called before the buttons do
 * anything: it connects them and starts the thread. The destructor ends that thread before the
 * analyzer is deleted.
 */
#include "robot/RobotWindow.h"

#include "core/Pictures.h"
#include "core/Settings.h"
#include "robot/Analyzer.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QSettings>
#include <QSpacerItem>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kButtonBarHeight = 48;
// The log view keeps this many lines, like the script workspace's log pane: a model that logs
// every frame would otherwise grow it for as long as it runs.
constexpr int kLogMaxLines = 5000;
// The analyzer ends at once unless the model does not return from a call; then the window does
// not wait for good.
constexpr unsigned long kAnalyzerEndMs = 5000;
const char* const kNoModelTitle = "Vexorin AI - no model...";
const char* const kWindowStyle = "background-color: rgb(52, 101, 164);\ncolor: rgb(255, 255, 255);";

QToolButton* makeToolButton(QWidget* parent, const char* name, const char* icon)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(48, 48);
    button->setIconSize(QSize(40, 40));
    button->setAutoRaise(true);
    button->setIcon(QIcon(QLatin1String(icon)));
    return button;
}
} // namespace

RobotWindow::RobotWindow(QWidget* parent)
    : QMainWindow(nullptr)
{
    Q_UNUSED(parent)
    qInfo("RobotWindow");
    view = true;
    // Has no parent, because the destructor may have to leave it alive.
    analyzerThread = new Analyzer;
    // Without a title bar the window is moved by the mouse handlers at the end.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    buildForm();
}

RobotWindow::~RobotWindow()
{
    qInfo("destructor RobotWindow");
    if (analyzerThread->finish(kAnalyzerEndMs)) {
        delete analyzerThread;
    } else {
        // Deleting a running thread would abort the program; unloading the library under it
        // would crash it. The model stays loaded and the thread is left to end on its own.
        qCritical("The AI model does not return from its call; its thread is left running");
        // Cuts its signals, so a thread that goes on cannot reach the log view deleted below.
        analyzerThread->disconnect();
    }
    delete logWindow;
}

void RobotWindow::buildForm()
{
    setWindowTitle(QStringLiteral("Form"));
    resize(378, 503);
    setStyleSheet(QLatin1String(kWindowStyle));

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("verticalLayoutWidget"));
    auto* verticalLayout = new QVBoxLayout(central);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    buttonBar = new QWidget(central);
    buttonBar->setObjectName(QStringLiteral("horizontalWidget"));
    // 288 is six buttons of 48 pixels side by side.
    buttonBar->setMinimumSize(288, kButtonBarHeight);
    buttonBar->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    auto* buttonLayout = new QHBoxLayout(buttonBar);
    buttonLayout->setObjectName(QStringLiteral("buttonLayout"));
    buttonLayout->setSpacing(0);
    buttonLayout->setContentsMargins(0, 0, 0, 0);

    playBtn = makeToolButton(buttonBar, "playBtn", ":/images/ic_robot_play.png");
    pauseBtn = makeToolButton(buttonBar, "pauseBtn", ":/images/ic_robot_pause.png");
    stopBtn = makeToolButton(buttonBar, "stopBtn", ":/images/ic_robot_stop.png");
    viewBtn = makeToolButton(buttonBar, "viewBtn", ":/images/ic_robot_view.png");
    logBtn = makeToolButton(buttonBar, "logBtn", ":/images/ic_robot_log.png");
    loaderBtn = makeToolButton(buttonBar, "loaderBtn", ":/images/ic_robot_unloaded.png");
    buttonLayout->addWidget(playBtn);
    buttonLayout->addWidget(pauseBtn);
    buttonLayout->addWidget(stopBtn);
    // This spacer and the one below share the spare width, which keeps the view and log buttons
    // apart from the run controls on the left and the loader on the right.
    buttonLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonLayout->addWidget(viewBtn);
    buttonLayout->addWidget(logBtn);
    buttonLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonLayout->addWidget(loaderBtn);

    outputDisplayLabel = new QLabel(central);
    outputDisplayLabel->setObjectName(QStringLiteral("outputDisplayLabel"));
    outputDisplayLabel->setStyleSheet(QLatin1String(kWindowStyle));

    verticalLayout->addWidget(buttonBar);
    // The stretch gives the picture the height the bar does not use.
    verticalLayout->addWidget(outputDisplayLabel, 1);
    setCentralWidget(central);
}

void RobotWindow::initUi(int width, int height)
{
    // The log window marks that this has run. A second pass would connect each button twice, so
    // one click would be handled two times.
    if (logWindow)
        return;
    fullWidth = width;
    // The bar is added to the picture: 360 x 640 gives a window of 360 x 688.
    fullHeight = height + kButtonBarHeight;
    setGeometry(x(), y(), fullWidth, fullHeight);
    qInfo("setGeometry to %d %d", fullWidth, fullHeight);
    buttonBar->setFixedHeight(kButtonBarHeight);

    connect(playBtn, &QToolButton::clicked, this, &RobotWindow::triggerRobotPlay);
    connect(pauseBtn, &QToolButton::clicked, this, &RobotWindow::triggerRobotPause);
    connect(stopBtn, &QToolButton::clicked, this, &RobotWindow::triggerRobotStop);
    connect(viewBtn, &QToolButton::clicked, this, &RobotWindow::triggerRobotView);
    connect(logBtn, &QToolButton::clicked, this, &RobotWindow::triggerRobotLog);
    connect(loaderBtn, &QToolButton::clicked, this, &RobotWindow::triggerRobotLoader);

    analyzerThread->setView(view);

    // The log lives in a window of its own, without parent, so it can stay open on its own.
    logWindow = new QMainWindow;
    logWindow->setObjectName(QStringLiteral("robotLogWindow"));
    logView = new QTextEdit(logWindow);
    logView->setObjectName(QStringLiteral("logView"));
    logView->setReadOnly(true);
    // Past the limit the oldest lines are dropped.
    logView->document()->setMaximumBlockCount(kLogMaxLines);
    logWindow->setCentralWidget(logView);
    logWindow->hide();
    // A line emitted on the analyzer's thread is queued by Qt, so the text view is touched on the
    // GUI thread.
    connect(analyzerThread, &Analyzer::appendLog, logView, &QTextEdit::append);

    robotState = ROBOT_STATE_NONE;
    setState(ROBOT_STATE_NONE);
    // Started last, when the view flag and the log connection are in place, so no early line is
    // lost.
    analyzerThread->start(QThread::InheritPriority);
}

void RobotWindow::feedImage(const QImage& image)
{
    // Models are handed RGBA, whatever the window's picture is kept in; converted only for a
    // model that runs.
    constexpr QImage::Format kModelFormat = QImage::Format_RGBA8888;
    // In the other states the analyzer learns only the size, format and depth of the frames, which
    // costs no conversion.
    if (robotState == ROBOT_STATE_PLAY)
        analyzerThread->enqueueImage(Pictures::converted(image, kModelFormat));
    else
        analyzerThread->setImageInfo(
            image.width(), image.height(), static_cast<int>(kModelFormat), 32);
}

void RobotWindow::setButtons(bool play, bool pause, bool stop)
{
    playBtn->setEnabled(play);
    pauseBtn->setEnabled(pause);
    stopBtn->setEnabled(stop);
}

void RobotWindow::appendLog(const QString& line)
{
    if (logView)
        logView->append(line);
}

void RobotWindow::setState(int newState)
{
    // The analyzer's answers do not hold the state back: a failed or late request still moves
    // the window on.
    switch (newState) {
    case ROBOT_STATE_NONE:
        setButtons(false, false, false);
        if (logView)
            logView->clear();
        break;
    case ROBOT_STATE_INIT:
        setButtons(true, false, false);
        if (logView)
            logView->clear();
        appendLog(QStringLiteral("=== INIT ==="));
        analyzerThread->requestInit();
        break;
    case ROBOT_STATE_PLAY:
        if (robotState == ROBOT_STATE_STOP) {
            // Stop released the model: the same file is loaded and opened again.
            appendLog(QStringLiteral("=== REINIT ==="));
            analyzerThread->reloadModel();
            analyzerThread->requestInit();
        }
        setButtons(false, true, true);
        appendLog(QStringLiteral("=== PLAY ==="));
        analyzerThread->requestPlay();
        break;
    case ROBOT_STATE_PAUSE:
        setButtons(true, false, true);
        appendLog(QStringLiteral("=== PAUSE ==="));
        analyzerThread->requestPause();
        break;
    case ROBOT_STATE_STOP:
        setButtons(true, false, false);
        appendLog(QStringLiteral("=== STOP ==="));
        // Asked for while the model is still loaded; the unload comes after.
        analyzerThread->requestStop();
        analyzerThread->unloadModel();
        break;
    default:
        break;
    }
    // Set last, since the play case above still has to see the state being left. From pause the
    // loaded model simply goes on; from stop it is loaded again.
    robotState = newState;
}

void RobotWindow::updateAnalyzeImage(QImage image)
{
    // With the view off the picture is not turned into a pixmap, and the label keeps the last one.
    if (view)
        outputDisplayLabel->setPixmap(Pictures::toPixmap(image));
}

void RobotWindow::triggerRobotPlay()
{
    qInfo("triggerRobotPlay");
    setState(ROBOT_STATE_PLAY);
}

void RobotWindow::triggerRobotPause()
{
    qInfo("triggerRobotPause");
    setState(ROBOT_STATE_PAUSE);
}

void RobotWindow::triggerRobotStop()
{
    qInfo("triggerRobotStop");
    setState(ROBOT_STATE_STOP);
}

void RobotWindow::triggerRobotView()
{
    qInfo("triggerRobotView");
    view = !view;
    // Hiding the view leaves only the button bar: a window of 360 x 688 shrinks to 360 x 48, and
    // grows back on the next click.
    if (view)
        setFixedSize(fullWidth, fullHeight);
    else
        setFixedSize(fullWidth, kButtonBarHeight);
    analyzerThread->setView(view);
}

void RobotWindow::triggerRobotLog()
{
    qInfo("triggerRobotLog");
    if (logWindow)
        logWindow->show();
}

void RobotWindow::triggerRobotLoader()
{
    // Events are still handled while the file dialog is open, so a playing model would go on
    // getting frames.
    if (robotState == ROBOT_STATE_PLAY)
        triggerRobotPause();
    QString folder = QSettings()
                         .value(Settings::Key::LastModelPath, Settings::Default::LastModelPath)
                         .toString();
    if (folder.isEmpty())
        folder = QDir::currentPath();
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Vexorin AI Model"),
        folder, QStringLiteral("Vexorin model(*.so *.dll *.dylib);;All Files (*)"));
    // Cancelling keeps the loaded model; one that was playing stays paused until play is clicked.
    if (path.isEmpty())
        return;
    qInfo("fileName %s", qPrintable(path));
    if (analyzerThread->loadModel(path)) {
        setWindowTitle(QStringLiteral("Vexorin AI - ") + analyzerThread->modelName());
        loaderBtn->setIcon(QIcon(QStringLiteral(":/images/ic_robot_loaded.png")));
        // The folder is kept, not the file, as the place where the next dialog opens.
        QSettings().setValue(Settings::Key::LastModelPath, QFileInfo(path).absolutePath());
        // Only a successful load leads to the init state, which clears the log and enables play.
        setState(ROBOT_STATE_INIT);
    } else {
        setWindowTitle(QLatin1String(kNoModelTitle) + analyzerThread->modelName());
        loaderBtn->setIcon(QIcon(QStringLiteral(":/images/ic_robot_unloaded.png")));
    }
}

void RobotWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QMainWindow::mousePressEvent(event);
        return;
    }
    dragging = true;
    // Where in the window the press fell. With the window at (100, 200) and a press at (130, 215)
    // the offset is (30, 15), and a move to (150, 235) puts the window at (120, 220).
    dragOffset = event->globalPos() - pos();
    event->accept();
}

void RobotWindow::mouseMoveEvent(QMouseEvent* event)
{
    // Both tests are needed: the flag says the press began here, the button mask that it is still
    // held, in case its release was not delivered.
    if (dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - dragOffset);
        event->accept();
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void RobotWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // The release of any button ends the drag.
    dragging = false;
    QMainWindow::mouseReleaseEvent(event);
}
