/*
 * Opens the settings store through short-lived default QSettings objects, so the names put on the
 * application object decide which store is reached and applyIdentity has to run before the other
 * functions. secureStore narrows the file's access to its owner.
 */
#include "core/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace Settings {

QVariant value(const QString& key, const QVariant& defaultValue)
{
    return QSettings().value(key, defaultValue);
}

void setValue(const QString& key, const QVariant& value)
{
    QSettings().setValue(key, value);
}

void applyIdentity()
{
    QCoreApplication::setOrganizationName(kOrganization);
    QCoreApplication::setApplicationName(kApplication);
    QCoreApplication::setOrganizationDomain(kDomain);
}

bool secureStore()
{
    const QString path = QSettings().fileName();
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return true; // not a file-backed store
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Permissions can be set only on a file that exists, so a missing store is first created
    // empty, which lets it be private before a password is written.
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            qWarning("settings store %s cannot be created", qPrintable(path));
            return false;
        }
        file.close();
    }
    if (!file.setPermissions(ownerOnly)) {
        qWarning("settings store %s cannot be made private", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace Settings
