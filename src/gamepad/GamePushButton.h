#pragma once

#include <QPushButton>

// The key button and the location toggle of an Fn row; it remembers its row.
class GamePushButton : public QPushButton
{
    Q_OBJECT
public:
    GamePushButton(int row, QWidget* parent)
        : QPushButton(parent)
        , mRow(row)
    { }

    int row() const { return mRow; }

private:
    const int mRow;
};
