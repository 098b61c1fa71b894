#pragma once

// The interface between Vexorin and an AI-model plug-in: a shared library (".so") that exports
// its descriptor as the data symbol `AMI`. Plug-in authors include this header as it stands; it
// needs nothing but the C++ standard library.
//
// A plug-in is built with the same compiler and standard library as Vexorin (here g++ and
// libstdc++ on 64-bit Linux): the log callback is a std::function handed over by value, so both
// sides must agree on its layout. Pointers are native (64-bit); every table below is an array of
// native function pointers, checked at compile time.
//
// Order of calls (the host's side):
//   load      the descriptor is read; nothing is called
//   INIT      getPrivateSize, a zero-filled block of that size, open(block), then through the
//             table that open wrote at the head of the block: setLogCallback, init
//   PREPARE   prepare (non-zero: ready)
//   frames    process, then nextEvent until it sets *waitUntil to 0
//   commands  play, pause, stop; setView when the user switches the picture on or off
//   release   close(block); the block is freed and the library unloaded
// Every call but setView and close comes from the host's analyzer thread, one at a time.

#include <cstddef>
#include <cstdint>
#include <functional>

// "VXAI" with 'V' in the most significant byte; stored little-endian, the descriptor starts
// with the bytes 'I', 'A', 'X', 'V'.
constexpr std::uint32_t AMI_MAGIC = (std::uint32_t('V') << 24) | (std::uint32_t('X') << 16)
    | (std::uint32_t('A') << 8) | std::uint32_t('I');
// High byte: major version (the host takes 1 only); low byte: minor version (any).
constexpr std::uint16_t AMI_VERSION_MAJOR = 1;
constexpr std::uint16_t AMI_VERSION = AMI_VERSION_MAJOR << 8;

// Texts the plug-in logs; they show in the robot window's log. The level is not used.
using AmiLogCallback = std::function<void(const char* text, int level)>;

// Entries of the library, reached through the descriptor.
struct ModelApi
{
    // Bytes of the private block the model needs for frames of width x height (0 x 0 when no
    // frame has been seen yet). At least sizeof(ModelPrivateApi); the host refuses less.
    int (*getPrivateSize)(int width, int height);
    // Fills the ModelPrivateApi at the head of `priv` (zero-filled by the host). 0: success.
    int (*open)(void* priv);
    // Last call for this block; the host frees it afterwards.
    void (*close)(void* priv);
};

// The exported descriptor: `extern "C" const ModelDescriptor AMI` (see AMI_DESCRIPTOR).
struct ModelDescriptor
{
    std::uint32_t magic; // AMI_MAGIC
    std::uint16_t version; // AMI_VERSION
    std::uint16_t reserved; // not read
    const char* name; // NUL-terminated; the host shows at most 255 bytes
    const char* author;
    const ModelApi* api;
};

// Operations the model's open writes at the head of its private block. Every entry gets the
// block first. A null entry is never called.
struct ModelPrivateApi
{
    // Frames of width x height pixels, `format` a QImage::Format value (17: RGBA8888), `depth`
    // bits per pixel; 0 for all four when no frame has been seen yet. Every frame handed to
    // process has exactly this size and format, rows of width * depth / 8 bytes without gaps.
    int (*init)(void* priv, int width, int height, int format, int depth);
    // Keep a copy: the host's object dies when this call returns. Callable from any thread
    // until close returns.
    void (*setLogCallback)(void* priv, AmiLogCallback callback);
    // 1: the analysed picture (process's dst) is shown, 0: not shown. Called on a change only.
    void (*setView)(void* priv, int view);
    void (*reserved1)(void* priv, int, int); // never called
    int (*reserved2)(void* priv); // never called
    // `src` is the frame (read only), `dst` an image of the same size and format for the
    // model's analysed picture. `now`: milliseconds since 1970 UTC, low 32 bits, signed.
    void (*process)(void* priv, const unsigned char* src, unsigned char* dst, int now);
    // Non-zero: *action, *x, *y, *code hold a touch or key event (action 0 down, 1 up, 2 move
    // with code as the finger 0..15; 100 and above special actions; keys with x = y = -1 and the
    // key code). *waitUntil (0 on entry): 0 ends this frame, any other time on the clock of
    // `now` asks for the next call then.
    int (*nextEvent)(void* priv, int* action, int* x, int* y, int* code, int now, int* waitUntil);
    int (*prepare)(void* priv); // non-zero: ready
    int (*play)(void* priv); // non-zero: success
    int (*pause)(void* priv);
    int (*stop)(void* priv);
};

// The host reads the descriptor and the tables at these offsets; a plug-in built otherwise does
// not compile.
static_assert(sizeof(void*) == sizeof(void (*)()), "function and data pointers differ in size");
static_assert(offsetof(ModelDescriptor, magic) == 0, "descriptor layout");
static_assert(offsetof(ModelDescriptor, version) == 4, "descriptor layout");
static_assert(offsetof(ModelDescriptor, name) == 8, "descriptor layout");
static_assert(offsetof(ModelDescriptor, author) == 8 + sizeof(void*), "descriptor layout");
static_assert(offsetof(ModelDescriptor, api) == 8 + 2 * sizeof(void*), "descriptor layout");
static_assert(sizeof(ModelDescriptor) == 8 + 3 * sizeof(void*), "descriptor layout");
static_assert(offsetof(ModelApi, open) == sizeof(void*), "entry table layout");
static_assert(offsetof(ModelApi, close) == 2 * sizeof(void*), "entry table layout");
static_assert(sizeof(ModelApi) == 3 * sizeof(void*), "entry table layout");
static_assert(offsetof(ModelPrivateApi, process) == 5 * sizeof(void*), "operation table layout");
static_assert(offsetof(ModelPrivateApi, nextEvent) == 6 * sizeof(void*), "operation table layout");
static_assert(offsetof(ModelPrivateApi, stop) == 10 * sizeof(void*), "operation table layout");
static_assert(sizeof(ModelPrivateApi) == 11 * sizeof(void*), "operation table layout");
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the descriptor is little-endian");
#endif

// Defines the exported descriptor:  AMI_DESCRIPTOR = {AMI_MAGIC, AMI_VERSION, 0, "Name",
// "Author", &myApi};
#define AMI_DESCRIPTOR extern "C" __attribute__((visibility("default"))) const ModelDescriptor AMI
