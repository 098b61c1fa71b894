#include "core/LogService.h"

#include "core/Global.h"
#include "core/LogHandler.h"
#include "core/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

constexpr int kFtpPort = 21;
// Size of the body handed to a put; compared with the progress the reply reports.
const char kBodySizeProperty[] = "vxBodySize";
const char kBytesSentProperty[] = "vxBytesSent";

const QString kLogcatHeader = QStringLiteral("\r\n === logcat === \r\n");

// How often the logcat thread looks whether the service is going away.
constexpr int kLogcatPollMs = 100;

bool keptInFileName(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
        || u == '_' || u == '-';
}

} // namespace

LogService::LogService() = default;

LogService::~LogService()
{
    qInfo("Receive LogService destructor");
    for (QThread* thread : qAsConst(logcatThreads))
        thread->requestInterruption();
    for (QThread* thread : qAsConst(logcatThreads)) {
        thread->wait();
        delete thread;
    }
}

void LogService::setPhoneLogSource(std::function<PhoneLogSource()> source)
{
    phoneLogSource = std::move(source);
}

QString LogService::logFileName(const QString& prefix, const QDateTime& when)
{
    QString kept;
    for (const QChar c : prefix) {
        if (kept.size() >= kPrefixMaxChars)
            break;
        if (keptInFileName(c))
            kept.append(c);
    }
    QString name = QStringLiteral("VX_");
    if (!kept.isEmpty())
        name += kept + QLatin1Char('_');
    return name + when.toString(QStringLiteral("yyyy-MM-dd_hhmmss")) + QStringLiteral(".log");
}

void LogService::collectUploadText(std::function<void(const QString&)> done)
{
    QString text;
    {
        QMutexLocker lock(&gLogMutex);
        text += QStringLiteral("\r\n === Critical Log === \r\n");
        for (const QString& line : qAsConst(gCriticalLogLines))
            text += line;
        text += QStringLiteral("\r\n === Debug Log === \r\n");
        for (const QString& line : qAsConst(gDebugLogLines))
            text += line;
    }
    if (!gIsEmulator) {
        done(text);
        return;
    }
    collectPhoneLog([text, done](const QString& block) { done(text + block); });
}

void LogService::collectPhoneLog(std::function<void(const QString&)> done)
{
    QString block = kLogcatHeader;
    const PhoneLogSource source = phoneLogSource ? phoneLogSource() : PhoneLogSource();
    if (source.serial.isEmpty()) {
        block += QStringLiteral("adb device did not connect");
        done(block);
        return;
    }
    const QString adbPath = source.adbPath;
    const QString serial = source.serial;
    QThread* thread = QThread::create([this, adbPath, serial, block, done]() {
        QByteArray output = runLogcat(adbPath, serial);
        const int nul = output.indexOf('\0');
        if (nul >= 0)
            output.truncate(nul);
        const QString text = block + QString::fromUtf8(output);
        QMetaObject::invokeMethod(
            this, [done, text] { done(text); }, Qt::QueuedConnection);
    });
    logcatThreads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread] {
        if (logcatThreads.removeOne(thread))
            thread->deleteLater();
    });
    thread->start();
}

QByteArray LogService::runLogcat(const QString& adbPath, const QString& serial)
{
    // The serial came from the adb server: it travels as an argument of its own, never inside a
    // command line, and the output is read from the pipe rather than from a shared file.
    QProcess process;
    process.setProgram(QDir::toNativeSeparators(adbPath));
    process.setArguments({QStringLiteral("-s"), serial, QStringLiteral("logcat"),
        QStringLiteral("-t"), QStringLiteral("2000")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start();

    QByteArray output;
    bool capped = false;
    const auto take = [&]() {
        const QByteArray chunk = process.readAllStandardOutput();
        const int room = kLogcatMaxBytes - output.size();
        if (chunk.size() > room) {
            output.append(chunk.constData(), room);
            if (!capped)
                qWarning("logcat output above %d bytes, the rest is dropped", kLogcatMaxBytes);
            capped = true;
        } else {
            output.append(chunk);
        }
    };
    if (!process.waitForStarted(kLogcatWaitMs)) {
        qWarning("logcat could not be started: %s", qPrintable(process.errorString()));
        return output;
    }
    // Waits in short steps, so that a service going away is not held up for long.
    const auto stopping = [] { return QThread::currentThread()->isInterruptionRequested(); };
    while (clock.elapsed() < kLogcatWaitMs && !stopping()) {
        const int step = qMin(kLogcatPollMs, int(kLogcatWaitMs - clock.elapsed()));
        if (process.waitForReadyRead(step)) {
            take();
            continue;
        }
        // No more output: the process has ended or closed its output.
        if (process.state() == QProcess::NotRunning)
            break;
        if (process.waitForFinished(0))
            break;
    }
    take();
    if (process.state() != QProcess::NotRunning) {
        qWarning("logcat still running after %d ms, stopped", kLogcatWaitMs);
        process.kill();
        process.waitForFinished(1000);
    }
    return output;
}

void LogService::logToFile(QString filePrefix)
{
    if (fileRequested) {
        qWarning("logToFile: a file is already being asked for");
        return;
    }
    fileRequested = true;
    emit askLogFilePath(logFileName(filePrefix, QDateTime::currentDateTime()));
}

void LogService::logFilePathChosen(const QString& path)
{
    if (!fileRequested) {
        qWarning("logFilePathChosen: no file was asked for");
        return;
    }
    fileRequested = false;
    if (path.isEmpty()) {
        // A cancelled dialog.
        emit showInformation(
            QStringLiteral("Unable to open file"), QStringLiteral("No file name specified"));
        return;
    }
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        emit showInformation(QStringLiteral("Unable to open file"), file->errorString());
        return;
    }
    QString text;
    {
        QMutexLocker lock(&gLogMutex);
        text += QStringLiteral("\r\n === Critical logcat === \r\n");
        for (const QString& line : qAsConst(gCriticalLogLines))
            text += line;
        text += QStringLiteral("\r\n === Debug logcat === \r\n");
        for (const QString& line : qAsConst(gDebugLogLines))
            text += line;
    }
    const auto finish = [this, file, path](const QString& rest) {
        QTextStream out(file.get());
        out << rest;
        out.flush();
        file->close();
        emit showInformation(
            QStringLiteral("Save Confirm"), QStringLiteral("Log has been save to \r\n") + path);
    };
    if (!gIsEmulator) {
        finish(text);
        return;
    }
    collectPhoneLog([finish, text](const QString& block) { finish(text + block); });
}

void LogService::logToFile()
{
    logToFile(QString());
}

void LogService::logToCloud(QString filePrefix)
{
    // The server and account come with the installation; without an FTP server nothing is sent.
    QString base
        = Settings::value(Settings::Key::LogUploadUrl, Settings::Default::LogUploadUrl).toString();
    const QUrl baseUrl(base);
    if (base.isEmpty() || !baseUrl.isValid() || baseUrl.scheme() != QLatin1String("ftp")
        || baseUrl.host().isEmpty()) {
        qWarning("upload to cloud skipped: no FTP log server is set");
        loadError(QNetworkReply::ProtocolUnknownError);
        return;
    }
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');

    const QString name = logFileName(filePrefix, QDateTime::currentDateTime());
    collectUploadText([this, base, name](const QString& text) { upload(base, name, text); });
}

void LogService::upload(const QString& base, const QString& name, const QString& text)
{
    const QByteArray body = text.toUtf8();

    if (!manager)
        manager = new QNetworkAccessManager(this);
    QUrl url(base + QStringLiteral("uploads/") + name);
    url.setPort(kFtpPort);
    url.setUserName(
        Settings::value(Settings::Key::LogUploadUser, Settings::Default::LogUploadUser).toString(),
        QUrl::DecodedMode);
    url.setPassword(
        Settings::value(Settings::Key::LogUploadPassword, Settings::Default::LogUploadPassword)
            .toString(),
        QUrl::DecodedMode);
    qInfo("upload to cloud: %s, %d bytes", qPrintable(name), int(body.size()));

    reply = manager->put(QNetworkRequest(url), body);
    ++uploadsRunning;
    reply->setProperty(kBodySizeProperty, qlonglong(body.size()));
    reply->setProperty(kBytesSentProperty, qlonglong(0));
    connect(reply, &QNetworkReply::errorOccurred, this, &LogService::loadError);
    connect(reply, &QNetworkReply::uploadProgress, this, &LogService::uploadProgress);
    connect(reply, &QNetworkReply::finished, this, &LogService::uploadDone);
}

void LogService::logToCloud()
{
    logToCloud(QString());
}

void LogService::uploadProgress(qlonglong bytesSent, qlonglong bytesTotal)
{
    Q_UNUSED(bytesTotal)
    // Kept so that uploadDone can tell a stored file from a put that never sent its body.
    if (auto* source = qobject_cast<QNetworkReply*>(sender()))
        source->setProperty(kBytesSentProperty, bytesSent);
}

void LogService::loadError(QNetworkReply::NetworkError code)
{
    // The reply's own error text carries the URL with the account: only the number is kept.
    qWarning("upload to cloud error: %d", int(code));
    emit showInformation(QStringLiteral("Upload Confirm"),
        QStringLiteral("upload to cloud error: %1").arg(int(code)));
}

void LogService::releaseUpload(QNetworkReply* done)
{
    if (done == reply)
        reply = nullptr;
    // Later: the slots still read it.
    done->deleteLater();
    if (--uploadsRunning > 0)
        return;
    uploadsRunning = 0;
    // The FTP connection would wait in the manager's cache for another upload, with its
    // sockets, long after this one is over. Closed from the event loop: the connection is
    // still finishing its own last command while its reply reports the end.
    QTimer::singleShot(0, this, [this] {
        if (uploadsRunning == 0 && manager)
            manager->clearConnectionCache();
    });
}

void LogService::uploadDone()
{
    auto* done = qobject_cast<QNetworkReply*>(sender());
    if (!done)
        done = reply;
    if (!done)
        return;
    releaseUpload(done);
    if (done->error() != QNetworkReply::NoError)
        return;
    // The FTP client reports success without sending anything when the server refuses a step
    // it treats as optional; only a put whose whole body went out counts as stored.
    const qlonglong size = done->property(kBodySizeProperty).toLongLong();
    const qlonglong sent = done->property(kBytesSentProperty).toLongLong();
    if (size <= 0 || sent != size) {
        qWarning("upload to cloud not stored: %lld of %lld bytes sent", sent, size);
        loadError(QNetworkReply::UnknownContentError);
        return;
    }
    qInfo("upload to cloud done");
    emit showInformation(
        QStringLiteral("Upload Confirm"), QStringLiteral("Log has uploaded to the cloud"));
}
