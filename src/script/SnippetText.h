#pragma once

#include <QList>
#include <QString>

// How the editor and the viewer find snippet paths in a script line: the texts between double
// quotes, taken in pairs from the left (a last quote without a partner opens nothing).
namespace SnippetText {

struct Quoted
{
    QString text;
    int start = 0; // index after the opening quote
    int end = 0; // index after the closing quote
};

QList<Quoted> quotedStrings(const QString& line);

// The full path of the snippet a script names by `text`, resolved as the runner resolves it
// (either separator; nothing outside `scriptFolder`); empty when refused. Logs nothing.
QString resolve(const QString& scriptFolder, const QString& text);

} // namespace SnippetText
