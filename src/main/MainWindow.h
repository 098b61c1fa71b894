#pragma once

#include <QMainWindow>

class GamePad;
class QLabel;

// The main window: shows the phone's picture and wires the session together.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

private:
    GamePad* gamePad = nullptr;
    QLabel* display = nullptr;
};
