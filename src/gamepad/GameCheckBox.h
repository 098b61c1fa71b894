#pragma once

#include <QCheckBox>

// The "Enable" cell control of an Fn row; it remembers its row.
class GameCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    GameCheckBox(int row, QWidget* parent)
        : QCheckBox(parent)
        , mRow(row)
    { }

    int row() const { return mRow; }

private:
    const int mRow;
};
