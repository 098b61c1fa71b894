// Draws the picture's quad; the resize matrix letterboxes it inside the widget.
#ifdef GL_ES
precision mediump float;
#define MATRIX_PRECISION highp
#else
#define MATRIX_PRECISION
#endif

attribute vec4 vertexIn;
attribute vec2 textureIn;
varying vec2 textureOut;
uniform MATRIX_PRECISION mat4 matrix;
uniform MATRIX_PRECISION mat4 vertexResizeMatrix;

void main(void)
{
    gl_Position = vertexResizeMatrix * matrix * vertexIn;
    textureOut = textureIn;
}
