#pragma once

#include "script/FileStamp.h"
#include "session/RawImageListener.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QRect>

class ImageLabel;
class QMouseEvent;

namespace Ui {
class ImgEditor;
}

// The snippet editor: the user takes a still of the live screen (or opens a snippet), drags the
// region of interest with the left button and sets the click point with the right one; Save
// writes the snippet into the script's "res" folder, Insert also hands the workspace a call for
// it (a find, a click or both, as the check boxes say). Ctrl and the wheel zoom.
//
// GUI thread, except updateRawImage, which takes a still on whichever thread delivers it and
// brings it to the GUI thread.
class ImgEditor : public QMainWindow, public RawImageListener
{
    Q_OBJECT
public:
    explicit ImgEditor(QWidget* parent = nullptr);
    ~ImgEditor() override;

    // Opens a snippet file; a file without region and position is refused with a warning.
    void loadImage(const QString& path);
    void updateRawImage(QImage image, uint width, uint height) override;

    // The folder for new snippets and for copies of opened pictures: the current script's "res"
    // folder, which the workspace sets whenever its current script changes. The picture being
    // edited goes with it under a new name, so Save writes it there and replaces nothing.
    void setSnippetFolder(const QString& folder);
    // The snippet folder moved to `folder` with its script (a temporary script saved under a
    // name): a picture in it keeps its name there, being the same picture.
    void snippetFolderMoved(const QString& folder);
    QString snippetFolder() const { return mSnippetFolder; }

    QString path() const { return mPath; }
    QRect region() const { return mRegion; }
    QPoint position() const { return mPosition; }
    QImage image() const { return mImage; }
    double zoomLevel() const { return mZoomLevel; }
    double scaler() const { return mScaler; }
    // The text Insert hands over for the current path and check boxes.
    QString buildInsertText();

signals:
    void insertScript(QString scriptPath);
    void imgSave();

public slots:
    void labelMouseMoveEvent(QMouseEvent* event);
    void labelMousePressEvent(QMouseEvent* event);
    void labelMouseReleaseEvent(QMouseEvent* event);
    void insertSlot();
    void saveSlot();
    void loadSlot();
    void requestUpdateImage();
    void checkBoxChangedSlot(bool value);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void takeStill(const QImage& still);
    void updateScaler();
    void showImage(const QImage& picture);
    void drawRegion();
    void drawPosition();
    void redraw(double factor);
    void zoom(int delta);
    QPoint mapToImage(const QPoint& labelPoint) const;
    bool checkSelection();
    bool save();
    // The picture's file from now on; the editor holds the name so that no other snippet gets it.
    void setPath(const QString& path);
    // A new name in `folder` for a picture that has no file there yet.
    void takeNewName(const QString& folder);
    // `moved`: the folder went there with its script, and a picture in it keeps its name.
    void changeSnippetFolder(const QString& folder, bool moved);
    QString getRelativePath() const;

    Ui::ImgEditor* ui;
    ImageLabel* label;
    QImage mImage;
    QImage markedImage;
    QString mSnippetFolder;
    QString mPath;
    // The file at mPath as the editor opened or last wrote it; null for a new still. Save
    // replaces no other file: a picture it did not write is left alone.
    FileStamp mStamp;
    double mZoomLevel = 1.0;
    double mScaler = 1.0;
    QPoint pressPoint;
    QRect mRegion;
    QPoint mPosition;
    int wheelRemainder = 0;
    bool dragging = false;
    QElapsedTimer gestureTimer;
};
