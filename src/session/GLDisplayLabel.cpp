#include "GLDisplayLabel.h"

#include <QMouseEvent>
#include <QMutexLocker>
#include <QWheelEvent>
#include <cstring>
#include <new>

GLDisplayLabel::GLDisplayLabel(QWidget* parent)
    : QOpenGLWidget(parent)
{ }

GLDisplayLabel::~GLDisplayLabel() = default;

GLDisplayLabel::QuadScale GLDisplayLabel::letterboxScale(
    uint videoWidth, uint videoHeight, int windowWidth, int windowHeight)
{
    QuadScale result;
    if (videoWidth == 0 || videoHeight == 0 || windowWidth <= 0 || windowHeight <= 0)
        return result;
    const float windowRatio = float(windowWidth) / float(windowHeight);
    const float videoRatio = float(videoWidth) / float(videoHeight);
    if (windowRatio - videoRatio > 0.01f || videoRatio - windowRatio > 0.01f) {
        if (windowRatio >= videoRatio)
            result.x = videoRatio / windowRatio; // bars left and right
        else
            result.y = windowRatio / videoRatio; // bars above and below
    }
    return result;
}

uint GLDisplayLabel::bufferCapacity() const
{
    QMutexLocker lock(&mutex);
    return yuvCapacity;
}

QByteArray GLDisplayLabel::lastFrame() const
{
    QMutexLocker lock(&mutex);
    if (!yuvBuffer)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(yuvBuffer.get()), int(yuvSize));
}

void GLDisplayLabel::updateYuvImage(uchar* ptr, uint width, uint height, int rotation)
{
    if (!ptr || width == 0 || height == 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
        qWarning("updateYuvImage: frame %u x %u dropped", width, height);
        return;
    }
    const uint frameSize = width * height * 3 / 2;
    {
        QMutexLocker lock(&mutex);
        if (!yuvBuffer || yuvCapacity < frameSize) {
            yuvBuffer.reset(new (std::nothrow) uchar[frameSize]);
            yuvCapacity = yuvBuffer ? frameSize : 0;
            if (!yuvBuffer) {
                yuvSize = 0;
                qWarning("updateYuvImage: no memory for a %u x %u frame", width, height);
                return;
            }
        }
        std::memcpy(yuvBuffer.get(), ptr, frameSize);
        yuvSize = frameSize;
    }
    if (width != videoWidth || height != videoHeight)
        geometryChanged = true;
    videoWidth = width;
    videoHeight = height;
    if (rotation != videoRotation) {
        videoRotation = rotation;
        geometryChanged = true;
    }
    update();
}

void GLDisplayLabel::updateYuvImage(uchar* ptr, uint width, uint height)
{
    updateYuvImage(ptr, width, height, 0);
}

void GLDisplayLabel::initializeGL()
{
    qInfo("initializeGL");
    initializeOpenGLFunctions();
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

void GLDisplayLabel::resizeGL(int w, int h)
{
    qDebug("resizeGL %d x %d ", w, h);
    if (h == 0)
        h = 1;
    glViewport(0, 0, w, h);
    windowWidth = w;
    windowHeight = h;
    geometryChanged = true;
}

void GLDisplayLabel::paintGL()
{
    QMutexLocker lock(&mutex);
    if (!yuvBuffer)
        return;
    // The picture itself is drawn by the YUV shaders; until they are in, the surface is black.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (geometryChanged) {
        recomputeScale();
        geometryChanged = false;
    }
}

void GLDisplayLabel::recomputeScale()
{
    qDebug("video: (%d x %d) / window: (%d x %d) / rotation: %d", int(videoWidth), int(videoHeight),
        windowWidth, windowHeight, videoRotation);
    const float windowRatio = windowHeight > 0 ? float(windowWidth) / float(windowHeight) : 0.0f;
    const float videoRatio = videoHeight > 0 ? float(videoWidth) / float(videoHeight) : 0.0f;
    qDebug("videoRatio: %f, windowRatio: %f", double(videoRatio), double(windowRatio));
    scale = letterboxScale(videoWidth, videoHeight, windowWidth, windowHeight);
    qDebug("x_ratio: %f, y_ratio: %f", double(scale.x), double(scale.y));
}

// The handlers below do not call the base class, so the events stay accepted and never reach
// the parent widget: every click on the picture belongs to the phone.
void GLDisplayLabel::mousePressEvent(QMouseEvent* ev)
{
    emit dispMousePressEvent(ev);
}

void GLDisplayLabel::mouseReleaseEvent(QMouseEvent* ev)
{
    emit dispMouseReleaseEvent(ev);
}

void GLDisplayLabel::mouseDoubleClickEvent(QMouseEvent* ev)
{
    emit dispDoubleClickEvent(ev);
}

void GLDisplayLabel::mouseMoveEvent(QMouseEvent* ev)
{
    emit dispMouseMoveEvent(ev);
}

void GLDisplayLabel::wheelEvent(QWheelEvent* ev)
{
    // Qt hands wheel events over unaccepted; without this one would scroll the parent too.
    ev->accept();
    emit dispMouseWheelEvent(ev);
}
