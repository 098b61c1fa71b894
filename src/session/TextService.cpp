#include "TextService.h"

TextService::TextService() = default;

TextService::~TextService()
{
    qInfo("Receive TextService destructor");
}
