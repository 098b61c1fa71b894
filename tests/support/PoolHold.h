#pragma once

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vxtest {

// Holds Qt's global thread pool: one thread, kept busy until it is let go. A call that hands
// work to the pool and waits for it cannot return while the pool is held.
class PoolHold
{
public:
    PoolHold()
    {
        pool()->setMaxThreadCount(1);
        hold();
    }

    ~PoolHold()
    {
        mGate.release();
        pool()->waitForDone();
        pool()->setMaxThreadCount(QThread::idealThreadCount());
    }

    // Runs `call` on this thread while the pool is held. The held thread is let go once `call`
    // returns, or after `patienceMs` if it has not by then; true when it returned first.
    bool returnsWhileHeld(const std::function<void()>& call, int patienceMs)
    {
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
        bool letGo = false;
        std::thread watch([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!returned.wait_for(
                    lock, std::chrono::milliseconds(patienceMs), [&] { return done; })) {
                letGo = true;
                mGate.release();
            }
        });
        call();
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        returned.notify_all();
        watch.join();
        if (!letGo)
            mGate.release();
        pool()->waitForDone();
        hold();
        return !letGo;
    }

private:
    static QThreadPool* pool() { return QThreadPool::globalInstance(); }

    void hold()
    {
        pool()->start([this] {
            mStarted.release();
            mGate.acquire();
        });
        mStarted.acquire();
    }

    QSemaphore mGate;
    QSemaphore mStarted;
};

} // namespace vxtest
