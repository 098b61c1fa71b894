#include "CmdService.h"

CmdService::CmdService() = default;

CmdService::~CmdService()
{
    qInfo("Receive CmdService destructor");
}

void CmdService::init(QHostAddress address, int port)
{
    mAddress = address;
    mPort = port;
    qInfo("CmdService init at %s:%d", qPrintable(address.toString()), port);
}

void CmdService::setEncodeSize(int width, int height)
{
    mEncodeWidth = width;
    mEncodeHeight = height;
}

void CmdService::restorePhone()
{
    qInfo("restorePhone +++");
    qInfo("restorePhone ---");
}

void CmdService::sendGamepadFile(QSharedPointer<QByteArray> pData)
{
    Q_UNUSED(pData)
    qInfo("sendGamepadFile");
}

void CmdService::sendRawData(QSharedPointer<QByteArray> pData)
{
    qDebug("%s: size: %d", "sendRawData", pData ? pData->size() : 0);
    emit emitTransferDone();
}
