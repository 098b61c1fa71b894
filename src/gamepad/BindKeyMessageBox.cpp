#include "gamepad/BindKeyMessageBox.h"

#include <QKeyEvent>
#include <QPushButton>

BindKeyMessageBox::BindKeyMessageBox(QWidget* parent)
    : QMessageBox(parent)
{
    // Without an escape button a message box refuses to close from its title bar.
    setStandardButtons(QMessageBox::Cancel);
    // The box itself keeps the focus, so that Return or Space never reaches the button.
    if (QAbstractButton* cancel = button(QMessageBox::Cancel)) {
        cancel->setFocusPolicy(Qt::NoFocus);
        if (auto* push = qobject_cast<QPushButton*>(cancel))
            push->setAutoDefault(false);
    }
}

int BindKeyMessageBox::getBindKey(const QString& title)
{
    mKey = -1;
    setIcon(QMessageBox::Information);
    setWindowTitle(title);
    setText(QStringLiteral("Please type [0-9] or [A-Z] to bind\n"));
    exec();
    return mKey;
}

bool BindKeyMessageBox::isValidKey(int key)
{
    return (key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z);
}

QString BindKeyMessageBox::keyText(int key)
{
    const auto byte = static_cast<signed char>(key & 0xff);
    return QString(QChar(ushort(short(byte))));
}

void BindKeyMessageBox::keyPressEvent(QKeyEvent* event)
{
    // Taken here, before the box's own handling, which would click a button whose mnemonic
    // letter is typed.
    const int key = event->key();
    qInfo("keypressed %d", key);
    if (isValidKey(key)) {
        mKey = key;
        event->accept();
        done(0);
        return;
    }
    // Escape closes the box without a key; every other key is not a choice and is ignored.
    if (key == Qt::Key_Escape)
        QMessageBox::keyPressEvent(event);
    else
        event->accept();
}
