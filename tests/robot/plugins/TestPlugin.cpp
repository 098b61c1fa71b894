// The AI-model plug-ins of the tests, one source built once per variant (VX_PLUGIN_<VARIANT>):
//   GOOD           conforming: copies each frame to its picture, one nextEvent per frame
//   MINOR_FF       GOOD with version 1.255
//   BAD_MAGIC      the magic stored big-endian (the bytes V, X, A, I)
//   BAD_MAJOR      version 2.0
//   MAJOR_ZERO     version 0.0
//   NO_DESCRIPTOR  exports no AMI
//   SMALL_PRIVATE  asks for a block smaller than its operation table (VX_PLUGIN_PRIVATE_SIZE,
//                  default 16)
//   FAILING_OPEN   open answers -1
//   EVENTS         per frame: a drag down-move-up, a touch with an out-of-range code, a key
//   SLOW           process takes VX_PLUGIN_SLOW_MS (default 1500); nextEvent keeps asking for
//                  another call 20 ms later and never ends its frame; pause answers 0
//
// Every call is appended to the file named by VX_PLUGIN_TRACE, one line each, including the
// library's loading and unloading, so a test sees what the host called, in which order and
// whether the library was still there.

#include "robot/AmiPlugin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

std::mutex traceMutex;

void trace(const std::string& line)
{
    const char* path = std::getenv("VX_PLUGIN_TRACE");
    if (!path || !*path)
        return;
    std::lock_guard<std::mutex> lock(traceMutex);
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

[[maybe_unused]] int envInt(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

struct Private
{
    ModelPrivateApi api; // first: the host reads it from the head of the block
    int width = 0;
    int height = 0;
    int format = 0;
    int depth = 0;
    int step = 0;
    AmiLogCallback log;
};

Private* self(void* priv)
{
    return static_cast<Private*>(priv);
}

int pluginInit(void* priv, int width, int height, int format, int depth)
{
    Private* p = self(priv);
    p->width = width;
    p->height = height;
    p->format = format;
    p->depth = depth;
    trace("init " + std::to_string(width) + " " + std::to_string(height) + " "
        + std::to_string(format) + " " + std::to_string(depth));
    if (p->log) {
        const std::string text
            = "model ready for " + std::to_string(width) + "x" + std::to_string(height);
        p->log(text.c_str(), 0);
    }
    return 0;
}

void pluginSetLogCallback(void* priv, AmiLogCallback callback)
{
    trace("setLogCallback");
    self(priv)->log = callback;
}

void pluginSetView(void*, int view)
{
    trace("setView " + std::to_string(view));
}

void pluginReserved1(void*, int, int)
{
    trace("reserved1");
}

int pluginReserved2(void*)
{
    trace("reserved2");
    return 0;
}

void pluginProcess(void* priv, const unsigned char* src, unsigned char* dst, int)
{
    Private* p = self(priv);
    p->step = 0;
#if defined(VX_PLUGIN_SLOW)
    trace("process begin");
    std::this_thread::sleep_for(std::chrono::milliseconds(envInt("VX_PLUGIN_SLOW_MS", 1500)));
    trace("process end");
    (void)src;
    (void)dst;
#else
    // Reads and writes exactly the frame size it was given at init: a host handing a smaller
    // buffer shows up under the sanitizers and in the picture.
    const size_t bytes = size_t(p->width) * size_t(p->height) * size_t(p->depth / 8);
    if (bytes > 0)
        std::memcpy(dst, src, bytes);
    char line[96];
    std::snprintf(
        line, sizeof line, "process first %02x%02x%02x%02x", src[0], src[1], src[2], src[3]);
    trace(line);
#endif
}

int pluginNextEvent(void* priv, int* action, int* x, int* y, int* code, int now, int* waitUntil)
{
    Private* p = self(priv);
    trace("nextEvent " + std::to_string(p->step));
#if defined(VX_PLUGIN_EVENTS)
    struct Step
    {
        int action, x, y, code, delay;
    };
    // delay: -1 ends the frame, 0 asks for the next call at once.
    static const Step steps[] = {
        {0, 100, 50, 0, 30}, // down
        {2, 120, 60, 0, 30}, // move
        {1, 120, 60, 0, 0}, // up
        {0, 10, 10, 16, 0}, // a finger beyond the pointer table
        {0, -1, -1, 4, 0}, // key press
        {1, -1, -1, 4, -1}, // key release; the frame ends
    };
    if (p->step >= int(sizeof steps / sizeof steps[0]))
        return 0;
    const Step& s = steps[p->step++];
    *action = s.action;
    *x = s.x;
    *y = s.y;
    *code = s.code;
    *waitUntil = s.delay < 0 ? 0 : now + s.delay;
    return 1;
#elif defined(VX_PLUGIN_SLOW)
    ++p->step;
    *waitUntil = now + 20;
    return 0;
#else
    (void)action;
    (void)x;
    (void)y;
    (void)code;
    (void)now;
    *waitUntil = 0;
    return 0;
#endif
}

int pluginPrepare(void* priv)
{
    trace("prepare");
    if (self(priv)->log)
        self(priv)->log("prepared", 0);
    return 1;
}

int pluginPlay(void*)
{
    trace("play");
    return 1;
}

int pluginPause(void*)
{
    trace("pause");
#if defined(VX_PLUGIN_SLOW)
    return 0; // an answer a test can tell from the stop's
#else
    return 1;
#endif
}

int pluginStop(void*)
{
    trace("stop");
    return 1;
}

int getPrivateSize(int width, int height)
{
    trace("getPrivateSize " + std::to_string(width) + " " + std::to_string(height));
#if defined(VX_PLUGIN_SMALL_PRIVATE)
    return envInt("VX_PLUGIN_PRIVATE_SIZE", 16);
#else
    return int(sizeof(Private));
#endif
}

int openModel(void* priv)
{
    trace("open");
    // The block is zero-filled memory; the model makes its own objects in it.
    Private* p = new (priv) Private;
    p->api = {pluginInit, pluginSetLogCallback, pluginSetView, pluginReserved1, pluginReserved2,
        pluginProcess, pluginNextEvent, pluginPrepare, pluginPlay, pluginPause, pluginStop};
#if defined(VX_PLUGIN_FAILING_OPEN)
    // Refuses after having written its table: the host must not use it.
    p->~Private();
    return -1;
#else
    return 0;
#endif
}

void closeModel(void* priv)
{
    trace("close");
    self(priv)->~Private();
}

const ModelApi api = {getPrivateSize, openModel, closeModel};

struct LoadTrace
{
    LoadTrace() { trace("loaded"); }
    ~LoadTrace() { trace("unloaded"); }
} loadTrace;

} // namespace

#if defined(VX_PLUGIN_BAD_MAGIC)
#define VX_MAGIC                                                                                   \
    ((std::uint32_t('I') << 24) | (std::uint32_t('A') << 16) | (std::uint32_t('X') << 8) | 'V')
#else
#define VX_MAGIC AMI_MAGIC
#endif

#if defined(VX_PLUGIN_BAD_MAJOR)
#define VX_VERSION 0x0200
#elif defined(VX_PLUGIN_MAJOR_ZERO)
#define VX_VERSION 0x0000
#elif defined(VX_PLUGIN_MINOR_FF)
#define VX_VERSION 0x01ff
#else
#define VX_VERSION AMI_VERSION
#endif

#if !defined(VX_PLUGIN_NO_DESCRIPTOR)
AMI_DESCRIPTOR = {VX_MAGIC, VX_VERSION, 0, VX_PLUGIN_NAME, "Vexorin tests", &api};
#endif
