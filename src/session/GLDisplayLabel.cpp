/*
 * Draws YUV frames with OpenGL, one texture per plane, on a single quad scaled to keep the
 * picture's proportions. An updateYuvImage call stores the frame under the mutex, then
 * frameChanged notes any new size or rotation and schedules a repaint. paintGL does the rest with
 * the context current: it recomputes the scale if needed, uploads the three planes and draws. It
 * relies on the shaders, buffer and textures that initializeGL made, and until a frame has arrived
 * it only clears to black.
 */
#include "session/GLDisplayLabel.h"

#include <QMatrix4x4>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QWheelEvent>
#include <cstring>
#include <new>

#ifndef GL_RED
// GL ES 2 headers may lack these names. Defining them only lets the code compile; initializeGL
// decides at run time whether the context can use them.
#define GL_RED 0x1903
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace {

// The quad: x, y, s, t per vertex, drawn as a triangle fan. The texture's first row (t = 0) is
// the picture's top and lies at the top of the widget (y = 1).
const GLfloat kQuad[] = {
    -1.0f, -1.0f, 0.0f, 1.0f, //
    -1.0f, 1.0f, 0.0f, 0.0f, //
    1.0f, 1.0f, 1.0f, 0.0f, //
    1.0f, -1.0f, 1.0f, 1.0f, //
};
// Four 4-byte floats make 16 bytes per vertex: the position at offset 0, the texture coordinates
// at offset 8.
constexpr int kVertexStride = 4 * sizeof(GLfloat);
constexpr int kVertexInLocation = 0;
constexpr int kTextureInLocation = 1;

} // namespace

GLDisplayLabel::GLDisplayLabel(QWidget* parent)
    : QOpenGLWidget(parent)
    , vertexBuffer(QOpenGLBuffer::VertexBuffer)
{ }

GLDisplayLabel::~GLDisplayLabel()
{
    // Without a context initializeGL never ran, so there are no GL objects to free.
    if (!context())
        return;
    // GL objects can be deleted only while their context is current.
    makeCurrent();
    vertexBuffer.destroy();
    if (isValid() && textures[0])
        glDeleteTextures(3, textures);
    doneCurrent();
}

// Shrinks the quad in the direction where the widget is relatively longer. A 1080 x 1920 video in
// an 800 x 800 widget has ratios 0.5625 and 1.0, so x becomes 0.5625 and the picture is 450 pixels
// wide. A 1920 x 1080 video there gives y = 1.0 / 1.78, again about 0.5625. If any size is zero,
// both factors stay 1.0.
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
    return frame.packed();
}

// Both updateYuvImage paths ask this before they touch any state, so a refused frame leaves the
// previous one on display.
bool GLDisplayLabel::acceptsSize(bool hasPixels, uint width, uint height) const
{
    if (!hasPixels || width == 0 || height == 0 || width > kMaxFrameSide
        || height > kMaxFrameSide) {
        qWarning("updateYuvImage: frame %u x %u dropped", width, height);
        return false;
    }
    return true;
}

void GLDisplayLabel::updateYuvImage(uchar* ptr, uint width, uint height, int rotation)
{
    if (!acceptsSize(ptr != nullptr, width, height))
        return;
    // The size check comes first and keeps this within uint: 8192 x 8192 in 4:2:0 takes
    // 100,663,296 bytes.
    const uint frameSize = uint(YuvFrame::packedBytes(width, height));
    {
        QMutexLocker lock(&mutex);
        // The frame drawn may view the packed buffer; it is replaced below either way.
        frame = YuvFrame();
        if (!packedStore || yuvCapacity < frameSize) {
            // The array deleter is given explicitly because the pointer type is plain uchar. A
            // failed allocation yields null instead of throwing; the capacity then drops to 0, the
            // next call tries again, and until then there is no frame to draw.
            packedStore.reset(new (std::nothrow) uchar[frameSize], std::default_delete<uchar[]>());
            yuvCapacity = packedStore ? frameSize : 0;
            if (!packedStore) {
                qWarning("updateYuvImage: no memory for a %u x %u frame", width, height);
                return;
            }
        }
        std::memcpy(packedStore.get(), ptr, frameSize);
        frame = YuvFrame::wrapPacked(packedStore, packedStore.get(), width, height);
    }
    frameChanged(width, height, rotation);
}

void GLDisplayLabel::updateYuvImage(const YuvFrame& picture, int rotation)
{
    if (!acceptsSize(!picture.isNull(), picture.width(), picture.height()))
        return;
    {
        QMutexLocker lock(&mutex);
        frame = picture;
    }
    frameChanged(picture.width(), picture.height(), rotation);
}

// Runs after the mutex is released. The scale is only marked stale here, so a stream of equal
// frames never recomputes it.
void GLDisplayLabel::frameChanged(uint width, uint height, int rotation)
{
    if (width != videoWidth || height != videoHeight)
        geometryChanged = true;
    videoWidth = width;
    videoHeight = height;
    if (rotation != videoRotation) {
        videoRotation = rotation;
        geometryChanged = true;
    }
    // Qt merges repaint requests, so of several frames arriving before the next paint only the
    // latest is drawn.
    update();
}

void GLDisplayLabel::updateYuvImage(uchar* ptr, uint width, uint height)
{
    updateYuvImage(ptr, width, height, 0);
}

void GLDisplayLabel::initializeGL()
{
    qInfo("initializeGL");
    // Must precede the first inherited gl call, which goes through the function table resolved
    // here.
    initializeOpenGLFunctions();
    glEnable(GL_DEPTH_TEST);

    vertexBuffer.create();
    vertexBuffer.bind();
    vertexBuffer.allocate(kQuad, sizeof kQuad);

    program = new QOpenGLShaderProgram(this);
    if (!program->addShaderFromSourceFile(QOpenGLShader::Vertex, QStringLiteral(":/vshader.glsl"))
        || !program->addShaderFromSourceFile(
            QOpenGLShader::Fragment, QStringLiteral(":/fshader.glsl"))) {
        qInfo("%s", qPrintable(program->log()));
        close();
    }
    // Attribute locations take effect at link time, so they are bound before link().
    program->bindAttributeLocation("vertexIn", kVertexInLocation);
    program->bindAttributeLocation("textureIn", kTextureInLocation);
    if (program->link() && program->bind()) {
        program->enableAttributeArray(kVertexInLocation);
        program->enableAttributeArray(kTextureInLocation);
        program->setAttributeBuffer(kVertexInLocation, GL_FLOAT, 0, 2, kVertexStride);
        program->setAttributeBuffer(
            kTextureInLocation, GL_FLOAT, 2 * sizeof(GLfloat), 2, kVertexStride);
        // Uniform locations exist only after linking. If linking fails they stay as they were, and
        // paintGL stops at its isLinked test.
        texYLocation = program->uniformLocation("tex_y");
        texULocation = program->uniformLocation("tex_u");
        texVLocation = program->uniformLocation("tex_v");
        matrixLocation = program->uniformLocation("matrix");
        resizeMatrixLocation = program->uniformLocation("vertexResizeMatrix");
        program->release();
    } else {
        qInfo("%s", qPrintable(program->log()));
    }
    vertexBuffer.release();

    QOpenGLContext* gl = context();
    const int major = gl->format().majorVersion();
    // Version 3 contexts have single-channel red textures, and older desktop ones may have them by
    // extension. A GL ES 2 context falls back to luminance; in both formats the sample is found in
    // the red component.
    const bool redTextures = gl->isOpenGLES()
        ? major >= 3
        : (major >= 3 || gl->hasExtension(QByteArrayLiteral("GL_ARB_texture_rg")));
    planeInternalFormat = redTextures ? GL_R8 : GL_LUMINANCE;
    planeFormat = redTextures ? GL_RED : GL_LUMINANCE;
    unpackRowLength = !gl->isOpenGLES() || major >= 3
        || gl->hasExtension(QByteArrayLiteral("GL_EXT_unpack_subimage"));

    glGenTextures(3, textures);
    for (GLuint id : textures) {
        glBindTexture(GL_TEXTURE_2D, id);
        // The default minifying filter expects mipmaps, and without them the texture would be
        // incomplete. Clamping stops linear filtering from blending in the opposite edge, and GL
        // ES 2 requires it for sizes that are not powers of two.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // The new textures have no storage yet. An invalid size matches no plane, so the first upload
    // allocates it.
    for (QSize& size : textureSizes)
        size = QSize();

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
    // Only marked here; the next paintGL recomputes the scale.
    geometryChanged = true;
}

// Called from paintGL with the mutex held, the context current and the unpack alignment at 1. With
// a width of 1080 and a stride of 1152, each row ends in 72 bytes that must be skipped, either by
// GL through the row length or by repacking first.
void GLDisplayLabel::uploadPlane(int unit, int plane)
{
    const int width = int(frame.planeWidth(plane));
    const int height = int(frame.planeHeight(plane));
    const int stride = frame.stride(plane);
    const uchar* data = frame.plane(plane);
    int rowLength = 0;
    if (stride != width) {
        if (unpackRowLength) {
            // The row length counts pixels, which equals the stride because a pixel is one byte
            // here.
            rowLength = stride;
        } else {
            repackScratch.resize(size_t(width) * size_t(height));
            for (int row = 0; row < height; ++row)
                std::memcpy(repackScratch.data() + size_t(row) * size_t(width),
                    data + qsizetype(row) * stride, size_t(width));
            // GL copies the pixels before the upload call returns, so one scratch buffer serves
            // the planes in turn.
            data = repackScratch.data();
        }
    }
    if (rowLength)
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, textures[plane]);
    // Storage is allocated again only when the plane's size changes; otherwise the pixels are
    // replaced in place.
    if (textureSizes[plane] != QSize(width, height)) {
        glTexImage2D(GL_TEXTURE_2D, 0, planeInternalFormat, width, height, 0, planeFormat,
            GL_UNSIGNED_BYTE, data);
        textureSizes[plane] = QSize(width, height);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, planeFormat, GL_UNSIGNED_BYTE, data);
    }
    // The setting persists in the context and would skew the next plane if that one has no
    // padding.
    if (rowLength)
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void GLDisplayLabel::paintGL()
{
    QMutexLocker lock(&mutex);
    // Cleared on every paint: the bars around the picture are black, never stale pixels.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Depth is cleared as well: with the depth test on, a quad at the same depth as the last one
    // would be rejected.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (frame.isNull() || !program || !program->isLinked())
        return;

    // Before the matrix is set, so that a resize shows right away and not one frame late.
    if (geometryChanged) {
        recomputeScale();
        geometryChanged = false;
    }

    program->bind();
    program->setUniformValue(matrixLocation, QMatrix4x4());
    QMatrix4x4 resize;
    resize.scale(scale.x, scale.y, 1.0f);
    program->setUniformValue(resizeMatrixLocation, resize);

    // Bound before the attributes are set, because each attribute pointer refers to the buffer
    // bound at that moment.
    vertexBuffer.bind();
    program->enableAttributeArray(kVertexInLocation);
    program->enableAttributeArray(kTextureInLocation);
    program->setAttributeBuffer(kVertexInLocation, GL_FLOAT, 0, 2, kVertexStride);
    program->setAttributeBuffer(
        kTextureInLocation, GL_FLOAT, 2 * sizeof(GLfloat), 2, kVertexStride);

    // Rows start at any byte: chroma rows of odd or non-multiple-of-4 widths would be read
    // skewed with the default alignment of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int plane = 0; plane < 3; ++plane)
        uploadPlane(plane, plane);
    // Samplers take texture unit numbers, not texture names; uploadPlane put each plane on the
    // unit of its own index.
    program->setUniformValue(texYLocation, 0);
    program->setUniformValue(texULocation, 1);
    program->setUniformValue(texVLocation, 2);

    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);

    program->disableAttributeArray(kVertexInLocation);
    program->disableAttributeArray(kTextureInLocation);
    vertexBuffer.release();
    program->release();
    glActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// The two ratios computed here serve the log only; letterboxScale works out its own and handles
// zero sizes.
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
    // Qt owns the event and it lives only during this call, so receivers need a direct connection
    // and must not keep the pointer.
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
    // Emitted after accept(), so a directly connected slot that calls ignore() would still pass
    // the event on to the parent.
    emit dispMouseWheelEvent(ev);
}
