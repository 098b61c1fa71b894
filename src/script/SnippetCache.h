#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// Decoded snippets kept by path, file size and modification time, so that a script that looks
// for the same snippet again and again decodes its PNG once. Any thread.
namespace SnippetCache {

struct Snippet
{
    QSize size; // of the snippet picture; empty when it could not be read
    QRect region;
    QPoint position;
    // The region cut from the picture as RGBA bytes, pixels outside it 0: the template `find`
    // compares. Null for a region that can never match (zero or negative size, too large).
    QImage templ;

    bool isNull() const { return size.isEmpty(); }
};

// The snippet at `path`, read with SnippetFile::read (and its log lines) unless a file of the
// same size and modification time was read there before.
Snippet load(const QString& path);

// Drops what is kept for `path`; writers call it after changing the file.
void forget(const QString& path);
void clear();

} // namespace SnippetCache
