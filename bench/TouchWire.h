#pragma once

// The phone's end of the touch channel for the benchmarks: a loopback listener whose reader
// thread, blocked in recv(), stamps each frame as its last byte comes in and notes the touch
// action it carries. Plain POSIX sockets; nothing here comes from the program.

#include "Bench.h"

#include <QtGlobal>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

class TouchWire
{
public:
    struct Frame
    {
        Clock::time_point stamp;
        // The TouchAction's action (its first field), or -1 for any other payload.
        int action = -1;
    };

    bool listen()
    {
        mServer = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mServer < 0 || ::bind(mServer, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(mServer, 1) != 0
            || ::getsockname(mServer, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { run(); });
        return true;
    }

    ~TouchWire()
    {
        if (mClient >= 0)
            ::shutdown(mClient, SHUT_RDWR);
        if (mServer >= 0)
            ::shutdown(mServer, SHUT_RDWR);
        if (mThread.joinable())
            mThread.join();
        if (mClient >= 0)
            ::close(mClient);
        if (mServer >= 0)
            ::close(mServer);
    }

    quint16 port() const { return mPort; }
    int frames() const { return mCount.load(); }
    Clock::time_point stamp(int i) { return frame(i).stamp; }
    Frame frame(int i)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFrames.at(size_t(i));
    }

private:
    void run()
    {
        mClient = ::accept(mServer, nullptr, nullptr);
        if (mClient < 0)
            return;
        std::vector<unsigned char> buffer;
        unsigned char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(mClient, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            const auto now = Clock::now();
            buffer.insert(buffer.end(), chunk, chunk + n);
            // Two equal big-endian lengths, then the payload: the type 0x8001 and a TouchAction
            // whose first field (tag 0x08) is the action, a one-byte varint for the touches.
            while (buffer.size() >= 8) {
                const quint32 length = (quint32(buffer[0]) << 24) | (quint32(buffer[1]) << 16)
                    | (quint32(buffer[2]) << 8) | quint32(buffer[3]);
                if (buffer.size() < 8 + size_t(length))
                    break;
                Frame frame;
                frame.stamp = now;
                if (length >= 4 && buffer[8] == 0x80 && buffer[9] == 0x01 && buffer[10] == 0x08
                    && buffer[11] < 0x80)
                    frame.action = buffer[11];
                buffer.erase(buffer.begin(), buffer.begin() + 8 + long(length));
                std::lock_guard<std::mutex> lock(mMutex);
                mFrames.push_back(frame);
                ++mCount;
            }
        }
    }

    int mServer = -1;
    int mClient = -1;
    quint16 mPort = 0;
    std::thread mThread;
    std::mutex mMutex;
    std::vector<Frame> mFrames;
    std::atomic<int> mCount {0};
};

} // namespace bench
