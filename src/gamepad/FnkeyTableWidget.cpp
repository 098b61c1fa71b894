/*
 * Keeps one record per Fn row beside the cell controls that show it, and turns clicks into record
 * changes and signals. init sizes the records and builds the controls, so the row and column
 * counts must be set before it; until then every row number is rejected. Binding a key checks the
 * row's location toggle, which tells listeners where the next point belongs, and setLocation then
 * stores that point. Setting a toggle or check box from code fires the same slots as a user's
 * click, so several methods re-enter the slots.
 */
#include "gamepad/FnkeyTableWidget.h"

#include "gamepad/BindKeyMessageBox.h"
#include "gamepad/GameCheckBox.h"
#include "gamepad/GamePushButton.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLayout>

namespace {

enum Column { EnableColumn = 0, KeyColumn = 1, LocationColumn = 2 };

const char kHeaderStyle[] = "QHeaderView { color: rgb(255, 255, 255); background-color: rgb(58, "
                            "62, 62); border: none; }";
const char kTableStyle[]
    = "QHeaderView::section { color: rgb(255, 255, 255); background-color: rgb(58, 62, 62); "
      "border: none; }\n"
      "QTableCornerButton::section { color: rgb(255, 255, 255); background-color: rgb(58, 62, "
      "62); border: none; }\n"
      "QPushButton { color: rgb(255, 255, 255); background-color: rgb(58, 62, 62); }\n"
      "QPushButton:checked { color: rgb(0, 0, 0); background-color: rgb(238, 238, 236); border: "
      "none; }";

// Pads each number to four characters so that labels keep their shape: 5 and 120 give "(   5,
// 120)".
QString locationText(int x, int y)
{
    return QStringLiteral("(%1,%2)").arg(x, 4).arg(y, 4);
}

// A button's text is read for mnemonics: a literal '&' is doubled.
QString buttonText(int key)
{
    // The key box yields only digits and capital letters, but setRow accepts other codes: 0x26 is
    // '&' and becomes "&&", shown as a single character.
    return BindKeyMessageBox::keyText(key).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Each cell holds a plain container whose layout holds the one control.
QWidget* cellWith(QWidget* control, const QMargins& margins, Qt::Alignment alignment)
{
    // The table takes over the cell in setCellWidget and the cell owns the control, so both go
    // with the table.
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(margins);
    layout->addWidget(control, 0, alignment);
    control->setParent(cell);
    return cell;
}

} // namespace

FnkeyTableWidget::FnkeyTableWidget(QWidget* parent)
    : QTableWidget(parent)
{
    connect(horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
        &FnkeyTableWidget::headerDoubleClickedSlot);
}

FnkeyTableWidget::~FnkeyTableWidget() = default;

void FnkeyTableWidget::init()
{
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    // Setting the mode of a single section requires that section to exist, hence the check for at
    // least one column.
    if (columnCount() > EnableColumn)
        header->setSectionResizeMode(EnableColumn, QHeaderView::ResizeToContents);
    header->setStyleSheet(QLatin1String(kHeaderStyle));
    setStyleSheet(QLatin1String(kTableStyle));

    // hasRow tests against this vector's size, so it must match the rows that get controls below.
    // Calling init again would drop the stored keys and points.
    mEntries = QVector<FnkeyEntry>(rowCount());
    const QMargins buttonMargins(5, 0, 5, 0);
    for (int row = 0; row < rowCount(); ++row) {
        auto* button = new GamePushButton(row, nullptr);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setCellWidget(row, KeyColumn, cellWith(button, buttonMargins, Qt::Alignment()));
        connect(button, &QPushButton::clicked, this, &FnkeyTableWidget::fnkeyClickedSlot);
    }
    for (int row = 0; row < rowCount(); ++row) {
        auto* toggle = new GamePushButton(row, nullptr);
        toggle->setCheckable(true);
        toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setCellWidget(row, LocationColumn, cellWith(toggle, buttonMargins, Qt::Alignment()));
        connect(toggle, &QPushButton::toggled, this, &FnkeyTableWidget::locToggledSlot);
    }
    for (int row = 0; row < rowCount(); ++row) {
        auto* box = new GameCheckBox(row, nullptr);
        // Checked before the connection is made, so building the table emits no emitEnableChanged;
        // it matches the record's default of enabled.
        box->setChecked(true);
        setCellWidget(row, EnableColumn, cellWith(box, QMargins(), Qt::AlignCenter));
        connect(box, &QCheckBox::stateChanged, this, &FnkeyTableWidget::enableCBoxStateChangeSlot);
    }
}

// Goes from the cell's container through its layout to the first item, the control put there by
// cellWith. A missing cell, layout or item gives null, which the callers test for.
QWidget* FnkeyTableWidget::cellControl(int row, int column) const
{
    QWidget* cell = cellWidget(row, column);
    QLayout* layout = cell ? cell->layout() : nullptr;
    QLayoutItem* item = layout ? layout->itemAt(0) : nullptr;
    return item ? item->widget() : nullptr;
}

GameCheckBox* FnkeyTableWidget::checkBox(int row) const
{
    return qobject_cast<GameCheckBox*>(cellControl(row, EnableColumn));
}

GamePushButton* FnkeyTableWidget::keyButton(int row) const
{
    return qobject_cast<GamePushButton*>(cellControl(row, KeyColumn));
}

GamePushButton* FnkeyTableWidget::locationToggle(int row) const
{
    return qobject_cast<GamePushButton*>(cellControl(row, LocationColumn));
}

int FnkeyTableWidget::key(int row) const
{
    return hasRow(row) ? mEntries[row].key : -1;
}

QPoint FnkeyTableWidget::location(int row) const
{
    return QPoint(x(row), y(row));
}

int FnkeyTableWidget::x(int row) const
{
    return hasRow(row) ? mEntries[row].x : -1;
}

int FnkeyTableWidget::y(int row) const
{
    return hasRow(row) ? mEntries[row].y : -1;
}

bool FnkeyTableWidget::isEnabled(int row) const
{
    return hasRow(row) && mEntries[row].enabled;
}

// Divides by the table's current still width, not the width kept in the record. A row without a
// point holds x = -1 and gives a small negative fraction, -0.001 on a still 1000 wide, not -1.
double FnkeyTableWidget::xRatio(int row) const
{
    if (!hasRow(row) || mImageWidth <= 0)
        return -1.0;
    return double(mEntries[row].x) / mImageWidth;
}

double FnkeyTableWidget::yRatio(int row) const
{
    if (!hasRow(row) || mImageHeight <= 0)
        return -1.0;
    return double(mEntries[row].y) / mImageHeight;
}

int FnkeyTableWidget::findRowByKey(int key) const
{
    // Unbound rows store -1, so without this test a search for -1 would return the first enabled
    // row that has no key.
    if (key < 0)
        return -1;
    for (int row = 0; row < mEntries.size(); ++row) {
        if (mEntries[row].enabled && mEntries[row].key == key)
            return row;
    }
    return -1;
}

int FnkeyTableWidget::checkedLocationRow() const
{
    for (int row = 0; row < mEntries.size(); ++row) {
        const GamePushButton* toggle = locationToggle(row);
        if (toggle && toggle->isChecked())
            return row;
    }
    return -1;
}

// Indexes the record without a range check, so callers must pass a valid row.
void FnkeyTableWidget::showLocation(int row)
{
    if (GamePushButton* toggle = locationToggle(row))
        toggle->setText(locationText(mEntries[row].x, mEntries[row].y));
}

void FnkeyTableWidget::setRow(int row, int key, int x, int y, bool enabled)
{
    if (!hasRow(row))
        return;
    // The record is filled before the controls change: a changed check box runs
    // enableCBoxStateChangeSlot at once, and listeners to emitEnableChanged then read the new
    // values.
    FnkeyEntry& entry = mEntries[row];
    entry.key = key;
    entry.x = x;
    entry.y = y;
    entry.enabled = enabled;
    if (GameCheckBox* box = checkBox(row))
        box->setChecked(enabled);
    if (GamePushButton* button = keyButton(row))
        button->setText(key >= 1 ? buttonText(key) : QString());
    if (GamePushButton* toggle = locationToggle(row))
        toggle->setText(x > 0 && y > 0 ? locationText(x, y) : QString());
}

void FnkeyTableWidget::setLocation(int row, int x, int y)
{
    if (!hasRow(row))
        return;
    FnkeyEntry& entry = mEntries[row];
    entry.x = x;
    entry.y = y;
    // A nonzero still size marks the point as placed, which is what makes rescaleLocations move it
    // when the still changes size.
    entry.imageWidth = mImageWidth;
    entry.imageHeight = mImageHeight;
    showLocation(row);
}

// Each uncheck runs locToggledSlot with 0, which returns early, so no emitLocToggled is sent.
void FnkeyTableWidget::clearLocationToggles()
{
    for (int row = 0; row < mEntries.size(); ++row) {
        GamePushButton* toggle = locationToggle(row);
        if (toggle && toggle->isChecked())
            toggle->setChecked(false);
    }
}

// Forgets the key and the point but leaves the enabled flag and its check box alone. Listeners are
// told last, when the record is already empty.
void FnkeyTableWidget::clearRow(int row)
{
    if (!hasRow(row))
        return;
    if (GamePushButton* button = keyButton(row))
        button->setText(QString());
    if (GamePushButton* toggle = locationToggle(row)) {
        toggle->setText(QString());
        toggle->setChecked(false);
    }
    FnkeyEntry& entry = mEntries[row];
    entry.key = -1;
    entry.x = -1;
    entry.y = -1;
    entry.imageWidth = 0;
    entry.imageHeight = 0;
    emit emitFnBindKeyChanged(row);
}

void FnkeyTableWidget::setImageSize(int width, int height)
{
    // The old size is needed for scaling, so this comes before the members are overwritten. The
    // first still has no old size and an unchanged one needs no scaling; in both cases the points
    // stay as they are.
    if (mImageWidth > 0 && mImageHeight > 0 && (mImageWidth != width || mImageHeight != height))
        rescaleLocations(mImageWidth, mImageHeight, width, height);
    mImageWidth = width;
    mImageHeight = height;
}

void FnkeyTableWidget::rescaleLocations(int oldWidth, int oldHeight, int newWidth, int newHeight)
{
    if (oldWidth <= 0 || oldHeight <= 0)
        return;
    for (int row = 0; row < mEntries.size(); ++row) {
        FnkeyEntry& entry = mEntries[row];
        // A zero still size means no point was placed through setLocation, so the coordinates,
        // such as the -1 left by clearRow, must not be scaled.
        if (entry.imageWidth <= 0 && entry.imageHeight == 0)
            continue;
        // Scales by the ratio of the two stills and truncates: x = 101 going from width 1280 to
        // 640 gives 50.5, stored as 50, and going back to 1280 gives 100. Repeated size changes
        // can therefore shift a point slightly.
        entry.x = int(double(entry.x) / oldWidth * newWidth);
        entry.y = int(double(entry.y) / oldHeight * newHeight);
        entry.imageWidth = newWidth;
        entry.imageHeight = newHeight;
        showLocation(row);
    }
}

// Blocks until the key box closes. Only the button's text changes here; storing the key, or
// clearing the row on -1, is left to the caller.
int FnkeyTableWidget::bindKeyNotify(QAbstractButton* button, const QString& title)
{
    BindKeyMessageBox box(nullptr);
    const int key = box.getBindKey(title);
    qInfo("bindKeyNotify key: %d", key);
    if (key >= 1 && button)
        button->setText(buttonText(key));
    return key;
}

void FnkeyTableWidget::enableCBoxStateChangeSlot(int state)
{
    // The row comes from the control that sent the signal, so a direct call to this slot, which
    // has no sender, does nothing.
    auto* box = qobject_cast<GameCheckBox*>(sender());
    if (!box || !hasRow(box->row()))
        return;
    const int row = box->row();
    qInfo("enableCBoxStateChangeSlot [%d] : %d", row, box->isChecked() ? 1 : 0);
    mEntries[row].enabled = state != 0;
    emit emitEnableChanged(row);
}

void FnkeyTableWidget::headerDoubleClickedSlot(int clicked)
{
    if (clicked != EnableColumn)
        return;
    qInfo("headerDoubleClickedSlot: %d++", clicked);
    // Unchecks all rows only if all were checked, otherwise checks them all. With one of ten
    // unchecked, just that box changes, and its own slot updates the record and emits
    // emitEnableChanged.
    bool allChecked = true;
    for (int row = 0; row < mEntries.size(); ++row) {
        const GameCheckBox* box = checkBox(row);
        if (box && !box->isChecked())
            allChecked = false;
    }
    for (int row = 0; row < mEntries.size(); ++row) {
        if (GameCheckBox* box = checkBox(row))
            box->setChecked(!allChecked);
    }
    qInfo("headerDoubleClickedSlot: %d--", clicked);
}

void FnkeyTableWidget::fnkeyClickedSlot(int clicked)
{
    Q_UNUSED(clicked)
    qInfo("fnkeyToggledSlot");
    auto* button = qobject_cast<GamePushButton*>(sender());
    if (!button || !hasRow(button->row()))
        return;
    const int row = button->row();
    const int key = bindKeyNotify(button, QStringLiteral("Fn_%1").arg(row));
    // Closing the box without a key unbinds the row: an earlier key and point are dropped too.
    if (key < 0) {
        clearRow(row);
        return;
    }
    // Stored before the toggles change, because checking this row's toggle runs locToggledSlot,
    // which would open the key box a second time if it still found no key.
    mEntries[row].key = key;
    emit emitFnBindKeyChanged(row);
    // Binding a key leads on to placing its point.
    for (int r = 0; r < mEntries.size(); ++r) {
        if (GamePushButton* toggle = locationToggle(r))
            toggle->setChecked(r == row);
    }
    // A toggle that was already checked sends no signal, so this emit announces the row. If it was
    // unchecked, locToggledSlot has announced it too, and listeners get the same row twice.
    emit emitLocToggled(row);
}

void FnkeyTableWidget::locToggledSlot(int toggle)
{
    auto* button = qobject_cast<GamePushButton*>(sender());
    if (!button || !hasRow(button->row()))
        return;
    const int row = button->row();
    qInfo("locToggledSlot");
    qInfo("locToggledSlot [%d] : %d", row, toggle);
    // Unchecking needs no further work, and returning here also ends the nested calls made when
    // other code unchecks a toggle.
    if (toggle == 0)
        return;
    // A point needs a key to belong to, so an unbound row asks for one first; closing the box
    // without a key clears the row and cancels the toggle.
    if (mEntries[row].key < 0) {
        const int key = bindKeyNotify(keyButton(row), QStringLiteral("Fn_%1").arg(row));
        if (key < 0) {
            clearRow(row);
            button->setChecked(false);
            return;
        }
        mEntries[row].key = key;
    }
    // Leaves this row's toggle as the only checked one, so that checkedLocationRow has a single
    // answer for listeners of the signal below.
    for (int r = 0; r < mEntries.size(); ++r) {
        GamePushButton* other = locationToggle(r);
        if (r != row && other && other->isChecked())
            other->setChecked(false);
    }
    emit emitLocToggled(row);
}
