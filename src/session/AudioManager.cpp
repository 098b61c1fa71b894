/*
 * Relays playback calls to a single PlaybackDevice that start() creates and release() deletes.
 * Before start() the play, pause and packet signals have no receiver, so they do nothing, and
 * stop() and setVolume() return on the null pointer. Calling start() again keeps the existing
 * device; after release() it builds and connects a fresh one.
 */
#include "session/AudioManager.h"

#include "session/PlaybackDevice.h"

#include <QThread>

AudioManager::AudioManager(QObject* parent)
    : QObject(parent)
{ }

AudioManager::~AudioManager()
{
    qInfo("~AudioManager");
    release();
}

void AudioManager::start()
{
    qInfo("AudioManager::start");
    if (mDevice)
        return;
    mDevice = new PlaybackDevice(this);
    // Same thread on both ends: these connections are direct calls.
    connect(this, &AudioManager::playThreadAudio, mDevice, &PlaybackDevice::play);
    connect(this, &AudioManager::pauseThreadAudio, mDevice, &PlaybackDevice::pause);
    connect(this, &AudioManager::transferAudioData, mDevice, &PlaybackDevice::writeData);
    connect(this, &AudioManager::setVolumeThreadAudio, mDevice, &PlaybackDevice::setVolume);
    mDevice->start();
    qInfo("Thread id 0x%0llx initAudio\n",
        static_cast<unsigned long long>(reinterpret_cast<quintptr>(QThread::currentThreadId())));
}

void AudioManager::stop()
{
    if (mDevice)
        mDevice->stop();
}

void AudioManager::play()
{
    emit playThreadAudio();
}

void AudioManager::pause()
{
    emit pauseThreadAudio();
}

void AudioManager::release()
{
    // Deleting the device also ends its signal connections, and deleting null is harmless, so the
    // destructor may follow an earlier release().
    delete mDevice;
    mDevice = nullptr;
}

void AudioManager::writeAudio(const char* data, int length)
{
    emit transferAudioData(data, length);
}

void AudioManager::setVolume(int value)
{
    if (mDevice)
        mDevice->setVolume(value);
}
