#include "BoardService.h"

BoardService::BoardService() = default;

BoardService::~BoardService()
{
    qInfo("Receive BoardService destructor");
}

void BoardService::setDownloadMode(int state)
{
    emit signalDownloadMode(state);
}

void BoardService::prepareUpdate() {}
