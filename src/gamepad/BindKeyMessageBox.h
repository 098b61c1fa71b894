#pragma once

#include <QMessageBox>
#include <QString>

// The key box: a modal box that takes the one key to bind, a digit or a capital letter. Closing
// it (Cancel, Escape or the title bar) takes no key.
class BindKeyMessageBox : public QMessageBox
{
    Q_OBJECT
public:
    explicit BindKeyMessageBox(QWidget* parent = nullptr);

    // Runs the box with this title; the Qt key code taken, or -1 when it closed without one.
    int getBindKey(const QString& title);

    static bool isValidKey(int key);
    // The key's character: the low 8 bits of the code taken as a signed byte.
    static QString keyText(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int mKey = -1;
};
