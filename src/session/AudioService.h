#pragma once

#include <QThread>

// The audio channel's thread: reads PCM packets and plays them.
class AudioService : public QThread
{
    Q_OBJECT
public:
    AudioService();
    ~AudioService() override;

protected:
    void run() override;
};
