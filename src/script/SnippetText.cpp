/*
 * Pairs up double quotes from left to right and leaves resolving a path to ImageUtils.
 */
#include "script/SnippetText.h"

#include "script/ImageUtils.h"

namespace SnippetText {

QList<Quoted> quotedStrings(const QString& line)
{
    QList<Quoted> found;
    int open = line.indexOf(QLatin1Char('"'));
    while (open >= 0) {
        const int close = line.indexOf(QLatin1Char('"'), open + 1);
        if (close < 0)
            break;
        // In `a "b" c` the quotes are at 2 and 4, so start is 3 and end is 5.
        found.append({line.mid(open + 1, close - open - 1), open + 1, close + 1});
        open = line.indexOf(QLatin1Char('"'), close + 1);
    }
    return found;
}

QString resolve(const QString& scriptFolder, const QString& text)
{
    return ImageUtils::snippetPathInFolder(scriptFolder, text);
}

} // namespace SnippetText
