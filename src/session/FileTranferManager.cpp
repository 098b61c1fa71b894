#include "FileTranferManager.h"

FileTranferManager::~FileTranferManager()
{
    qInfo("~FileTranferManager()");
}

void FileTranferManager::receiveFileInfo(QString filepath)
{
    qInfo("receiveFileInfo %s: file transfer not available yet", qPrintable(filepath));
}

void FileTranferManager::receiveTransferdone() {}
