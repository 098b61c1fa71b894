/*
 * Guards the calls into a plug-in's model against a missing block or a null entry. A descriptor
 * goes through check(), the constructor copies its entry table, open() allocates the block and has
 * the model set it up, and the later calls go through the operation table at the block's head.
 * Without a block, or where an entry is null, they do nothing or answer false.
 */
#include "robot/Model.h"

#include <cstdlib>
#include <cstring>

namespace {
// Bounds the read of a text that has no terminator; a longer text is cut to its first 255
// characters.
constexpr size_t kMaxTextBytes = 255;
} // namespace

Model::Model(const ModelDescriptor* descriptor)
    : mApi(*descriptor->api)
    , mName(text(descriptor->name))
    , mAuthor(text(descriptor->author))
{ }

Model::~Model()
{
    // The model closes first, while its block still exists. A block the model refused to open was
    // already freed in open() and gets no close.
    if (mBlock)
        mApi.close(mBlock);
    freeBlock();
}

bool Model::check(const ModelDescriptor* descriptor, QString* error)
{
    // Only the first eight bytes are read until the magic and the version say the rest is laid
    // out as this host expects.
    if (descriptor->magic != AMI_MAGIC) {
        *error = QStringLiteral("Model magic 0x%1 is not VXAI")
                     .arg(descriptor->magic, 8, 16, QLatin1Char('0'));
        return false;
    }
    // The low byte is the minor version and the bits above it the major: 0x0102 reads as 1.2. Only
    // the major one decides.
    const int major = descriptor->version >> 8;
    const int minor = descriptor->version & 0xff;
    qInfo("Version %d.%d", major, minor);
    if (major != AMI_VERSION_MAJOR) {
        *error = QStringLiteral("Model major version %1 is not supported").arg(major);
        return false;
    }
    const ModelApi* api = descriptor->api;
    if (!api || !api->getPrivateSize || !api->open || !api->close) {
        *error = QStringLiteral("Model entry table is missing or incomplete");
        return false;
    }
    return true;
}

QString Model::text(const char* text)
{
    if (!text)
        return QStringLiteral("(null)");
    return QString::fromLatin1(text, static_cast<int>(strnlen(text, kMaxTextBytes)));
}

bool Model::open(int width, int height)
{
    // An open model keeps its block, even when the width and height differ from the first call.
    if (mBlock)
        return true;
    const int size = mApi.getPrivateSize(width, height);
    if (size <= 0) {
        qCritical("model size cannot be negative or zero (%d)", size);
        return false;
    }
    // The host reads the operation table from the head of the block: a smaller block would have
    // the host read past it.
    if (size < static_cast<int>(sizeof(ModelPrivateApi))) {
        qCritical("model size %d is smaller than its operation table (%d bytes)", size,
            static_cast<int>(sizeof(ModelPrivateApi)));
        return false;
    }
    if (size > kMaxPrivateSize) {
        qCritical("model size %d is over the limit of %d bytes", size, kMaxPrivateSize);
        return false;
    }
    qInfo("model size is %d", size);
    // Zero-filled, so an entry the model does not set reads as null and its call is skipped.
    mBlock = calloc(1, static_cast<size_t>(size));
    if (!mBlock) {
        qCritical("model block of %d bytes cannot be allocated", size);
        return false;
    }
    if (mApi.open(mBlock) != 0) {
        qCritical("open model api_private error");
        // This also clears the pointer, so open() can be tried again.
        freeBlock();
        return false;
    }
    return true;
}

void Model::freeBlock()
{
    free(mBlock);
    mBlock = nullptr;
}

void Model::init(int width, int height, int format, int depth)
{
    if (mBlock && table()->init)
        table()->init(mBlock, width, height, format, depth);
}

void Model::setLogCallback(const AmiLogCallback& callback)
{
    // Passed by value: the model gets a copy that dies when the call returns.
    if (mBlock && table()->setLogCallback)
        table()->setLogCallback(mBlock, callback);
}

void Model::setView(bool view)
{
    if (mBlock && table()->setView)
        table()->setView(mBlock, view ? 1 : 0);
}

void Model::process(const unsigned char* src, unsigned char* dst, int now)
{
    if (mBlock && table()->process)
        table()->process(mBlock, src, dst, now);
}

bool Model::nextEvent(int* action, int* x, int* y, int* code, int now, int* waitUntil)
{
    if (!mBlock || !table()->nextEvent)
        return false;
    return table()->nextEvent(mBlock, action, x, y, code, now, waitUntil) != 0;
}

bool Model::prepare()
{
    // The tests run left to right, so a null entry is not called. The release store pairs with the
    // acquire load in isReady(): a thread that sees true also sees what was written before it. A
    // failed call clears an earlier true.
    const bool ready = mBlock && table()->prepare && table()->prepare(mBlock) != 0;
    mReady.store(ready, std::memory_order_release);
    return ready;
}

bool Model::play()
{
    return mBlock && table()->play && table()->play(mBlock) != 0;
}

bool Model::pause()
{
    return mBlock && table()->pause && table()->pause(mBlock) != 0;
}

bool Model::stop()
{
    return mBlock && table()->stop && table()->stop(mBlock) != 0;
}
