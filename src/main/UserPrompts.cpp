/*
 * Shows the questions and messages of the adb, command and log services as dialogs and hands the
 * answers back to them. Dialogs are opened with show(), not exec(), so the asking signal returns
 * at once and the answer arrives later through a call on the service. A service can be gone by
 * then, so the handlers check for it first. Cancelling a file or device dialog also answers, with
 * an empty string, so the service is not left waiting.
 */
#include "main/UserPrompts.h"

#include "core/LogService.h"
#include "link/AdbService.h"
#include "session/CmdService.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>

UserPrompts::UserPrompts(QObject* parent)
    : QObject(parent)
{ }

UserPrompts::~UserPrompts()
{
    // The chooser has no parent and is kept between questions, not deleted on close, so it has to
    // be deleted here.
    delete mDeviceChooser.data();
}

void UserPrompts::showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    Qt::TextFormat format, QObject* context, std::function<void(QMessageBox::StandardButton)> done)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(format);
    auto* buttonBox = box->findChild<QDialogButtonBox*>();
    // Each pass tests one bit of the button set, so the buttons are added in the order of their
    // flag values. Without a requested default, the first button with the accept role becomes it;
    // with Ok and Cancel and Cancel requested, Ok is passed over.
    for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
        const uint standard = buttons & mask;
        if (!standard)
            continue;
        QPushButton* button = box->addButton(QMessageBox::StandardButton(standard));
        if (box->defaultButton())
            continue;
        if ((defaultButton == QMessageBox::NoButton && buttonBox
                && buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
            || (defaultButton != QMessageBox::NoButton && standard == uint(defaultButton)))
            box->setDefaultButton(button);
    }
    if (done) {
        // done runs only while context lives. A null context looks the same as a deleted one, so a
        // caller that passes done must pass a context too.
        const QPointer<QObject> guard(context);
        connect(box, &QDialog::finished, box, [box, guard, done](int result) {
            if (!guard)
                return;
            // Deletion on close waits for the event loop, so the box and its clicked button still
            // exist here.
            done(result == -1 ? QMessageBox::Cancel : box->standardButton(box->clickedButton()));
        });
    }
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

void UserPrompts::watchAdb(AdbService* adb)
{
    mAdb = adb;
    connect(adb, &AdbService::chooseDevice, this, &UserPrompts::chooseDevice);
    connect(adb, &AdbService::confirmRemoveForwards, this, [adb] {
        // adb is both captured and passed as context: the answer's lambda holds a plain pointer,
        // and showBox() skips the lambda once the object is gone.
        showBox(QMessageBox::Information, QStringLiteral("Confirm to connect device"),
            QStringLiteral("Device already connected\nClick Ok to reconnect"), QMessageBox::Ok,
            QMessageBox::Cancel, Qt::AutoText, adb, [adb](QMessageBox::StandardButton answer) {
                adb->removeForwardsAnswered(answer == QMessageBox::Ok);
            });
    });
}

void UserPrompts::chooseDevice(const QStringList& serials)
{
    if (!mDeviceChooser)
        mDeviceChooser = new QInputDialog;
    QInputDialog* dialog = mDeviceChooser.data();
    // Drops the handler of an earlier question that is still open. Without this, one click would
    // send deviceChosen() once for each question asked.
    dialog->disconnect(this);
    dialog->setOption(QInputDialog::UseListViewForComboBoxItems, true);
    dialog->setComboBoxItems(serials);
    dialog->setWindowTitle(QStringLiteral("Choose connect device"));
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        dialog->disconnect(this);
        if (mAdb)
            mAdb->deviceChosen(result == QDialog::Accepted ? dialog->textValue() : QString());
    });
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

void UserPrompts::watchCommands(CmdService* cmd)
{
    connect(cmd, &CmdService::chooseReceiveFolder, this, [cmd](const QString& suggested) {
        auto* dialog = new QFileDialog(
            nullptr, CmdService::tr("Vexorin - Select folder to save"), suggested);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        const QPointer<CmdService> guard(cmd);
        connect(dialog, &QDialog::finished, dialog, [dialog, guard](int result) {
            if (!guard)
                return;
            // value(0) yields an empty URL if nothing is selected, and toLocalFile() yields an
            // empty string for a URL that is not a local file, so both end like a cancel.
            const QString folder = result == QDialog::Accepted
                ? dialog->selectedUrls().value(0).toLocalFile()
                : QString();
            guard->receiveFolderChosen(folder);
        });
        // Modality has to be set before show() to take effect on the window.
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    });
    connect(cmd, &CmdService::confirmOverwrite, this, [cmd](const QString& fileName) {
        showBox(QMessageBox::Information, CmdService::tr("Overwrite Confirm"),
            CmdService::tr("File %1 already exist\nOverwrite it?").arg(fileName),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, Qt::AutoText, cmd,
            [cmd](QMessageBox::StandardButton answer) {
                // Any answer other than Ok, closing the box included, keeps the existing file's
                // overwrite unconfirmed.
                cmd->overwriteAnswered(answer == QMessageBox::Ok);
            });
    });
    connect(cmd, &CmdService::showWarning, this, [cmd](const QString& title, const QString& text) {
        // There is nothing to choose, but the service is still told when the warning has been
        // closed.
        showBox(QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton,
            Qt::AutoText, cmd, [cmd](QMessageBox::StandardButton) { cmd->warningClosed(); });
    });
}

void UserPrompts::watchLog(LogService* log)
{
    connect(log, &LogService::showInformation, this, [](const QString& title, const QString& text) {
        // The texts carry paths and server words: never rich text.
        showBox(QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton,
            Qt::PlainText, nullptr, {});
    });
    connect(log, &LogService::askLogFilePath, this, [log](const QString& defaultName) {
        auto* dialog = new QFileDialog(nullptr, QStringLiteral("Save Log"), defaultName,
            QStringLiteral("Log(*.log);;All Files (*)"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Save mode accepts a name that does not exist yet, and the dialog itself asks before an
        // existing file is taken.
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        const QPointer<LogService> guard(log);
        connect(dialog, &QDialog::finished, dialog, [dialog, guard](int result) {
            if (!guard)
                return;
            const QString path = result == QDialog::Accepted
                ? dialog->selectedUrls().value(0).toLocalFile()
                : QString();
            guard->logFilePathChosen(path);
        });
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    });
}
