/*
 * Checks the template search by comparing it with a slow, literal version of the same search and
 * with positions worked out by hand. Small builders make seeded noise, flat grey and shifted
 * pictures, and the data rows combine them into an image, a template, a region and a similarity.
 * Each row first goes through the literal search, then through `ImageUtils::searchTemplate`, and
 * then through both kernels of `TemplateSearch`, which must agree on position and sum. Further
 * tests cover regions without area, other pixel formats and a region that is too large.
 */
#include "VxTest.h"
#include "script/ImageUtils.h"
#include "script/TemplateSearch.h"

#include <QRandomGenerator>
#include <cstdlib>

namespace {

using TemplateSearch::Kernel;

// The same seed gives the same picture on each run, so the expected positions in the data rows can
// be fixed constants.
QImage noise(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const quint32 value = random.generate();
            row[4 * x] = uchar(value);
            row[4 * x + 1] = uchar(value >> 8);
            row[4 * x + 2] = uchar(value >> 16);
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

QImage flat(int width, int height, uchar grey)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(qRgba(grey, grey, grey, 255));
    return image;
}

// A 100-grey picture whose colours differ from flat(100) by exactly `total`.
QImage greyWithSum(int width, int height, int total)
{
    QImage image = flat(width, height, 100);
    const int pixels = width * height;
    // The whole part goes on red and the remainder as single steps of green on the first pixels.
    // For 122399 over 1600 pixels, `each` is 76 and `rest` is 799: 1600 * 76 + 799 = 122399.
    // `each` may be at most 155, or the red byte wraps and the sum is wrong.
    const int each = total / pixels;
    const int rest = total % pixels;
    for (int i = 0; i < pixels; ++i) {
        uchar* pixel = image.scanLine(i / width) + 4 * (i % width);
        pixel[0] = uchar(100 + each);
        pixel[1] = uchar(100 + (i < rest ? 1 : 0));
    }
    return image;
}

// Copies raw rows without clipping, so `source` must lie wholly inside `target` and both must use
// four bytes per pixel.
void paste(QImage& target, const QImage& source, QPoint at)
{
    for (int y = 0; y < source.height(); ++y)
        memcpy(target.scanLine(at.y() + y) + 4 * at.x(), source.constScanLine(y),
            size_t(4 * source.width()));
}

// Adds `delta` to one channel of every pixel, clamped.
QImage shifted(QImage image, int channel, int delta)
{
    // `image` is a by-value copy and `scanLine` detaches it, so the caller's picture stays as it
    // was. Clamped pixels move by less than `delta`, so the resulting sum can be below `delta`
    // times the pixel count.
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            row[4 * x + channel] = uchar(qBound(0, row[4 * x + channel] + delta, 255));
    }
    return image;
}

QImage withAlpha(QImage image, uchar alpha)
{
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            row[4 * x + 3] = alpha;
    }
    return image;
}

struct Found
{
    QPoint point {-1, -1};
    // A real sum is never negative, so -1 marks "nothing found". The point alone can't tell,
    // because (-1, -1) is also a valid place when the region starts left of and above the image.
    qint64 sum = -1;
};

// The search as defined, written plainly: the area cut out of the image (zeros outside it),
// the template in RGBA bytes, every candidate summed in full, column offset outer, row offset
// inner, the threshold in double and the first of equal sums kept.
Found reference(const QImage& image, const QImage& templIn, const QRect& region, double similarity)
{
    // Needs a region with an area: `QImage::copy` returns the whole image for a null rectangle.
    const QImage area = image.copy(region);
    const QImage templ = templIn.convertToFormat(QImage::Format_RGBA8888);
    const int dx = area.width() - templ.width();
    const int dy = area.height() - templ.height();
    if (dx < 0 || dy < 0)
        return {};
    if (similarity < 0.5)
        similarity = 0.5;
    if (similarity > 0.9)
        similarity = 0.9;
    // 765 is 3 * 255, the largest colour difference of one pixel. In double, 1 - 0.9 comes out
    // slightly under 0.1, which is why a 40 x 40 template ends just below 122400.
    const double threshold = (1 - similarity) * 765 * templ.width() * templ.height();
    Found found;
    for (int ox = 0; ox <= dx; ++ox) {
        for (int oy = 0; oy <= dy; ++oy) {
            qint64 sum = 0;
            for (int ty = 0; ty < templ.height(); ++ty) {
                const uchar* a = area.constScanLine(oy + ty) + 4 * ox;
                const uchar* b = templ.constScanLine(ty);
                for (int i = 0; i < 4 * templ.width(); i += 4) {
                    sum += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1])
                        + std::abs(a[i + 2] - b[i + 2]);
                }
            }
            // The strict `<` keeps the earlier of two equal sums, so the loop order above decides
            // ties.
            if (sum <= threshold && (found.sum < 0 || sum < found.sum))
                found = {QPoint(region.left() + ox, region.top() + oy), sum};
        }
    }
    return found;
}

// Passes the image's own pixel pointer and no format, so the image must be RGBA8888 and must stay
// alive and unchanged while the plane is in use.
TemplateSearch::Plane plane(const QImage& image)
{
    return {image.constBits(), image.bytesPerLine(), image.width(), image.height()};
}

} // namespace

// The optimised search (SIMD and plain rows, early exits) against the plain definition.
class TestTemplateSearch : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before `sameAsDefinition`, pairing them by the `_data` suffix, and then
    // runs that test once per row.
    void sameAsDefinition_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QImage>("templ");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<double>("similarity");
        QTest::addColumn<QPoint>("expected");

        const QImage screen = noise(120, 90, 1);
        QTest::newRow("exact copy in noise")
            << screen << screen.copy(37, 21, 16, 12) << screen.rect() << 1.0 << QPoint(37, 21);
        // Results are in image coordinates: the hit is at offset (63, 37) inside the region, and
        // adding its corner (7, 3) gives (70, 40).
        QTest::newRow("region away from the origin")
            << screen << screen.copy(70, 40, 9, 7) << QRect(7, 3, 100, 80) << 1.0 << QPoint(70, 40);
        // At 0.5 random places pass too; the true place has the least sum.
        QTest::newRow("many candidates pass, the least wins")
            << screen << shifted(screen.copy(50, 30, 12, 12), 0, 9) << screen.rect() << 0.5
            << QPoint(50, 30);
        // Unrelated noise differs by about 85 per channel, some 256 per pixel, while 0.9 allows
        // 76.5 and 0.5 allows 382.5.
        QTest::newRow("no place close enough")
            << screen << noise(16, 12, 2) << screen.rect() << 1.0 << QPoint(-1, -1);

        // An SSE2 register holds four RGBA pixels, so these widths fall on and around multiples of
        // four and leave different remainders. Each template ends at the image's last column,
        // making the right place the last column offset tried.
        for (int width : {1, 3, 4, 5, 7, 8, 9, 13, 17}) {
            const QImage odd = noise(101, 37, 3 + width);
            QTest::addRow("template %d wide", width)
                << odd << odd.copy(101 - width, 20, width, 9) << odd.rect() << 0.9
                << QPoint(101 - width, 20);
        }

        {
            QImage twice = noise(90, 90, 4);
            const QImage block = noise(10, 8, 5);
            paste(twice, block, QPoint(50, 10));
            paste(twice, block, QPoint(20, 60));
            // The copy at column 20 wins although it lies lower; a row-first scan would return
            // (50, 10).
            QTest::newRow("equal sums: smaller column first")
                << twice << block << twice.rect() << 1.0 << QPoint(20, 60);
            QTest::newRow("equal non-zero sums: smaller column first")
                << twice << shifted(block, 1, 3) << twice.rect() << 1.0 << QPoint(20, 60);
        }
        {
            QImage twice = noise(90, 90, 6);
            const QImage block = noise(10, 8, 7);
            paste(twice, block, QPoint(30, 40));
            paste(twice, block, QPoint(30, 5));
            QTest::newRow("equal sums, same column: smaller row first")
                << twice << shifted(block, 2, -4) << twice.rect() << 1.0 << QPoint(30, 5);
        }

        // If alpha counted, it would add 255 * 400 = 102000, far over the 30600 allowed for 20 x
        // 20 pixels.
        QTest::newRow("alpha is not compared") << screen << withAlpha(screen.copy(5, 60, 20, 20), 0)
                                               << screen.rect() << 1.0 << QPoint(5, 60);

        // 40 x 40 at 0.9: the threshold is 122399.99..., a sum of 122399 passes, 122400 not.
        const QImage grey = flat(40, 40, 100);
        QTest::newRow("sum at the threshold")
            << grey << greyWithSum(40, 40, 122399) << grey.rect() << 1.0 << QPoint(0, 0);
        QTest::newRow("sum one past the threshold")
            << grey << greyWithSum(40, 40, 122400) << grey.rect() << 1.0 << QPoint(-1, -1);
        // 10 x 10: 0.5 allows 38250, 0.9 allows 7649.
        const QImage small = flat(10, 10, 100);
        const QImage off = greyWithSum(10, 10, 10000);
        QTest::newRow("0.3 acts as 0.5") << small << off << small.rect() << 0.3 << QPoint(0, 0);
        QTest::newRow("0.95 acts as 0.9") << small << off << small.rect() << 0.95 << QPoint(-1, -1);
        QTest::newRow("0.9") << small << greyWithSum(10, 10, 7649) << small.rect() << 0.9
                             << QPoint(0, 0);

        QTest::newRow("template wider than the area")
            << screen << screen.copy(0, 0, 30, 5) << QRect(0, 0, 29, 40) << 1.0 << QPoint(-1, -1);
        QTest::newRow("template taller than the area")
            << screen << screen.copy(0, 0, 5, 30) << QRect(0, 0, 40, 29) << 1.0 << QPoint(-1, -1);

        // Outside the image the area reads as zeros, and so does the template cut the same way.
        const QImage edge = noise(64, 64, 8);
        QTest::newRow("area past the right and bottom edges")
            << edge << edge.copy(50, 45, 20, 20) << QRect(40, 40, 40, 40) << 1.0 << QPoint(50, 45);
        QTest::newRow("area before the left and top edges")
            << edge << edge.copy(-4, -2, 12, 10) << QRect(-10, -8, 40, 30) << 1.0 << QPoint(-4, -2);

        // Smooth content: the sums fall gradually towards the place, the best changes often.
        QImage ramp(90, 70, QImage::Format_RGBA8888);
        for (int y = 0; y < ramp.height(); ++y)
            for (int x = 0; x < ramp.width(); ++x)
                ramp.setPixel(x, y, qRgba(2 * x, 3 * y, x + y, 255));
        // Every placement passes here: even the farthest, (0, 0), differs by 122 + 132 + 106 = 360
        // per pixel, under the 382.5 allowed. Only the least sum, 1 per pixel at the true place,
        // decides.
        QTest::newRow("gradient") << ramp << shifted(ramp.copy(61, 44, 15, 11), 2, 1) << ramp.rect()
                                  << 0.5 << QPoint(61, 44);

        const QImage wide = noise(200, 180, 9);
        QTest::newRow("large area") << wide << shifted(wide.copy(120, 90, 24, 20), 0, 2)
                                    << QRect(20, 15, 160, 140) << 0.9 << QPoint(120, 90);
    }

    void sameAsDefinition()
    {
        QFETCH(QImage, image);
        QFETCH(QImage, templ);
        QFETCH(QRect, region);
        QFETCH(double, similarity);
        QFETCH(QPoint, expected);

        // Checking the literal search against the hand-made position first shows whether a failure
        // lies in the row or in the search under test.
        const Found plain = reference(image, templ, region, similarity);
        QCOMPARE(plain.point, expected);

        QImage converted = templ;
        QCOMPARE(ImageUtils::searchTemplate(image, converted, region, similarity), expected);
        // `plane(converted)` below hands over bare bytes, so the template must be RGBA8888 after
        // this call.
        QCOMPARE(converted.format(), QImage::Format_RGBA8888);

        const QImage area = image.copy(region);
        // Sums are whole numbers, so a whole limit can decide the same as the double threshold:
        // 122399 serves for 122399.99...
        const qint64 limit = TemplateSearch::limitFor(
            TemplateSearch::thresholdFor(similarity, templ.width(), templ.height()));
        for (Kernel kernel : {Kernel::Plain, Kernel::Sse2}) {
            QCOMPARE(TemplateSearch::searchRegion(image, converted, region, similarity, kernel),
                expected);
            const TemplateSearch::Match match
                = TemplateSearch::search(plane(area), plane(converted), limit, kernel);
            // Also compares the no-match case, where both must be -1. A kernel that finds the
            // right place but returns a partial sum fails here.
            QCOMPARE(match.sum, plain.sum);
            if (match.sum >= 0)
                QCOMPARE(QPoint(region.left() + match.x, region.top() + match.y), expected);
        }
    }

    // Taking such a region out of an image gives an empty or a whole picture, whose comparison
    // would always succeed; it never matches instead.
    void regionWithoutAreaNeverMatches_data()
    {
        QTest::addColumn<QRect>("region");
        QTest::newRow("0 x 0") << QRect(10, 10, 0, 0);
        QTest::newRow("0 wide") << QRect(10, 10, 0, 20);
        QTest::newRow("0 tall") << QRect(10, 10, 20, 0);
        // `QRect` built from two corners has width right - left + 1, here 9 - 30 + 1 = -20.
        QTest::newRow("negative width") << QRect(QPoint(30, 10), QPoint(9, 40));
        QTest::newRow("negative height") << QRect(QPoint(10, 30), QPoint(40, 9));
    }

    void regionWithoutAreaNeverMatches()
    {
        QFETCH(QRect, region);
        const QImage image = flat(64, 64, 50);
        // The 1 x 1 template has the image's own grey and would fit anywhere with sum 0, so (-1,
        // -1) can only come from the region. The loop variable is a copy because the list's
        // elements are const.
        for (QImage templ : {image.copy(region), QImage(), flat(1, 1, 50)})
            QCOMPARE(ImageUtils::searchTemplate(image, templ, region, 1.0), QPoint(-1, -1));
    }

    // Pixels are compared by colour whatever the image's byte order.
    void otherByteOrdersCompareColours()
    {
        QImage red(20, 20, QImage::Format_ARGB32);
        red.fill(QColor(250, 10, 10));
        QImage blue(20, 20, QImage::Format_ARGB32);
        blue.fill(QColor(10, 10, 250));
        QImage templ(8, 8, QImage::Format_RGBA8888);
        templ.fill(QColor(250, 10, 10));
        // Every placement has sum 0, so the first one, the region's corner, is returned.
        QCOMPARE(ImageUtils::searchTemplate(red, templ, QRect(2, 2, 16, 16), 1.0), QPoint(2, 2));
        QCOMPARE(ImageUtils::searchTemplate(blue, templ, QRect(2, 2, 16, 16), 1.0), QPoint(-1, -1));
        // Pixels outside the image read as zeros and cost 270 each. At (-1, -1), 15 of 64 lie
        // outside, and 4050 is still within the allowed 4896, but (0, 0) wins with sum 0.
        QCOMPARE(ImageUtils::searchTemplate(red, templ, QRect(-2, -2, 16, 16), 1.0), QPoint(0, 0));
    }

    void oversizedRegionIsRefused()
    {
        const QImage image = flat(16, 16, 0);
        QImage templ = flat(4, 4, 0);
        // Must come before the call; the test also fails if the warning never appears. Image,
        // template and the zeros outside are all black, so a search that did run would match at
        // (0, 0).
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is larger than an area may be"));
        QCOMPARE(
            ImageUtils::searchTemplate(image, templ, QRect(0, 0, 5000, 5000), 1.0), QPoint(-1, -1));
    }
};

// The `.moc` include that follows is needed because the `Q_OBJECT` class is defined in a source
// file, not a header.
VX_TEST_MAIN(TestTemplateSearch)
#include "tst_templatesearch.moc"
