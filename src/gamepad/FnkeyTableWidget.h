#pragma once

#include <QPoint>
#include <QTableWidget>
#include <QVector>

class QAbstractButton;
class GameCheckBox;
class GamePushButton;

// One Fn row: its key, its point on the still and the still's size when the point was placed.
struct FnkeyEntry
{
    int key = -1; // Qt key code; -1 for none
    int x = -1; // pixels of the still; -1 for none
    int y = -1;
    int imageWidth = 0; // 0 while no point was placed
    int imageHeight = 0;
    bool enabled = true;
};

// The editor's table of the ten Fn keys: per row an "Enable" check box, a key button that runs
// the key box, and a location toggle that makes the next drag on the still place the row's
// point. Rows are numbered from 0, as the Fn records and the touch codes 3 + row are.
class FnkeyTableWidget : public QTableWidget
{
    Q_OBJECT
public:
    explicit FnkeyTableWidget(QWidget* parent = nullptr);
    ~FnkeyTableWidget() override;

    // Builds the row records and the cell controls for the current row count; once.
    void init();

    int key(int row) const;
    QPoint location(int row) const;
    int x(int row) const;
    int y(int row) const;
    bool isEnabled(int row) const;
    // The row's point as fractions of the table's still; -1 while the still's size is unknown.
    double xRatio(int row) const;
    double yRatio(int row) const;
    // The first enabled row holding the key; -1 when none.
    int findRowByKey(int key) const;
    bool isKeyBound(int key) const { return findRowByKey(key) >= 0; }
    int checkedLocationRow() const;
    int imageWidth() const { return mImageWidth; }
    int imageHeight() const { return mImageHeight; }

    // Loads one row; the record's still size stays as it was.
    void setRow(int row, int key, int x, int y, bool enabled);
    // Places the row's point on the current still.
    void setLocation(int row, int x, int y);
    void clearLocationToggles();
    void clearRow(int row);
    // Takes the size of a new still, moving the placed points to it.
    void setImageSize(int width, int height);
    void rescaleLocations(int oldWidth, int oldHeight, int newWidth, int newHeight);
    // Runs the key box and labels the button with the key taken; returns it, or -1.
    int bindKeyNotify(QAbstractButton* button, const QString& title);

signals:
    void emitLocToggled(int index);
    void emitEnableChanged(int index);
    void emitFnBindKeyChanged(int index);

public slots:
    void enableCBoxStateChangeSlot(int state);
    void headerDoubleClickedSlot(int clicked);
    void fnkeyClickedSlot(int clicked);
    void locToggledSlot(int toggle);

private:
    bool hasRow(int row) const { return row >= 0 && row < mEntries.size(); }
    QWidget* cellControl(int row, int column) const;
    GameCheckBox* checkBox(int row) const;
    GamePushButton* keyButton(int row) const;
    GamePushButton* locationToggle(int row) const;
    void showLocation(int row);

    QVector<FnkeyEntry> mEntries;
    int mImageWidth = 0;
    int mImageHeight = 0;
};
