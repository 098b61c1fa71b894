#pragma once

#include <QByteArray>
#include <QMetaType>
#include <memory>

// A decoded YUV 4:2:0 picture as it travels from the video thread to the OpenGL surface: the
// three planes with their row strides, and a shared owner that keeps the pixels alive for as
// long as any copy of the frame exists. Copying a frame copies no pixels, so the decoder can
// hand its own picture over and the surface can keep it until the next one; whoever holds a
// frame only reads it.
//
// Each chroma plane is ceil(width / 2) x ceil(height / 2). Strides are at least the plane's
// width; rows may carry padding after it.
class YuvFrame
{
public:
    YuvFrame() = default;

    // A frame over planes owned by `owner`. A null frame comes back for empty sizes, missing
    // planes or strides shorter than their rows.
    static YuvFrame wrap(std::shared_ptr<const void> owner, uint width, uint height,
        const uchar* const planes[3], const int strides[3]);
    // A frame over a packed buffer owned by `owner`: the Y plane, then U and V, rows without
    // gaps (packedBytes(width, height) bytes from `data`). Null for an empty size.
    static YuvFrame wrapPacked(
        std::shared_ptr<const void> owner, const uchar* data, uint width, uint height);
    // A frame holding its own copy of a packed buffer: the Y plane, then U and V, rows without
    // gaps (packedBytes(width, height) bytes). Null for a null buffer, an empty size, a side
    // above `maxSide`, or when there is no memory for the copy.
    static YuvFrame copyPacked(const uchar* data, uint width, uint height, uint maxSide);

    static uint chromaWidth(uint width) { return (width + 1) / 2; }
    static uint chromaHeight(uint height) { return (height + 1) / 2; }
    // Bytes of the packed form: width x height x 3 / 2 for even sizes.
    static qsizetype packedBytes(uint width, uint height);

    bool isNull() const { return !mOwner; }
    uint width() const { return mWidth; }
    uint height() const { return mHeight; }
    const uchar* plane(int index) const { return mPlanes[index]; }
    int stride(int index) const { return mStrides[index]; }
    uint planeWidth(int index) const { return index == 0 ? mWidth : chromaWidth(mWidth); }
    uint planeHeight(int index) const { return index == 0 ? mHeight : chromaHeight(mHeight); }
    // True when every plane's rows follow one another without padding.
    bool isTight() const;

    // The picture in the packed form (empty for a null frame).
    QByteArray packed() const;

private:
    std::shared_ptr<const void> mOwner;
    uint mWidth = 0;
    uint mHeight = 0;
    const uchar* mPlanes[3] = {nullptr, nullptr, nullptr};
    int mStrides[3] = {0, 0, 0};
};

Q_DECLARE_METATYPE(YuvFrame)
