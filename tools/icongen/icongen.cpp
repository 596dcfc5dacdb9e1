// Draws the program's icons and logos and writes them as PNG files with the
// Qt resource file that serves them as ":/img/Resources/<name>.png".
//   zo-icongen <output folder>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>

namespace {

// Side of the grid on which the clipboard, the medium marks and the badges are laid out.
// stateIcon() scales that grid to other sizes, so coordinates in the drawing functions stay within
// 0 to 32.
const int kSize = 32;

enum Medium { NO_MEDIUM, USB, COM };
enum Badge { NO_BADGE, NEW_DATA, WRITTEN, CROSS };

// Gives the base colour from which the board, the text lines and the medium's mark derive their
// darker and lighter shades. NO_MEDIUM falls to the grey default.
QColor mediumColour(Medium m)
{
    switch (m) {
    case USB: return QColor(0x1e, 0x6f, 0xd9);
    case COM: return QColor(0x12, 0x8a, 0x6e);
    default: return QColor(0x80, 0x86, 0x8c);
    }
}

// A clipboard: a board in the medium's colour, a white sheet and a clip.
void drawClipboard(QPainter& p, Medium m)
{
    // The painter's pen and brush are left changed on return, so whatever is drawn next has to set
    // its own.
    const QColor board = mediumColour(m);
    p.setPen(QPen(board.darker(150), 1.5));
    p.setBrush(board);
    p.drawRoundedRect(QRectF(4.5, 4.5, 21, 25), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8, 9, 14, 17));
    // Lines of text on the sheet.
    p.setBrush(board.lighter(130));
    // The lines sit at y 12, 16 and 20; the last is 6 wide instead of 10, like the end of a
    // paragraph.
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(10, 12 + i * 4, 10 - (i == 2 ? 4 : 0), 1.6));
    // The clip.
    p.setPen(QPen(QColor(0x3a, 0x3a, 0x3a), 1.2));
    p.setBrush(QColor(0xd0, 0xd4, 0xd8));
    p.drawRoundedRect(QRectF(10.5, 2.5, 9, 5), 1.5, 1.5);
}

// The medium's mark in the sheet: a USB trident or a serial plug.
void drawMediumMark(QPainter& p, Medium m)
{
    // NO_MEDIUM matches neither branch below, so its sheet gets no mark.
    const QColor c = mediumColour(m).darker(120);
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (m == USB) {
        p.drawLine(QPointF(15, 24), QPointF(15, 12));
        p.drawLine(QPointF(15, 20), QPointF(11.5, 17));
        p.drawLine(QPointF(15, 18), QPointF(18.5, 15.5));
        // From here on shapes are filled; the tip, the round end and the square end of the trident
        // need it, while the lines above use only the pen.
        p.setBrush(c);
        p.drawPolygon(QPolygonF({QPointF(13.3, 12.5), QPointF(16.7, 12.5), QPointF(15, 10)}));
        p.drawEllipse(QPointF(11.5, 16.5), 1.1, 1.1);
        p.drawRect(QRectF(17.8, 14.2, 1.8, 1.8));
    } else if (m == COM) {
        QPainterPath d;
        d.moveTo(9.5, 13);
        d.lineTo(20.5, 13);
        d.lineTo(19, 21);
        d.lineTo(11, 21);
        d.closeSubpath();
        p.drawPath(d);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Two staggered rows of pins: four at x 12, 14, 16 and 18, then three at 13, 15 and 17 in
        // the gaps below.
        for (int i = 0; i < 4; ++i)
            p.drawEllipse(QPointF(12 + i * 2, 15.5), 0.8, 0.8);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(13 + i * 2, 18.5), 0.8, 0.8);
    }
}

void drawBadge(QPainter& p, Badge b)
{
    if (b == NO_BADGE)
        return;
    // With radius 7 and half of the 1.5 outline, the disc reaches 31.75, just inside the 32-unit
    // grid. A larger badge or a centre further out would be cut off at the edge.
    const QPointF centre(24, 24);
    QColor fill = b == NEW_DATA  ? QColor(0xf0, 0x8c, 0x00)
                  : b == WRITTEN ? QColor(0x2e, 0xa0, 0x43)
                                 : QColor(0xd3, 0x2f, 0x2f);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(fill);
    p.drawEllipse(centre, 7, 7);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (b == NEW_DATA) { // arrow down: something arrived
        p.drawLine(QPointF(24, 20), QPointF(24, 27.5));
        p.drawPolyline(QPolygonF({QPointF(20.8, 24.5), QPointF(24, 27.8), QPointF(27.2, 24.5)}));
    } else if (b == WRITTEN) { // check mark: copied
        p.drawPolyline(QPolygonF({QPointF(20.5, 24), QPointF(23, 26.8), QPointF(27.8, 21)}));
    } else { // cross: no medium
        p.drawLine(QPointF(21.3, 21.3), QPointF(26.7, 26.7));
        p.drawLine(QPointF(26.7, 21.3), QPointF(21.3, 26.7));
    }
}

// Layers the clipboard, the medium's mark and the badge in that order, so the badge covers the
// sheet's lower right corner.
QImage stateIcon(Medium m, Badge b, int size = kSize)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Shapes are drawn as vectors at the final size: for 256 the factor is 8, and edges stay sharp
    // because no finished bitmap is enlarged.
    p.scale(qreal(size) / kSize, qreal(size) / kSize);
    drawClipboard(p, m);
    drawMediumMark(p, m);
    drawBadge(p, b);
    return img;
}

// One frame of the transfer animation: the clipboard with a spinning ring and
// an arrow up (writing) or down (reading) in the badge.
QImage animationFrame(bool write, int frame)
{
    QImage img(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The board has the USB colour in every frame and no medium mark is drawn; the file names tell
    // only writing from reading.
    drawClipboard(p, USB);
    const QPointF centre(23, 23);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(write ? QColor(0xf0, 0x8c, 0x00) : QColor(0x1e, 0x6f, 0xd9));
    p.drawEllipse(centre, 8, 8);
    // Ring segment that travels round once every 12 frames.
    const int start = (90 - frame * 30) * 16;
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. When
    // writing, the start goes 90, 60, 30 degrees and the segment runs clockwise; the negated start
    // when reading goes -90, -60, -30 and runs the other way.
    p.drawArc(QRectF(centre.x() - 5.5, centre.y() - 5.5, 11, 11), write ? start : -start, -120 * 16);
    // The arrow moves a step along its direction each frame.
    const qreal shift = (frame % 4) * 0.6 - 0.9;
    // y grows downwards, so -1 points the arrow up. The shift takes the values -0.9, -0.3, 0.3 and
    // 0.9 and repeats every 4 frames, which divides 12, so the arrow and the ring close their
    // loops together.
    const qreal dir = write ? -1 : 1;
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // y0 is the tail and y1 the head. Writing, frame 0: the tail is at 26.4 and the head at 21.4,
    // with the barbs ending at 23.6.
    const qreal y0 = centre.y() - dir * 2.5 + dir * shift;
    const qreal y1 = centre.y() + dir * 2.5 + dir * shift;
    p.drawLine(QPointF(centre.x(), y0), QPointF(centre.x(), y1));
    p.drawPolyline(QPolygonF({QPointF(centre.x() - 2.2, y1 - dir * 2.2), QPointF(centre.x(), y1),
                              QPointF(centre.x() + 2.2, y1 - dir * 2.2)}));
    return img;
}

// A shield in four quarters: "needs administrator rights".
QImage uacIcon()
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(8, 1);
    shield.lineTo(14, 3);
    shield.cubicTo(14, 10, 11, 13, 8, 15);
    shield.cubicTo(5, 13, 2, 10, 2, 3);
    shield.closeSubpath();
    // The four squares below fill the whole image; the clip gives them the shield's outline.
    p.setClipPath(shield);
    p.fillRect(QRectF(0, 0, 8, 8), QColor(0x1e, 0x6f, 0xd9));
    p.fillRect(QRectF(8, 0, 8, 8), QColor(0xf5, 0xc2, 0x11));
    p.fillRect(QRectF(0, 8, 8, 8), QColor(0xf5, 0xc2, 0x11));
    p.fillRect(QRectF(8, 8, 8, 8), QColor(0x1e, 0x6f, 0xd9));
    // The outline is stroked half inside and half outside the path, so with the clip still on its
    // outer half would be lost.
    p.setClipping(false);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shield);
    return img;
}

// A wordmark: a mark drawn from shapes beside the name.
QImage logo(const QString& name, const QString& tagline, const QColor& colour, bool clipboardMark)
{
    QImage img(clipboardMark ? 480 : 300, clipboardMark ? 100 : 90, QImage::Format_ARGB32_Premultiplied);
    // Unlike the icons, the logos have an opaque white ground.
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (clipboardMark) {
        // Keeps the shift and the scale from reaching the text drawn later. The 32-unit icon
        // becomes 80 pixels wide from x 10 to 90, which leaves a gap before the text at 100.
        p.save();
        p.translate(10, 10);
        p.scale(2.5, 2.5);
        drawClipboard(p, USB);
        drawMediumMark(p, USB);
        drawBadge(p, WRITTEN);
        p.restore();
    } else {
        // Two peaks over a line: the organisation's mark.
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(QPolygonF({QPointF(10, 75), QPointF(38, 18), QPointF(56, 52), QPointF(66, 36), QPointF(90, 75)}));
        p.setBrush(colour.lighter(160));
        p.drawPolygon(QPolygonF({QPointF(30, 75), QPointF(38, 58), QPointF(46, 75)}));
    }
    const int textX = clipboardMark ? 100 : 104;
    QFont f(QStringLiteral("DejaVu Sans"));
    // Sizes are in pixels, not points, so the text fits the fixed image whatever the screen
    // resolution. If the font is missing, Qt substitutes another and the widths change.
    f.setPixelSize(clipboardMark ? 31 : 40);
    f.setBold(true);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(QRect(textX, clipboardMark ? 12 : 8, img.width() - textX - 6, clipboardMark ? 48 : 52),
               Qt::AlignLeft | Qt::AlignVCenter, name);
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(clipboardMark ? 16 : 14);
    p.setFont(small);
    p.setPen(QColor(0x55, 0x5b, 0x61));
    p.drawText(QRect(textX, clipboardMark ? 60 : 60, img.width() - textX - 6, 24), Qt::AlignLeft | Qt::AlignVCenter,
               tagline);
    return img;
}

// Writes one image and records it for the resource file. Only files that were written get into
// names.
bool save(const QImage& img, const QString& folder, const QString& name, QStringList& names)
{
    const QString file = folder + QStringLiteral("/Resources/") + name;
    if (!img.save(file, "PNG")) {
        std::fprintf(stderr, "zo-icongen: cannot write %s\n", qPrintable(file));
        return false;
    }
    // The path is relative to the .qrc file in the output folder and also becomes the part of the
    // resource name after the "/img" prefix.
    names << QStringLiteral("Resources/") + name;
    return true;
}

// The Windows program's icon (its resource script names it): one 256-pixel
// image, which Windows scales. Only the Windows build needs it, so a build
// machine without Qt's ICO writer still draws the rest.
void saveWindowsIcon(const QString& folder)
{
    // A failure is only reported on stderr; with no result returned, it does not change the
    // program's exit code.
    QImageWriter writer(folder + QStringLiteral("/zaduzevov-ozirudo.ico"), "ico");
    if (!writer.write(stateIcon(USB, WRITTEN, 256)))
        std::fprintf(stderr, "zo-icongen: no Windows icon: %s\n", qPrintable(writer.errorString()));
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the application object, which picks its platform plugin when it is built.
    // Offscreen drawing needs no display, so the tool can run on a build server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: zo-icongen <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder + QStringLiteral("/Resources"));
    QStringList names;
    bool ok = true;
    // &= does not short-circuit, so the remaining images are still drawn after a failure and each
    // one that cannot be written is reported.
    ok &= save(stateIcon(NO_MEDIUM, CROSS), folder, QStringLiteral("clib_nodevice.png"), names);
    ok &= save(stateIcon(USB, NO_BADGE), folder, QStringLiteral("clib_usb.png"), names);
    ok &= save(stateIcon(USB, NEW_DATA), folder, QStringLiteral("clib_usb_data.png"), names);
    ok &= save(stateIcon(USB, WRITTEN), folder, QStringLiteral("clib_usb_dump.png"), names);
    ok &= save(stateIcon(COM, NO_BADGE), folder, QStringLiteral("clib_com.png"), names);
    ok &= save(stateIcon(COM, NEW_DATA), folder, QStringLiteral("clib_com_data.png"), names);
    ok &= save(stateIcon(COM, WRITTEN), folder, QStringLiteral("clib_com_dump.png"), names);
    // Twelve frames at 30 degrees each make one full turn of the ring, so the last frame leads
    // back to the first. A different count would make the animation jump.
    for (int i = 0; i < 12; ++i) {
        ok &= save(animationFrame(true, i), folder, QStringLiteral("write_%1.png").arg(i), names);
        ok &= save(animationFrame(false, i), folder, QStringLiteral("read_%1.png").arg(i), names);
    }
    ok &= save(uacIcon(), folder, QStringLiteral("uac.png"), names);
    ok &= save(
        logo(QStringLiteral("Norvale"), QStringLiteral("Tools for closed networks"), QColor(0x1b, 0x3a, 0x5c), false),
        folder, QStringLiteral("norvale_logo.png"), names);
    ok &= save(logo(QStringLiteral("Zaduzevov Ozirudo"), QStringLiteral("Clipboard across the air gap"),
                    QColor(0x1e, 0x6f, 0xd9), true),
               folder, QStringLiteral("product_logo.png"), names);
    ok &= save(stateIcon(USB, WRITTEN, 256), folder, QStringLiteral("app_icon.png"), names);
    // The application icon for the desktop's icon theme (installed, not
    // compiled in): drawn at each size rather than scaled.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // arg() fills both places of %1, so 48 gives "hicolor/48x48/apps".
        const QString dir = folder + QStringLiteral("/hicolor/%1x%1/apps").arg(size);
        QDir().mkpath(dir);
        if (!stateIcon(USB, WRITTEN, size).save(dir + QStringLiteral("/zaduzevov-ozirudo.png"), "PNG")) {
            std::fprintf(stderr, "zo-icongen: cannot write the %dx%d application icon\n", size, size);
            ok = false;
        }
    }
    // Stops before the resource file is written, so that this run produces no list with images
    // missing from it.
    if (!ok)
        return 1;
    saveWindowsIcon(folder);
    QFile qrc(folder + QStringLiteral("/zo_images.qrc"));
    if (!qrc.open(QIODevice::WriteOnly))
        return 1;
    qrc.write("<RCC>\n  <qresource prefix=\"/img\">\n");
    // Lists the images in the order they were saved; the hicolor icons did not go through save()
    // and so are not among them.
    for (const QString& n : names)
        qrc.write(("    <file>" + n + "</file>\n").toUtf8());
    qrc.write("  </qresource>\n</RCC>\n");
    return 0;
}
