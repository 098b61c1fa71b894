#include "ScriptTableFixture.h"
#include "core/ThreadHandler.h"
#include "script/CodeViewer.h"
#include "script/ImgEditor.h"
#include "script/ScriptRecordHook.h"
#include "script/VxsRunner.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTextBlock>
#include <thread>

// The script workspace driven as a window: its button states, runs and loops, recording, the log
// pane, find and the view. Its files are tst_scripttablefiles'.

using namespace scripttest;

class TestScriptTable : public ScriptTableFixture
{
    Q_OBJECT

private slots:
    // Loops = 2 runs the script three times, the box counting down and showing 2 again at the
    // end; the run holds a frame copy until it ends.
    void loopsCountDown()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("print(1);\n");
        auto* loops = control<QSpinBox>("loopBox");
        loops->setValue(2);
        QList<int> shown;
        connect(
            loops, qOverload<int>(&QSpinBox::valueChanged), this, [&shown](int v) { shown << v; });
        QSignalSpy starts(t, &ScriptTable::startRunningEvent);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        button("startBtn")->click();
        QCOMPARE(t->heldFrameCopies(), 2);
        QCOMPARE(button("startBtn")->text(), QStringLiteral("Sto&p"));
        QVERIFY(ends.wait(10000));
        QCOMPARE(starts.count(), 3);
        QCOMPARE(ends.count(), 1);
        QCOMPARE(shown, QList<int>({1, 0, 2}));
        QCOMPARE(button("startBtn")->text(), QStringLiteral("&Play"));
        QCOMPARE(t->heldFrameCopies(), 1);
        QTRY_COMPARE(logCount(QStringLiteral("=== End running ===")), 3);
        QTRY_COMPARE(control<QProgressBar>("totalProgress")->value(), 100);
        // Every log line begins with the bracketed local time and a blank.
        const QRegularExpression stamp(
            QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] "));
        const QStringList lines = logLines();
        QCOMPARE(lines.first(), QStringLiteral("Log output"));
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY2(stamp.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        QVERIFY(logLines().indexOf(
                    QRegularExpression(QStringLiteral("^\\[.*\\] === Start running ===$")))
            > 0);
        // Play saved the script first.
        QCOMPARE(readText(t->lastLoadScript()), QByteArray("print(1);\n"));
    }

    // While recording only Record, View, Settings, the loop button and find are enabled and the
    // editor stays editable; while running only Play (as Stop), View, Settings, the loop button
    // and find, and the editor is read-only.
    void buttonStates()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        const QStringList all = {"newBtn", "screenCapBtn", "recordBtn", "saveBtn", "loadBtn",
            "startBtn", "viewBtn", "settingsBtn"};
        auto enabled = [&] {
            QStringList on;
            for (const QString& name : all)
                if (button(qPrintable(name))->isEnabled())
                    on << name;
            if (control<QSpinBox>("loopBox")->isEnabled())
                on << "loopBox";
            if (control<QPushButton>("loopsInfBtn")->isEnabled())
                on << "loopsInfBtn";
            return on;
        };
        button("recordBtn")->click();
        QCOMPARE(button("recordBtn")->text(), QStringLiteral("&R-Stp"));
        QCOMPARE(enabled(), QStringList({"recordBtn", "viewBtn", "settingsBtn", "loopsInfBtn"}));
        QVERIFY(!t->codeEditor()->isReadOnly());
        QCOMPARE(t->heldFrameCopies(), 2);
        button("recordBtn")->click();
        QCOMPARE(button("recordBtn")->text(), QStringLiteral("&Rec."));
        QCOMPARE(t->heldFrameCopies(), 1);

        setScript("msleep(100000);\n");
        QSignalSpy runs(t, &ScriptTable::startRunningEvent);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        button("startBtn")->click();
        QVERIFY(runs.count() > 0 || runs.wait(5000));
        QTRY_COMPARE(enabled(), QStringList({"startBtn", "viewBtn", "settingsBtn", "loopsInfBtn"}));
        QVERIFY(t->codeEditor()->isReadOnly());
        // Stop cuts the wait short and the idle states come back.
        button("startBtn")->click();
        QVERIFY(ends.count() > 0 || ends.wait(5000));
        QVERIFY(!t->codeEditor()->isReadOnly());
        QVERIFY(button("newBtn")->isEnabled());
    }

    // The endless loop repeats until a stop, which unchecks it, sets the box to 0 and ends the
    // run after the current pass; the box then shows the count it had at Play.
    void endlessLoopUntilStop()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("msleep(20);\n");
        auto* loops = control<QSpinBox>("loopBox");
        auto* endless = control<QPushButton>("loopsInfBtn");
        loops->setValue(4);
        endless->setChecked(true);
        QVERIFY(!loops->isEnabled());
        QSignalSpy starts(t, &ScriptTable::startRunningEvent);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        button("startBtn")->click();
        QTRY_VERIFY(starts.count() >= 8);
        QCOMPARE(loops->value(), 4);
        QCOMPARE(ends.count(), 0);
        t->stopScript();
        QVERIFY(!endless->isChecked());
        QVERIFY(ends.wait(5000));
        QCOMPARE(loops->value(), 4);
        QVERIFY(loops->isEnabled());
        QCOMPARE(t->heldFrameCopies(), 1);

        // stopScript while nothing runs still clears the loop controls.
        endless->setChecked(true);
        t->stopScript();
        QCOMPARE(loops->value(), 0);
        QVERIFY(!endless->isChecked());
        QVERIFY(loops->isEnabled());
    }

    // A script that fails at once under the endless loop is repeated at a bounded pace, and a
    // script error does not end the loop (a failed verification does).
    void failingPassesArePaced()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("msleep(\"x\");\n");
        control<QPushButton>("loopsInfBtn")->setChecked(true);
        QSignalSpy starts(t, &ScriptTable::startRunningEvent);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        button("startBtn")->click();
        QTest::qWait(2500);
        const int passes = starts.count();
        QVERIFY2(passes >= 2 && passes <= 4, qPrintable(QString::number(passes)));
        QCOMPARE(ends.count(), 0);
        QTRY_COMPARE(t->codeEditor()->lineStatus(1), 3);
        t->stopScript();
        QTRY_COMPARE(ends.count(), 1);
        QCOMPARE(t->heldFrameCopies(), 1);

        // A failed verification ends the run at once, whatever the loop count.
        control<QSpinBox>("loopBox")->setValue(5);
        setScript("print(1;\n");
        starts.clear();
        QVERIFY(playToEnd(&ends));
        QCOMPARE(starts.count(), 1);
        QCOMPARE(control<QSpinBox>("loopBox")->value(), 5);
    }

    // The controls follow the whole run, the pause after a failed pass included: showing the
    // window again while the runner waits idle for the next pass keeps them locked until the
    // run's last pass has ended.
    void controlsStayLockedBetweenPasses()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("msleep(\"x\");\n");
        control<QSpinBox>("loopBox")->setValue(1);
        auto enabled = [&] {
            QStringList on;
            for (const char* name : {"newBtn", "screenCapBtn", "recordBtn", "saveBtn", "loadBtn",
                     "cleanBtn", "startBtn"})
                if (button(name)->isEnabled())
                    on << QString::fromLatin1(name);
            if (control<QSpinBox>("loopBox")->isEnabled())
                on << QStringLiteral("loopBox");
            if (!t->codeEditor()->isReadOnly())
                on << QStringLiteral("editor");
            return on;
        };
        QSignalSpy starts(t, &ScriptTable::startRunningEvent);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        button("startBtn")->click();
        // The first pass failed at once; the next waits out the rest of a second.
        QTRY_VERIFY(starts.count() == 1 && t->runner()->isIdle());
        QCOMPARE(ends.count(), 0);
        t->hide();
        t->show();
        QCOMPARE(enabled(), QStringList({"startBtn"}));
        t->codeEditor()->document()->setModified(true);
        t->editorContentChanged();
        QCOMPARE(enabled(), QStringList({"startBtn"}));

        QVERIFY(ends.wait(5000));
        QCOMPARE(starts.count(), 2);
        QVERIFY(enabled().contains(QStringLiteral("newBtn")));
        QVERIFY(enabled().contains(QStringLiteral("editor")));
    }

    // A script printing as fast as it can neither floods the GUI thread nor grows the log pane
    // without bound.
    void logPaneIsBounded()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("i = 0;\nwhile (i < 8000) {\n    print(i);\n    i = i + 1;\n}\n");
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        QVERIFY(playToEnd(&ends, 60000));
        QTRY_VERIFY(logLines().last().endsWith(QLatin1String("=== End running ===")));
        QVERIFY2(t->logWindow()->document()->blockCount() <= 5001,
            qPrintable(QString::number(t->logWindow()->document()->blockCount())));
    }

    // The recorder's lines, from whichever thread sends the touch, reach the editor on the GUI
    // thread, also while the window is hidden.
    void recordedLinesReachTheEditorOnTheGuiThread()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        Settings::setValue(Settings::Key::ScriptRecordSens, 0);
        t->updateRecordClickSensSlot(0);
        button("recordBtn")->click();
        t->hide();
        QVERIFY(t->isRecording());
        QList<QThread*> editedOn;
        connect(
            t->codeEditor()->document(), &QTextDocument::contentsChanged, this,
            [&editedOn] { editedOn << QThread::currentThread(); }, Qt::DirectConnection);
        std::thread sender([t] {
            t->recordHook()->recordEvent(0, -1, -1, 4, QString());
            t->recordHook()->recordEvent(1, -1, -1, 4, QString());
        });
        sender.join();
        QTRY_VERIFY(t->codeEditor()->toPlainText().contains(QLatin1String("keycode(4);")));
        for (QThread* thread : qAsConst(editedOn))
            QCOMPARE(thread, QThread::currentThread());
        button("recordBtn")->click();
        QVERIFY(!t->isRecording());
    }

    // Tab and Shift+Tab indent and unindent and never move the focus; Return in the find field
    // finds forwards; an empty find does nothing.
    void editingKeysAndFind()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        QApplication::setActiveWindow(t);
        CodeEditor* editor = t->codeEditor();
        setScript("print(1);\nprint(2);\nprint(1);\n");
        editor->setFocus();
        editor->moveCursor(QTextCursor::Start);
        QTest::keyClick(editor, Qt::Key_Tab);
        QCOMPARE(editor->document()->findBlockByNumber(0).text(), QStringLiteral("    print(1);"));
        QVERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(editor->document()->findBlockByNumber(0).text(), QStringLiteral("print(1);"));
        QVERIFY(editor->hasFocus());

        editor->moveCursor(QTextCursor::Start);
        auto* find = control<QLineEdit>("findLineEdit");
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(editor->textCursor().position(), 0);
        find->setText(QStringLiteral("print(1)"));
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(editor->textCursor().blockNumber(), 0);
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(editor->textCursor().blockNumber(), 2);
        t->findBackwardSlot();
        QCOMPARE(editor->textCursor().blockNumber(), 0);
    }

    // View swaps the editor for the viewer holding the same text, the viewer taking the
    // editor's height.
    void viewSwitching()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        t->resize(759, 506);
        setScript("click(pos(0.5, 0.5));\n");
        auto* splitter = t->findChild<QSplitter*>();
        QVERIFY(splitter);
        QTRY_VERIFY(splitter->sizes().at(0) > 0);
        const QList<int> before = splitter->sizes();
        button("viewBtn")->click();
        QVERIFY(t->codeViewer()->isVisible());
        QVERIFY(!t->codeEditor()->isVisible());
        QCOMPARE(t->codeViewer()->toPlainText(), QStringLiteral("click(pos(0.5, 0.5));\n"));
        QCOMPARE(splitter->sizes().at(1), before.at(0));
        button("viewBtn")->click();
        QVERIFY(t->codeEditor()->isVisible());
        QVERIFY(!t->codeViewer()->isVisible());
        QCOMPARE(splitter->sizes().at(0), before.at(0));
    }
};

VX_TEST_MAIN(TestScriptTable)
#include "tst_scripttable.moc"
