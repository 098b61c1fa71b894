/*
 * Builds frames through one gate: copyPacked() copies the caller's bytes and calls wrapPacked(),
 * which works out where the planes start and calls wrap(), which checks sizes, pointers and
 * strides. packed() goes the other way and writes the planes back to back.
 */
#include "session/YuvFrame.h"

#include <cstring>
#include <new>

YuvFrame YuvFrame::wrap(std::shared_ptr<const void> owner, uint width, uint height,
    const uchar* const planes[3], const int strides[3])
{
    YuvFrame frame;
    if (!owner || width == 0 || height == 0)
        return frame;
    frame.mWidth = width;
    frame.mHeight = height;
    for (int i = 0; i < 3; ++i) {
        if (!planes[i] || strides[i] < 0 || uint(strides[i]) < frame.planeWidth(i))
            return YuvFrame();
        frame.mPlanes[i] = planes[i];
        frame.mStrides[i] = strides[i];
    }
    // Set last, because isNull() looks at the owner alone: a frame with an owner has passed the
    // checks above.
    frame.mOwner = std::move(owner);
    return frame;
}

qsizetype YuvFrame::packedBytes(uint width, uint height)
{
    // A 5 x 3 picture takes 15 + 2 x (3 x 2) = 27 bytes, since odd sides round up in the chroma
    // planes.
    return qsizetype(width) * height + 2 * qsizetype(chromaWidth(width)) * chromaHeight(height);
}

YuvFrame YuvFrame::copyPacked(const uchar* data, uint width, uint height, uint maxSide)
{
    if (!data || width == 0 || height == 0 || width > maxSide || height > maxSide)
        return YuvFrame();
    const qsizetype bytes = packedBytes(width, height);
    std::shared_ptr<uchar> copy(
        new (std::nothrow) uchar[size_t(bytes)], std::default_delete<uchar[]>());
    if (!copy)
        return YuvFrame();
    std::memcpy(copy.get(), data, size_t(bytes));
    // Read before `copy` is moved: arguments have no fixed evaluation order, and a moved-from
    // pointer is null.
    const uchar* start = copy.get();
    return wrapPacked(std::move(copy), start, width, height);
}

YuvFrame YuvFrame::wrapPacked(
    std::shared_ptr<const void> owner, const uchar* data, uint width, uint height)
{
    if (!data)
        return YuvFrame();
    const uchar* u = data + qsizetype(width) * height;
    const uchar* v = u + qsizetype(chromaWidth(width)) * chromaHeight(height);
    const uchar* planes[3] = {data, u, v};
    const int strides[3] = {int(width), int(chromaWidth(width)), int(chromaWidth(width))};
    return wrap(std::move(owner), width, height, planes, strides);
}

bool YuvFrame::isTight() const
{
    for (int i = 0; i < 3; ++i) {
        if (uint(mStrides[i]) != planeWidth(i))
            return false;
    }
    return true;
}

QByteArray YuvFrame::packed() const
{
    if (isNull())
        return QByteArray();
    QByteArray bytes(int(packedBytes(mWidth, mHeight)), Qt::Uninitialized);
    char* out = bytes.data();
    for (int i = 0; i < 3; ++i) {
        const uint rowBytes = planeWidth(i);
        for (uint row = 0; row < planeHeight(i); ++row) {
            // The source advances by the stride and the output by the row width, which leaves the
            // padding behind.
            std::memcpy(out, mPlanes[i] + qsizetype(row) * mStrides[i], rowBytes);
            out += rowBytes;
        }
    }
    return bytes;
}
