#pragma once

#include "robot/AmiPlugin.h"

#include <QString>
#include <atomic>

// One loaded AI model: the descriptor a plug-in library exports, its checked entry table and,
// once opened, the private block whose head holds the model's operation table. Calls pass the
// block first and turn the model's int answers into booleans. The library itself belongs to the
// analyzer; a Model never outlives it.
class Model
{
public:
    // Blocks above this size are refused: the size comes from the plug-in.
    static constexpr int kMaxPrivateSize = 1 << 30;

    // `descriptor` has passed Model::check.
    explicit Model(const ModelDescriptor* descriptor);
    // Closes the model and frees its block when it has one.
    virtual ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Checks a descriptor before any of its pointers is followed: the magic, the major version,
    // then the entry table. False with `error` set when the plug-in cannot be used.
    static bool check(const ModelDescriptor* descriptor, QString* error);
    // A text of the plug-in, read up to 255 bytes; "(null)" for a null pointer.
    static QString text(const char* text);

    QString name() const { return mName; }
    QString author() const { return mAuthor; }
    bool hasBlock() const { return mBlock != nullptr; }
    bool isReady() const { return mReady.load(std::memory_order_acquire); }

    // Sizes, allocates (zero-filled) and opens the private block; nothing when one exists.
    // False when the model refused or its answer could not be used (logged).
    bool open(int width, int height);
    void init(int width, int height, int format, int depth);
    void setLogCallback(const AmiLogCallback& callback);
    void setView(bool view);
    void process(const unsigned char* src, unsigned char* dst, int now);
    bool nextEvent(int* action, int* x, int* y, int* code, int now, int* waitUntil);
    // Stores the answer as the ready flag; false without a block.
    bool prepare();
    bool play();
    bool pause();
    bool stop();

private:
    const ModelPrivateApi* table() const { return static_cast<const ModelPrivateApi*>(mBlock); }
    void freeBlock();

    // Read once when the model was checked, so a plug-in rewriting its descriptor later cannot
    // hand the host a null entry.
    ModelApi mApi;
    QString mName;
    QString mAuthor;
    void* mBlock = nullptr;
    std::atomic<bool> mReady {false};
};
