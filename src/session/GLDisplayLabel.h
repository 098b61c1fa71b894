#pragma once

#include <QByteArray>
#include <QMutex>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QSize>
#include <memory>

class QMouseEvent;
class QWheelEvent;

// The OpenGL display surface: keeps its own copy of the last YUV 4:2:0 frame and draws it
// letterboxed, with the picture's aspect ratio, inside the widget. Mouse and wheel input is
// handed on as signals and kept from the parent widget. GUI thread only.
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
    uint bufferCapacity() const;
    // A copy of the frame the surface draws (empty before the first one).
    QByteArray lastFrame() const;

signals:
    void dispMouseMoveEvent(QMouseEvent* ev);
    void dispMousePressEvent(QMouseEvent* ev);
    void dispDoubleClickEvent(QMouseEvent* ev);
    void dispMouseReleaseEvent(QMouseEvent* ev);
    void dispMouseWheelEvent(QWheelEvent* ev);
    void triggerReconfigDisplay();

public slots:
    void updateYuvImage(uchar* ptr, uint width, uint height, int rotation);
    void updateYuvImage(uchar* ptr, uint width, uint height);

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
    void recomputeScale();

    uint videoWidth = 0;
    uint videoHeight = 0;
    std::unique_ptr<uchar[]> yuvBuffer;
    uint yuvCapacity = 0;
    uint yuvSize = 0;
    int videoRotation = 0; // only logged: the quad stays centred whatever the rotation
    QuadScale scale;
    int windowWidth = 0;
    int windowHeight = 0;
    bool geometryChanged = false;
    // Guards the YUV buffer between updateYuvImage and paintGL.
    mutable QMutex mutex;
};
