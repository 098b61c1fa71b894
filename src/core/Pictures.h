#pragma once

#include <QImage>
#include <QPixmap>

// Picture conversions and scaling that stay in the calling thread.
//
// Qt 5.15 splits a conversion of a picture of 128 KiB or more, and a smooth scale of a large
// one, into pieces for the global thread pool and waits for them on a semaphore on the caller's
// stack. Its release may still write to that stack word after the caller has gone on, so a pool
// thread can clear a bit of a later frame of the caller (a canary, a sign). The program therefore
// never calls those Qt operations directly: every conversion, scale and image-to-pixmap step in
// src/ goes through these functions, and a test keeps it so.
//
// Results are Qt's own: the same pixels and format for conversions, pixmaps and fast scaling; a
// smooth scale averages the covered source area when it shrinks a side and interpolates linearly
// between pixel centres when it grows one, as Qt does, each channel within two levels of Qt's
// (Qt rounds down at each fixed-point step, this rounds to nearest).
namespace Pictures {

// `image` in `format`, as QImage::convertToFormat gives it.
QImage converted(
    const QImage& image, QImage::Format format, Qt::ImageConversionFlags flags = Qt::AutoColor);

// `image` scaled to `size` (fitted by `aspect`), as QImage::scaled gives it. A smooth scale
// returns RGB32, or premultiplied ARGB32 for a picture with an alpha channel, unless the
// picture is already in one of the 32-bit formats Qt scales as they are.
QImage scaled(const QImage& image, const QSize& size,
    Qt::AspectRatioMode aspect = Qt::IgnoreAspectRatio,
    Qt::TransformationMode mode = Qt::FastTransformation);
QImage scaledToWidth(
    const QImage& image, int width, Qt::TransformationMode mode = Qt::FastTransformation);
QImage scaledToHeight(
    const QImage& image, int height, Qt::TransformationMode mode = Qt::FastTransformation);

// The pixmap QPixmap::fromImage makes of `image`, with the conversion done here.
QPixmap toPixmap(const QImage& image);

} // namespace Pictures
