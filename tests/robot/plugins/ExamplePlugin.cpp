// A minimal AI-model plug-in for Vexorin: shows the phone's screen inverted as its analysed
// picture and, while playing, taps the middle of the screen every three seconds.
//
// Build it with the same compiler and standard library as Vexorin, from the source tree:
//   g++ -std=c++17 -O2 -fPIC -shared -fvisibility=hidden -I src ExamplePlugin.cpp -o example.so
// and load the .so with the robot window's loader button.

#include "robot/AmiPlugin.h"

#include <new>

namespace {

constexpr int kTapEveryMs = 3000;

struct Example
{
    ModelPrivateApi api; // first: Vexorin reads the operation table from the head of the block
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    bool playing = false;
    int nextTap = 0; // on the clock of `now`; 0: not yet set
    int tapStep = 0; // 0: press next, 1: release next
    AmiLogCallback log;
};

Example* self(void* priv)
{
    return static_cast<Example*>(priv);
}

int init(void* priv, int width, int height, int, int depth)
{
    Example* e = self(priv);
    e->width = width;
    e->height = height;
    e->bytesPerPixel = depth / 8;
    if (e->log)
        e->log("example model initialised", 0);
    return 0;
}

void setLogCallback(void* priv, AmiLogCallback callback)
{
    self(priv)->log = callback; // a copy: the host's object is gone after this call
}

void setView(void*, int) { }
void reserved1(void*, int, int) { }
int reserved2(void*)
{
    return 0;
}

void process(void* priv, const unsigned char* src, unsigned char* dst, int)
{
    // Every frame has the size and format given to init: rows without gaps.
    const Example* e = self(priv);
    const long bytes = long(e->width) * e->height * e->bytesPerPixel;
    for (long i = 0; i < bytes; ++i)
        dst[i] = (e->bytesPerPixel == 4 && i % 4 == 3) ? src[i] : 255 - src[i]; // keep alpha
}

int nextEvent(void* priv, int* action, int* x, int* y, int* code, int now, int* waitUntil)
{
    Example* e = self(priv);
    if (!e->playing || e->width == 0)
        return 0; // *waitUntil stays 0: this frame is done
    if (e->tapStep == 0 && e->nextTap != 0 && now - e->nextTap < 0)
        return 0; // not time yet
    *x = e->width / 2;
    *y = e->height / 2;
    *code = 0; // the finger
    if (e->tapStep == 0) {
        *action = 0; // down
        e->tapStep = 1;
        *waitUntil = now + 50; // release 50 ms later, within this frame
    } else {
        *action = 1; // up
        e->tapStep = 0;
        e->nextTap = now + kTapEveryMs;
    }
    return 1;
}

int prepare(void*)
{
    return 1; // ready
}

int play(void* priv)
{
    self(priv)->playing = true;
    return 1;
}

int pause(void* priv)
{
    self(priv)->playing = false;
    return 1;
}

int stop(void* priv)
{
    self(priv)->playing = false;
    return 1;
}

int getPrivateSize(int, int)
{
    return int(sizeof(Example));
}

int openModel(void* priv)
{
    Example* e = new (priv) Example; // the block is zero-filled memory of getPrivateSize bytes
    e->api = {init, setLogCallback, setView, reserved1, reserved2, process, nextEvent, prepare,
        play, pause, stop};
    return 0;
}

void closeModel(void* priv)
{
    self(priv)->~Example();
}

const ModelApi api = {getPrivateSize, openModel, closeModel};

} // namespace

AMI_DESCRIPTOR = {AMI_MAGIC, AMI_VERSION, 0, "Example tapper", "Vexorin", &api};
