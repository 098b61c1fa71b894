#include "TextService.h"

TextService::TextService() = default;

TextService::~TextService()
{
    qInfo("Receive TextService destructor");
}

void TextService::init(QHostAddress address, int port)
{
    mAddress = address;
    mPort = port;
    qInfo("TextService init at %s:%d", qPrintable(address.toString()), port);
}
