/*
 * Checks the settings store on disk and the values read back through it. The identity is applied
 * before any test because a default-constructed QSettings derives its file path from the
 * application's identity. All tests then share that one store, and Qt Test runs them in
 * declaration order, so values written by one are still there for the next until the store is
 * cleared.
 */
#include "VxTest.h"
#include "core/Settings.h"

#include <QFileInfo>
#include <QSettings>
#include <sys/stat.h>

class TestSettings : public QObject
{
    Q_OBJECT

private:
    // Gives 0 when stat fails, so a missing file fails a comparison with 0600. The mask drops the
    // file type bits: 0100600 becomes 0600.
    static mode_t modeOf(const QString& path)
    {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return 0;
        return info.st_mode & 0777;
    }

private slots:
    void initTestCase() { Settings::applyIdentity(); }

    void storeLivesInTheUsersConfigFolder()
    {
        const QString path = QSettings().fileName();
        QVERIFY2(path.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")), qPrintable(path));
        QVERIFY(path.endsWith(QLatin1String("Vexorin/vexorin.conf")));
    }

    void storeIsReadableByItsOwnerOnly()
    {
        QVERIFY(Settings::secureStore());
        const QString path = QSettings().fileName();
        QCOMPARE(modeOf(path), mode_t(0600));

        // Rewrites by QSettings keep the mode.
        Settings::setValue(Settings::Key::LogUploadPassword, QStringLiteral("secret"));
        {
            QSettings settings;
            settings.setValue(Settings::Key::AudioVolume, 42);
            // QSettings delays its writes; sync() forces the rewrite now, so status() reports its
            // outcome and the mode is checked on the rewritten file.
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QCOMPARE(Settings::value(Settings::Key::AudioVolume, Settings::Default::AudioVolume).toInt(), 42);
        QCOMPARE(modeOf(path), mode_t(0600));
    }

    void aFreshStoreReadsTheDefaults()
    {
        // Drops what earlier tests stored, such as the volume 42, so that reads fall back to the
        // default passed in.
        QSettings().clear();
        QCOMPARE(Settings::value(Settings::Key::EnableEmulator, Settings::Default::EnableEmulator).toBool(), false);
        QCOMPARE(Settings::value(Settings::Key::UseOpenGl, Settings::Default::UseOpenGl).toBool(), true);
        QCOMPARE(Settings::value(Settings::Key::Bitrate, Settings::Default::Bitrate).toInt(), 10000000);
        // No built-in engineer keywords: both actions stay off until the installation sets one.
        QVERIFY(Settings::value(Settings::Key::EngineerKeyword, Settings::Default::EngineerKeyword)
                    .toString()
                    .isEmpty());
        QVERIFY(Settings::value(Settings::Key::EngineerUploadKeyword,
                                Settings::Default::EngineerUploadKeyword)
                    .toString()
                    .isEmpty());
    }

    void askDisconnectWrittenAsNumberReadsAsFalse()
    {
        // QVariant::toBool() gives false for the number 0 and also for the text "0", the form an
        // INI file keeps.
        Settings::setValue(Settings::Key::AskDisconnect, 0);
        QCOMPARE(Settings::value(Settings::Key::AskDisconnect, Settings::Default::AskDisconnect).toBool(), false);
    }
};

VX_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
