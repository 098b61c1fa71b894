/*
 * Drives the gamepad dialogs and the Fn-key table with simulated keys and clicks, then checks
 * returned values, selected rows, label texts and emitted signals. A modal box blocks the call
 * that opens it, so a test first queues an answer with a DialogAnswerer; the answer runs while the
 * box is up and lets the blocked call return. The table tests build a Table, call init() on its
 * widget and reach the controls inside the cells through Table's accessors. Signal spies record
 * which rows were reported, and are cleared between steps so that setup does not count.
 */
#include "DialogAnswerer.h"
#include "VxTest.h"
#include "gamepad/BindKeyMessageBox.h"
#include "gamepad/DelModuleDialog.h"
#include "gamepad/FnkeyTableWidget.h"
#include "gamepad/GamePushButton.h"
#include "gamepad/LoadModuleDialog.h"
#include "gamepad/SaveNameDialog.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

// The key box, the module dialogs and the Fn-key table, each driven as the user drives it.

using vxtest::DialogAnswerer;

namespace {

// A key typed into the key box: a key code, or 0 for "close the box's window".
struct Typed
{
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// Types the keys into the key box in turn; records whether the box was still open after each.
DialogAnswerer::Answer type(QList<Typed> keys, QList<bool>* openAfter)
{
    // The keys are captured by value, but openAfter is a bare pointer: the caller's list must
    // outlive the run of the box.
    return [keys, openAfter](QWidget* box) {
        for (const Typed& typed : keys) {
            if (typed.key == 0)
                box->close();
            else
                QTest::keyClick(box, Qt::Key(typed.key), typed.modifiers);
            // One entry per key typed. Typing stops at the key that closes the box, so a list
            // shorter than expected means that the box closed early.
            openAfter->append(box->isVisible());
            if (!box->isVisible())
                return;
        }
    };
}

// Binds `key` through the key box (0: closes it without one).
DialogAnswerer::Answer bind(int key)
{
    return [key](QWidget* box) {
        if (key == 0)
            box->close();
        else
            QTest::keyClick(box, Qt::Key(key));
    };
}

// Reads the first argument of each recorded emission as a row number. Order and repeats are kept,
// so a signal sent twice for row 4 gives {4, 4}.
QList<int> rowsOf(const QSignalSpy& spy)
{
    QList<int> rows;
    for (const QList<QVariant>& args : spy)
        rows << args.at(0).toInt();
    return rows;
}

// The ten-row table of the editor's form.
struct Table
{
    Table()
    {
        widget.setColumnCount(3);
        widget.setRowCount(10);
        widget.setHorizontalHeaderLabels({"Enable", "Key", "Location"});
    }

    QWidget* control(int row, int column) const
    {
        // A cell holds a container widget, and the control is the first item of that container's
        // layout. The cell must already be filled, because an empty one yields null and the chain
        // dereferences it; call init() on the widget first.
        return widget.cellWidget(row, column)->layout()->itemAt(0)->widget();
    }
    QPushButton* keyButton(int row) const { return qobject_cast<QPushButton*>(control(row, 1)); }
    QPushButton* toggle(int row) const { return qobject_cast<QPushButton*>(control(row, 2)); }
    QCheckBox* box(int row) const { return qobject_cast<QCheckBox*>(control(row, 0)); }

    FnkeyTableWidget widget;
};

} // namespace

// Lets QList<Typed> travel through the QVariant-based test data table. The macro specialises a Qt
// template, so it has to stand at global scope, outside the anonymous namespace, and ahead of the
// first use in addColumn.
Q_DECLARE_METATYPE(Typed)

class TestGamepadDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { vxtest::dropPlatformHints(vxtest::kSizeHintsNote); }
    void cleanupTestCase() { vxtest::keepPlatformHints(); }

    void keyBox_data()
    {
        QTest::addColumn<QList<Typed>>("keys");
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<bool>>("openAfter");

        // Qt::Key_A is 0x41 and names the key, not the letter's case, so this row and the next
        // expect the same result.
        QTest::newRow("a without Shift is A")
            << QList<Typed> {{Qt::Key_A}} << 0x41 << QList<bool> {false};
        QTest::newRow("Shift+A") << QList<Typed> {{Qt::Key_A, Qt::ShiftModifier}} << 0x41
                                 << QList<bool> {false};
        QTest::newRow("a digit") << QList<Typed> {{Qt::Key_7}} << 0x37 << QList<bool> {false};
        // The keypad differs only in its modifier; the key code is still Key_5, 0x35.
        QTest::newRow("a keypad digit")
            << QList<Typed> {{Qt::Key_5, Qt::KeypadModifier}} << 0x35 << QList<bool> {false};
        QTest::newRow("F1 leaves it open, the close button takes no key")
            << QList<Typed> {{Qt::Key_F1}, {0}} << -1 << QList<bool> {true, false};
        // The first five keys must leave the box open, though Return and Space could otherwise
        // press a focused button. The final Z shows that the box still accepts a key after
        // refusing others.
        QTest::newRow("Return, Space, arrows and punctuation take nothing") << QList<Typed> {
            {Qt::Key_Return}, {Qt::Key_Space}, {Qt::Key_Left}, {Qt::Key_Comma}, {Qt::Key_Shift},
            {Qt::Key_Z}} << 0x5a << QList<bool> {true, true, true, true, true, false};
        QTest::newRow("C is a key, not the Cancel button's letter")
            << QList<Typed> {{Qt::Key_C}} << 0x43 << QList<bool> {false};
        QTest::newRow("Escape closes without a key")
            << QList<Typed> {{Qt::Key_Escape}} << -1 << QList<bool> {false};
    }

    void keyBox()
    {
        QFETCH(QList<Typed>, keys);
        QFETCH(int, result);
        QFETCH(QList<bool>, openAfter);

        QList<bool> open;
        DialogAnswerer answerer;
        // Has to be queued before getBindKey(), which returns only once the box has closed.
        answerer.then(type(keys, &open));
        BindKeyMessageBox box(nullptr);
        QCOMPARE(box.getBindKey(QStringLiteral("Fn_3")), result);
        QCOMPARE(open, openAfter);
        // Refused keys must not open a second box: one call shows one box, however many keys are
        // typed.
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Fn_3"));
        QCOMPARE(
            answerer.seen().first().text, QStringLiteral("Please type [0-9] or [A-Z] to bind\n"));
    }

    void keyText_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("A") << 0x41 << QStringLiteral("A");
        QTest::newRow("0") << 0x30 << QStringLiteral("0");
        // 0x01000030 cut to its low byte is 0x30, the digit 0.
        QTest::newRow("only the low byte counts") << 0x01000030 << QStringLiteral("0");
        // The low byte is widened with its sign: 0x80 is -128, which as a 16-bit character is
        // 0xff80. In the next row 0xff is -1 and becomes 0xffff.
        QTest::newRow("0x80 as a signed byte") << 0x80 << QString(QChar(0xff80));
        QTest::newRow("0xff as a signed byte") << 0xff << QString(QChar(0xffff));
    }

    void keyText()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QCOMPARE(BindKeyMessageBox::keyText(key), text);
    }

    void loadDialog()
    {
        LoadModuleDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Gamepad Load Module"));
        QCOMPARE(dialog.size(), QSize(310, 421));
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("listWidget"));
        QVERIFY(list);
        QCOMPARE(dialog.selectedRow(), -1);
        // Duplicate names stay separate entries, so a module is identified by its row and not by
        // its name. Filling the list selects nothing.
        dialog.setModuleNames({"M1", "M2", "M2"});
        QCOMPARE(list->count(), 3);
        QCOMPARE(dialog.selectedRow(), -1);
        list->setCurrentRow(2);
        QCOMPARE(dialog.selectedRow(), 2);

        // A double click chooses the row and accepts at once.
        dialog.show();
        // Item rectangles and mouse events are only dependable once the window is really on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // visualItemRect() answers in viewport coordinates, which is why the clicks go to the
        // viewport and not to the list. Row 2 is current until now, so reading row 1 afterwards
        // proves that the click moved the selection.
        const QRect item = list->visualItemRect(list->item(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, item.center());
        QCOMPARE(dialog.selectedRow(), 1);
        // The dialog was opened with show(), so there is no exec() value to check; result() holds
        // the code left by accepting.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void loadDialogWithNoModulesChoosesNothing()
    {
        DialogAnswerer answerer(DialogAnswerer::press(QMessageBox::Ok));
        answerer.then([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
        LoadModuleDialog dialog;
        dialog.setModuleNames({});
        // Accepted does not imply a choice: with an empty list the row is still -1, so a caller
        // has to check the row as well as the result.
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedRow(), -1);
    }

    void deleteDialog()
    {
        DelModuleDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Gamepad Delete Module"));
        QCOMPARE(dialog.size(), QSize(319, 427));
        dialog.setModuleNames({"a", "b", "c", "d", "e", "f"});
        QVERIFY(dialog.selectedRows().isEmpty());
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("listWidget"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // A click toggles an item's selection.
        for (int row : {3, 0, 5, 2, 2})
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                list->visualItemRect(list->item(row)).center());
        // Row 2 was clicked twice and is off again. The rows come back in ascending order, not in
        // the order 3, 0, 5 in which they were clicked.
        QCOMPARE(dialog.selectedRows(), QList<int>({0, 3, 5}));
    }

    void nameDialogWarnsPast32Bytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("warning");
        QTest::newRow("32 letters") << QString(32, QLatin1Char('A')) << false;
        QTest::newRow("33 letters") << QString(33, QLatin1Char('A')) << true;
        // The limit counts UTF-8 bytes, not characters: U+00E9 takes two, so 16 of them make 32
        // bytes and pass, while 17 make 34 and warn.
        QTest::newRow("16 two-byte letters") << QString(16, QChar(0xe9)) << false;
        QTest::newRow("17 two-byte letters") << QString(17, QChar(0xe9)) << true;
    }

    void nameDialogWarnsPast32Bytes()
    {
        QFETCH(QString, name);
        QFETCH(bool, warning);
        SaveNameDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Gamepad Save Module"));
        auto* line = dialog.findChild<QLineEdit*>(QStringLiteral("nameLineEdit"));
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("label"));
        QCOMPARE(label->text(), QStringLiteral("Moduel name to be saved"));
        line->setText(name);
        QCOMPARE(label->text(),
            warning ? QStringLiteral("Warning! Module name exceeds 32bytes")
                    : QStringLiteral("Moduel name to be saved"));
        // The warning does not cut anything; the dialog returns the full name even when it is too
        // long.
        QCOMPARE(dialog.name(), name);
        // Deleting a character brings the plain text back.
        line->setText(name.left(name.size() - 1));
        QCOMPARE(label->text(), QStringLiteral("Moduel name to be saved"));
    }

    void tableStartsEmptyAndQuiet()
    {
        Table t;
        // The spies are attached before init(), so a signal sent while the rows are being filled
        // would show up in the final count.
        QSignalSpy loc(&t.widget, &FnkeyTableWidget::emitLocToggled);
        QSignalSpy enable(&t.widget, &FnkeyTableWidget::emitEnableChanged);
        QSignalSpy key(&t.widget, &FnkeyTableWidget::emitFnBindKeyChanged);
        t.widget.init();
        for (int row = 0; row < 10; ++row) {
            QVERIFY(t.widget.isEnabled(row));
            QVERIFY(t.box(row)->isChecked());
            QCOMPARE(t.widget.key(row), -1);
            QCOMPARE(t.widget.location(row), QPoint(-1, -1));
            QVERIFY(t.keyButton(row)->text().isEmpty());
            QVERIFY(t.toggle(row)->text().isEmpty());
        }
        QCOMPARE(t.widget.checkedLocationRow(), -1);
        QCOMPARE(loc.count() + enable.count() + key.count(), 0);
    }

    void bindingAKeyLeadsOnToItsPoint()
    {
        Table t;
        t.widget.init();
        // The ratios checked below divide by this size, so it must be set before the point is
        // placed.
        t.widget.setImageSize(1080, 2340);
        QSignalSpy loc(&t.widget, &FnkeyTableWidget::emitLocToggled);
        QSignalSpy key(&t.widget, &FnkeyTableWidget::emitFnBindKeyChanged);
        // Row 1 gets a key first because checking the toggle of a row without one would open the
        // key box.
        t.widget.setRow(1, Qt::Key_W, -1, -1, true);
        t.toggle(1)->setChecked(true);
        // Drops what row 1's toggle reported, so that the list below holds only what binding row 4
        // causes.
        loc.clear();
        DialogAnswerer answerer;
        answerer.then(bind(Qt::Key_Q));

        t.keyButton(4)->click();
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Fn_4"));
        QCOMPARE(t.widget.key(4), int(Qt::Key_Q));
        QCOMPARE(t.keyButton(4)->text(), QStringLiteral("Q"));
        QCOMPARE(rowsOf(key), QList<int>({4}));
        // Its toggle alone is checked; the editor hears of it twice.
        QCOMPARE(t.widget.checkedLocationRow(), 4);
        QVERIFY(!t.toggle(1)->isChecked());
        // Row 1's toggle was switched off as a side effect, yet no emission carries row 1.
        QCOMPARE(rowsOf(loc), QList<int>({4, 4}));

        t.widget.setLocation(4, 540, 1200);
        // Each coordinate is padded to four places, hence the space before 540.
        QCOMPARE(t.toggle(4)->text(), QStringLiteral("( 540,1200)"));
        QCOMPARE(t.widget.xRatio(4), 0.5);
        QCOMPARE(t.widget.yRatio(4), 1200.0 / 2340);

        // Closing the key box without a key forgets the key and the point.
        answerer.then(bind(0));
        key.clear();
        t.keyButton(4)->click();
        QCOMPARE(t.widget.key(4), -1);
        QCOMPARE(t.widget.location(4), QPoint(-1, -1));
        QVERIFY(t.keyButton(4)->text().isEmpty());
        QVERIFY(t.toggle(4)->text().isEmpty());
        QVERIFY(!t.toggle(4)->isChecked());
        // Forgetting a key is reported just like binding one. The row itself stays enabled, as the
        // last check shows.
        QCOMPARE(rowsOf(key), QList<int>({4}));
        QVERIFY(t.widget.isEnabled(4));
    }

    void checkingAToggleWithoutAKeyAsksForOne()
    {
        Table t;
        t.widget.init();
        QSignalSpy loc(&t.widget, &FnkeyTableWidget::emitLocToggled);
        DialogAnswerer answerer;
        answerer.then(bind(0));
        // Opens the key box from inside setChecked(). When the box gives no key, the toggle is
        // already unchecked again on return, and the location signal is never sent.
        t.toggle(2)->setChecked(true);
        QCOMPARE(answerer.seen().size(), 1);
        QVERIFY(!t.toggle(2)->isChecked());
        QCOMPARE(t.widget.key(2), -1);
        QVERIFY(loc.isEmpty());

        answerer.then(bind(Qt::Key_7));
        t.toggle(2)->setChecked(true);
        QCOMPARE(t.widget.key(2), int(Qt::Key_7));
        QVERIFY(t.toggle(2)->isChecked());
        // One emission here, against two when the key is bound through the key button.
        QCOMPARE(rowsOf(loc), QList<int>({2}));
    }

    void findsTheFirstEnabledRow()
    {
        Table t;
        t.widget.init();
        t.widget.setRow(2, 'Q', 10, 10, true);
        t.widget.setRow(5, 'Q', 20, 20, true);
        t.widget.setRow(7, 'W', 30, 30, false);
        // Rows 2 and 5 both hold Q, and the lower row wins. W sits only in the disabled row 7, so
        // it does not count as bound.
        QCOMPARE(t.widget.findRowByKey('Q'), 2);
        QVERIFY(!t.widget.isKeyBound('W'));
        // Rows without a key store -1 and are enabled, but asking for -1 must not match them.
        QCOMPARE(t.widget.findRowByKey(-1), -1);
        t.box(2)->setChecked(false);
        QCOMPARE(t.widget.findRowByKey('Q'), 5);
        t.box(5)->setChecked(false);
        QVERIFY(!t.widget.isKeyBound('Q'));
    }

    void setRowShowsWhatItHolds()
    {
        Table t;
        t.widget.init();
        QSignalSpy enable(&t.widget, &FnkeyTableWidget::emitEnableChanged);
        t.widget.setRow(0, 'A', 0, 50, false);
        QCOMPARE(t.keyButton(0)->text(), QStringLiteral("A"));
        QVERIFY(t.toggle(0)->text().isEmpty()); // x = 0 shows no location
        // Rows start enabled, so loading row 0 as disabled changes its check box and is reported.
        QCOMPARE(rowsOf(enable), QList<int>({0}));
        t.widget.setRow(1, 0, 5, 6, true);
        QVERIFY(t.keyButton(1)->text().isEmpty());
        // Key 0 is stored as it is, distinct from the -1 of an unbound row, although both show an
        // empty button.
        QCOMPARE(t.widget.key(1), 0);
        QCOMPARE(t.toggle(1)->text(), QStringLiteral("(   5,   6)"));
        // Unlike setRow(), where x = 0 leaves the text blank, setLocation() shows a point at the
        // origin.
        t.widget.setLocation(2, 0, 0);
        QCOMPARE(t.toggle(2)->text(), QStringLiteral("(   0,   0)"));
    }

    void newStillsMovePlacedPoints()
    {
        Table t;
        t.widget.init();
        t.widget.setImageSize(1080, 2340);
        t.widget.setLocation(0, 1079, 2339);
        t.widget.setRow(1, 'Q', 100, 200, true); // loaded, never placed
        t.widget.setImageSize(540, 1170);
        // 1079 / 1080 * 540 is 539.5 and 2339 / 2340 * 1170 is 1169.5; both lose their fraction.
        // Row 1 got its point from setRow(), so it keeps its pixels when the size changes.
        QCOMPARE(t.widget.location(0), QPoint(539, 1169)); // truncated, not rounded
        QCOMPARE(t.toggle(0)->text(), QStringLiteral("( 539,1169)"));
        QCOMPARE(t.widget.location(1), QPoint(100, 200));
        t.widget.setImageSize(540, 1170);
        // Setting the same size again must not shift the point any further.
        QCOMPARE(t.widget.location(0), QPoint(539, 1169));
    }

    void headerDoubleClickSwitchesAllRows()
    {
        Table t;
        t.widget.init();
        QSignalSpy enable(&t.widget, &FnkeyTableWidget::emitEnableChanged);
        t.box(3)->setChecked(false);
        enable.clear();
        // Only section 0, the Enable column, switches rows; a double click on another header
        // changes nothing.
        t.widget.headerDoubleClickedSlot(1);
        QVERIFY(!t.widget.isEnabled(3));
        t.widget.headerDoubleClickedSlot(0);
        for (int row = 0; row < 10; ++row)
            QVERIFY(t.widget.isEnabled(row));
        // With one row off, the double click turns all rows on, and only row 3 really changes, so
        // only it is reported.
        QCOMPARE(rowsOf(enable), QList<int>({3}));
        t.widget.headerDoubleClickedSlot(0);
        for (int row = 0; row < 10; ++row)
            QVERIFY(!t.widget.isEnabled(row));
        // With all rows on, the next double click turns all ten off: 1 + 10 = 11 emissions.
        QCOMPARE(enable.count(), 11);
    }
};

// The test class is defined in this source file, so its moc output has to be included here, after
// the full class definition.
VX_TEST_MAIN(TestGamepadDialogs)
#include "tst_gamepaddialogs.moc"
