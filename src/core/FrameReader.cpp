/*
 * Assembles length-prefixed frames from a device across as many calls as the bytes need. A call to
 * read() first takes a header, then prepares the buffer, then copies payload until nothing is
 * missing or the input runs out. The missing count carries the position between calls: zero means
 * a header comes next. A finished frame stays readable until the next read resets it.
 */
#include "core/FrameReader.h"

#include "core/FrameFormat.h"

#include <QIODevice>
#include <QtEndian>
#include <new>
#include <utility>

namespace {

constexpr int kScratchSize = 4096;

// Rounds up to a multiple of 32, so 33 gives 64 and 64 stays 64; the 64-bit sum cannot overflow.
int roundUp32(int length)
{
    return int((qint64(length) + 31) / 32 * 32);
}

} // namespace

FrameReader::FrameReader(qint32 maxPayload, quint16 port, BrokenHeader onBroken)
    : mMaxPayload(maxPayload)
    , mPort(port)
    , mOnBroken(onBroken)
{ }

void FrameReader::reset()
{
    mLength = 0;
    mMissing = 0;
    mDropping = false;
    mComplete = false;
}

QByteArray FrameReader::takePayload()
{
    if (!mComplete || mDropping)
        return QByteArray();
    // Cuts off the rounding, so the caller gets exactly the payload length.
    mBuffer.resize(mLength);
    // The buffer leaves with the caller; zero makes the next kept frame allocate its own.
    mLargest = 0;
    mComplete = false;
    return std::exchange(mBuffer, QByteArray());
}

void FrameReader::dropInput(QIODevice* device)
{
    FrameFormat::drain(device);
}

int FrameReader::readHeader(QIODevice* device)
{
    if (mComplete)
        reset();
    mHeaderRefused = false;
    if (device->bytesAvailable() < FrameFormat::kHeaderSize)
        return 0;
    uchar header[FrameFormat::kHeaderSize];
    const qint64 got = device->read(reinterpret_cast<char*>(header), FrameFormat::kHeaderSize);
    if (got < FrameFormat::kHeaderSize) {
        if (mLogs.shortHeader)
            mLogs.shortHeader(got);
        else
            qCritical("read_size error %lld", static_cast<long long>(got));
        dropInput(device);
        mHeaderRefused = true;
        return 0;
    }
    if (mLogs.header)
        mLogs.header(header);
    const qint32 first = qFromBigEndian<qint32>(header);
    const qint32 second = qFromBigEndian<qint32>(header + 4);
    if (first != second) {
        if (mLogs.mismatch)
            mLogs.mismatch(first, second);
        else
            qWarning("getReceiveSize wrong, port: %d, length %d, %d", mPort, first, second);
        if (mOnBroken == BrokenHeader::DrainInput)
            dropInput(device);
        mHeaderRefused = true;
        return 0;
    }
    // The peer's length is never trusted for an allocation beyond the channel's limit.
    if (first < 0 || first > mMaxPayload) {
        if (mLogs.outOfRange)
            mLogs.outOfRange(first);
        else
            qWarning("getReceiveSize too large, port: %d, length %d, limit %d", mPort, first,
                mMaxPayload);
        // Unlike differing lengths, this drains the input even under SkipHeader.
        dropInput(device);
        mHeaderRefused = true;
        return 0;
    }
    if (mLogs.length)
        mLogs.length(first);
    return first;
}

void FrameReader::startFrame(int length)
{
    mLength = length;
    mMissing = length;
    mDropping = false;
    if (mLogs.accept && !mLogs.accept(length)) {
        // The payload must still be read off the device, or its bytes would be taken for the next
        // header.
        mDropping = true;
        return;
    }
    // After a 100-byte frame the buffer has 128 bytes and mLargest is 100: a 60-byte frame reuses
    // it, a 110-byte one allocates again.
    if (length > mLargest || mBuffer.isNull()) {
        if (length > mLargest && mLogs.grow)
            mLogs.grow(mLargest, length);
        // Letting go of the old buffer first spares resize() from copying stale bytes.
        mBuffer = QByteArray();
        try {
            mBuffer.resize(roundUp32(length));
            mLargest = length;
        } catch (const std::bad_alloc&) {
            mBuffer = QByteArray();
            mLargest = 0;
            if (mLogs.noMemory)
                mLogs.noMemory(length);
            else
                qWarning("no memory for a frame of %d bytes, dropped", length);
            mDropping = true;
        }
    }
}

FrameReader::Status FrameReader::read(QIODevice* device)
{
    if (mComplete)
        reset();
    if (mMissing == 0) {
        if (device->bytesAvailable() < FrameFormat::kHeaderSize)
            return Status::NeedMore;
        const int length = readHeader(device);
        // Eight bytes were available, so zero here means refused or empty, and the flag tells
        // which.
        if (length == 0)
            return mHeaderRefused ? Status::Broken : Status::Empty;
        startFrame(length);
    }
    while (mMissing > 0) {
        const qint64 available = device->bytesAvailable();
        if (available <= 0)
            return Status::NeedMore;
        int got;
        if (mDropping) {
            char scratch[kScratchSize];
            got = FrameFormat::readAvailable(
                device, scratch, int(qMin<qint64>(qMin(mMissing, kScratchSize), available)));
        } else {
            // With 4 of 10 bytes in, mMissing is 6 and writing resumes at offset 4. The cap at
            // mMissing leaves the following frame's bytes in the device.
            got = FrameFormat::readAvailable(device, mBuffer.data() + (mLength - mMissing),
                int(qMin<qint64>(mMissing, available)));
        }
        if (got < 0) {
            reset();
            return Status::Failed;
        }
        if (got == 0)
            return Status::NeedMore;
        mMissing -= got;
    }
    mComplete = true;
    return mDropping ? Status::Dropped : Status::Frame;
}
