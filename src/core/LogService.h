#pragma once

#include <QDateTime>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <functional>

#include <functional>

class QNetworkAccessManager;
class QThread;

// Takes the in-memory log out of the process: uploads it, with the phone's own log on the ADB
// road, as one text file to the log server over FTP, or saves the same text to a file the user
// picks. Lives in the GUI thread; the phone's log is read on a thread of its own, and what the
// user is told or asked leaves as signals.
class LogService : public QObject
{
    Q_OBJECT
public:
    LogService();
    ~LogService() override;

    // Where the phone's own log comes from on the ADB road: the adb tool and the device's serial
    // (empty while no device is connected).
    struct PhoneLogSource
    {
        QString adbPath;
        QString serial;
    };
    // Set by whoever builds the service; without one the upload says no device is connected.
    void setPhoneLogSource(std::function<PhoneLogSource()> source);

    // "VX_" [prefix "_"] "yyyy-MM-dd_hhmmss" ".log". The prefix usually names the device, which
    // a peer reported: only letters, digits, '.', '_' and '-' of it are kept.
    static QString logFileName(const QString& prefix, const QDateTime& when);
    // Hands the text that logToCloud uploads to `done`, once the phone's log is in.
    void collectUploadText(std::function<void(const QString&)> done);
    // The reply of the upload started last, while it runs; null once it has finished.
    QNetworkReply* currentReply() const { return reply; }

    // Bounds on what the phone-log step waits for and keeps.
    static constexpr int kLogcatWaitMs = 30000;
    static constexpr int kLogcatMaxBytes = 8 * 1024 * 1024;
    static constexpr int kPrefixMaxChars = 64;

public slots:
    void logToFile(QString filePrefix);
    void logToFile();
    void logToCloud(QString filePrefix);
    void logToCloud();
    void uploadProgress(qlonglong bytesSent, qlonglong bytesTotal);
    void loadError(QNetworkReply::NetworkError code);
    void uploadDone();
    // The file logToFile asked for; empty when the choice was cancelled.
    void logFilePathChosen(const QString& path);

signals:
    // A notice for the user (plain text).
    void showInformation(const QString& title, const QString& text);
    // Asks for the file to save the log to (answered with logFilePathChosen).
    void askLogFilePath(const QString& defaultName);

private:
    // Hands "\r\n === logcat === \r\n" and the phone's last 2000 log lines, or the no-device
    // text, to `done`.
    void collectPhoneLog(std::function<void(const QString&)> done);
    // Runs in a thread of its own.
    static QByteArray runLogcat(const QString& adbPath, const QString& serial);

    void upload(const QString& base, const QString& name, const QString& text);
    // Ends one upload: its reply goes, and once no upload runs any more, so does the server
    // connection the manager would otherwise keep for a later one.
    void releaseUpload(QNetworkReply* done);

    std::function<PhoneLogSource()> phoneLogSource;
    // One manager for every upload, made by the first.
    QNetworkAccessManager* manager = nullptr;
    QNetworkReply* reply = nullptr;
    int uploadsRunning = 0;
    // Threads reading the phone's log; waited for when the service goes.
    QList<QThread*> logcatThreads;
    bool fileRequested = false;
};
