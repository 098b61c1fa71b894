#pragma once

#include "session/YuvFrame.h"

#include <QByteArray>
#include <QMutex>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QSize>
#include <memory>
#include <vector>

class QMouseEvent;
class QOpenGLShaderProgram;
class QWheelEvent;

// The OpenGL display surface: keeps the last YUV 4:2:0 frame (a reference to the decoder's
// picture, or its own copy of a packed buffer) and draws it letterboxed, with the picture's
// aspect ratio, inside the widget. Mouse and wheel input is handed on as signals and kept from
// the parent widget. GUI thread only.
class GLDisplayLabel : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    // Scale factors of the drawn quad; 1.0 fills the widget in that direction.
    struct QuadScale
    {
        float x = 1.0f;
        float y = 1.0f;
    };

    // Larger frames are refused rather than copied: no real screen comes near this.
    static constexpr uint kMaxFrameSide = 8192;

    explicit GLDisplayLabel(QWidget* parent = nullptr);
    ~GLDisplayLabel() override;

    // The letterbox: the quad shrinks in one direction so the video keeps its aspect ratio;
    // ratios within 0.01 of each other leave the picture stretched to the whole widget.
    static QuadScale letterboxScale(
        uint videoWidth, uint videoHeight, int windowWidth, int windowHeight);

    QSize videoSize() const { return QSize(int(videoWidth), int(videoHeight)); }
    QSize windowSize() const { return QSize(windowWidth, windowHeight); }
    int frameRotation() const { return videoRotation; }
    QuadScale quadScale() const { return scale; }
    bool isGeometryChanged() const { return geometryChanged; }
    // Capacity of the surface's own buffer for packed frames (frames handed over as YuvFrame are
    // kept by reference and need none).
    uint bufferCapacity() const;
    // A packed copy of the frame the surface draws (empty before the first one).
    QByteArray lastFrame() const;

signals:
    void dispMouseMoveEvent(QMouseEvent* ev);
    void dispMousePressEvent(QMouseEvent* ev);
    void dispDoubleClickEvent(QMouseEvent* ev);
    void dispMouseReleaseEvent(QMouseEvent* ev);
    void dispMouseWheelEvent(QWheelEvent* ev);
    void triggerReconfigDisplay();

public slots:
    // A packed frame (see YuvFrame::packedBytes): copied before the call returns.
    void updateYuvImage(uchar* ptr, uint width, uint height, int rotation);
    void updateYuvImage(uchar* ptr, uint width, uint height);
    // A decoded picture: kept by reference, no pixels copied.
    void updateYuvImage(const YuvFrame& frame, int rotation);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

    void mousePressEvent(QMouseEvent* ev) override;
    void mouseReleaseEvent(QMouseEvent* ev) override;
    void mouseDoubleClickEvent(QMouseEvent* ev) override;
    void mouseMoveEvent(QMouseEvent* ev) override;
    void wheelEvent(QWheelEvent* ev) override;

private:
    bool acceptsSize(bool hasPixels, uint width, uint height) const;
    void frameChanged(uint width, uint height, int rotation);
    void recomputeScale();
    void uploadPlane(int unit, int plane);

    uint videoWidth = 0;
    uint videoHeight = 0;
    // The frame drawn, and the buffer that packed frames are copied into (reused while large
    // enough).
    YuvFrame frame;
    std::shared_ptr<uchar> packedStore;
    uint yuvCapacity = 0;
    // Rows of a plane with padding are uploaded with the row length where the context has it,
    // otherwise packed here first (plain GL ES 2).
    bool unpackRowLength = false;
    std::vector<uchar> repackScratch;
    int videoRotation = 0; // only logged: the quad stays centred whatever the rotation
    QuadScale scale;
    int windowWidth = 0;
    int windowHeight = 0;
    bool geometryChanged = false;

    // OpenGL objects, made by initializeGL.
    QOpenGLShaderProgram* program = nullptr;
    QOpenGLBuffer vertexBuffer;
    int texYLocation = -1;
    int texULocation = -1;
    int texVLocation = -1;
    int matrixLocation = -1;
    int resizeMatrixLocation = -1;
    GLuint textures[3] = {0, 0, 0};
    QSize textureSizes[3];
    // Single-channel textures: red where the context has it, luminance on plain GL ES 2.
    GLint planeInternalFormat = 0;
    GLenum planeFormat = 0;

    // Guards the frame and the packed buffer between updateYuvImage and paintGL.
    mutable QMutex mutex;
};
