// Draws the program's bitmaps and icon into the current folder. The files it writes are
// committed next to this source; run it again only to change the pictures:
//   g++ -std=c++20 -fPIC make_images.cpp $(pkg-config --cflags --libs Qt6Gui) -o make_images
//   QT_QPA_PLATFORM=offscreen ./make_images
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtCore/QBuffer>
#include <QtCore/QFile>

namespace {

const QColor kDarkBlue(31, 73, 125);
const QColor kBlue(79, 129, 189);
const QColor kPaleBlue(193, 216, 237);
const QColor kGold(230, 186, 80);
const QColor kGreen(65, 169, 76);
// The dialogs' face colour: the banners fade into it at their right end, so that a dialog
// wider than a banner continues it without a seam.
const QColor kFace(239, 239, 239);

// A smart card seen from the front: rounded blue body with a gold contact chip.
void drawCard(QPainter& p, const QRectF& r) {
    // Corner radius scales with the card: the banner's 34-pixel-high card gets 4.76, the 16-pixel
    // icon's 9.5-pixel card gets 1.33.
    const qreal radius = r.height() * 0.14;
    QLinearGradient body(r.topLeft(), r.bottomRight());
    body.setColorAt(0, kBlue.lighter(115));
    body.setColorAt(1, kDarkBlue);
    // Outline width is height / 24 but never below one pixel; for the 9.5-pixel card, 0.4 is
    // raised to 1.0.
    p.setPen(QPen(Qt::white, qMax<qreal>(1.0, r.height() / 24)));
    p.setBrush(body);
    p.drawRoundedRect(r, radius, radius);
    // The chip sits at fixed fractions of the card, so it keeps its place at every scale.
    const QRectF chip(r.left() + r.width() * 0.14, r.top() + r.height() * 0.30, r.width() * 0.26, r.height() * 0.36);
    p.setPen(QPen(kGold.darker(140), qMax<qreal>(0.8, r.height() / 40)));
    p.setBrush(kGold);
    p.drawRoundedRect(chip, chip.height() * 0.18, chip.height() * 0.18);
    // The cross on the chip is drawn only on cards at least 20 pixels high: the banner, end logo
    // and 48-pixel icon get it, the 32- and 16-pixel icons (card heights 19 and 9.5) do not.
    if (r.height() >= 20) {
        p.drawLine(QPointF(chip.left(), chip.center().y()), QPointF(chip.right(), chip.center().y()));
        p.drawLine(QPointF(chip.center().x(), chip.top()), QPointF(chip.center().x(), chip.bottom()));
    }
}

// A white circular arrow, the sign of renewal.
void drawRenewArrow(QPainter& p, const QPointF& c, qreal radius, const QColor& colour) {
    // Stroke width follows the radius but stays at least 1.5; the banner's radius 9 gives 2.81,
    // the 16-pixel icon's radius 2.3 gives 1.5.
    const qreal w = qMax<qreal>(1.5, radius / 3.2);
    p.setPen(QPen(colour, w, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF arc(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock: the arc
    // starts at 60 degrees and sweeps 270, leaving a 90-degree gap.
    p.drawArc(arc, 60 * 16, 270 * 16);
    // Arrow head at the start of the arc (60 degrees), pointing along it.
    QPainterPath head;
    // The point at 60 degrees on the circle (cos 60 = 0.5, sin 60 ≈ 0.866); y is subtracted
    // because screen y grows downwards.
    const QPointF tip(c.x() + radius * 0.5, c.y() - radius * 0.866);
    // The triangle's corners are offsets measured in stroke widths, so the head grows with the
    // line.
    head.moveTo(tip + QPointF(w * 1.6, -w * 0.2));
    head.lineTo(tip + QPointF(-w * 0.9, -w * 1.5));
    head.lineTo(tip + QPointF(-w * 0.2, w * 1.4));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(head);
}

QImage banner(const QString& subtitle) {
    // RGB888 has no alpha channel, so every pixel must be painted; the gradient fill below covers
    // the whole rect.
    QImage img(638, 57, QImage::Format_RGB888);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The horizontal gradient reaches kFace exactly at the right edge, x = 638.
    QLinearGradient g(0, 0, img.width(), 0);
    g.setColorAt(0, kDarkBlue);
    g.setColorAt(0.55, kBlue);
    g.setColorAt(0.8, kPaleBlue);
    g.setColorAt(1, kFace);
    p.fillRect(img.rect(), g);

    drawCard(p, QRectF(14, 10, 52, 34));
    drawRenewArrow(p, QPointF(62, 40), 9, Qt::white);

    // The point size given here is replaced by setPixelSize below; pixel sizes keep the text the
    // same height whatever resolution the rendering platform reports.
    QFont title("DejaVu Sans", 1);
    title.setPixelSize(20);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(86, 6, 520, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TARVEL BG CA"));
    QFont sub("DejaVu Sans", 1);
    sub.setPixelSize(13);
    p.setFont(sub);
    p.setPen(QColor(225, 235, 247));
    p.drawText(QRect(87, 30, 520, 18), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
    return img;
}

QImage bottomBand() {
    QImage img(640, 37, QImage::Format_RGB888);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Vertical gradient from a near-white top to kPaleBlue at the bottom.
    QLinearGradient g(0, 0, 0, img.height());
    g.setColorAt(0, QColor(236, 242, 249));
    g.setColorAt(1, kPaleBlue);
    p.fillRect(img.rect(), g);
    // A two-pixel dark rule along the top edge, painted before the fade so the fade also softens
    // it towards the right.
    p.fillRect(QRect(0, 0, img.width(), 2), kDarkBlue);
    // Overlay from fully transparent face colour at 60% of the width (x = 384) to opaque face
    // colour at the right edge, blended over the band already drawn.
    QLinearGradient fade(img.width() * 0.6, 0, img.width(), 0);
    fade.setColorAt(0, QColor(kFace.red(), kFace.green(), kFace.blue(), 0));
    fade.setColorAt(1, kFace);
    p.fillRect(img.rect(), fade);
    QFont f("DejaVu Sans", 1);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(kDarkBlue);
    p.drawText(QRect(12, 2, 400, 35), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("TARVEL BG CA \u2022 Kvalifikovani elektronski sertifikati"));
    return img;
}

QImage endLogo() {
    QImage img(50, 48, QImage::Format_RGB888);
    // Filled first because the format has no alpha: the corners around the card and seal take the
    // face colour.
    img.fill(kFace);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawCard(p, QRectF(2, 6, 40, 27));
    // A green seal with a white tick over the card's corner.
    const QPointF c(35, 34);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(kGreen);
    // The seal's radius 12 around (35, 34) reaches x = 47 and y = 46, inside the 50 by 48 image.
    p.drawEllipse(c, 12, 12);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(c + QPointF(-6, 0));
    tick.lineTo(c + QPointF(-1.5, 4.5));
    tick.lineTo(c + QPointF(6.5, -4.5));
    p.drawPath(tick);
    return img;
}

QImage iconImage(int size) {
    // ARGB32 with a transparent fill, so pixels left unpainted become transparent and are marked
    // in the icon's mask.
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Geometry is laid out on a 32-unit grid and scaled; for size 48, s = 1.5 and the card becomes
    // (1.5, 7.5, 42, 28.5).
    const qreal s = size / 32.0;
    drawCard(p, QRectF(1 * s, 5 * s, 28 * s, 19 * s));
    // Renewal arrow in a green disc at the lower right.
    const QPointF c(23 * s, 23 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(c, 8.5 * s, 8.5 * s);
    drawRenewArrow(p, c, 4.6 * s, Qt::white);
    return img;
}

// Writes a Windows icon file holding the given PNG-free (BMP-style) images.
bool writeIcon(const QString& path, const QList<QImage>& images) {
    QByteArray entries, data;
    // Icon directory: a 6-byte header plus a 16-byte entry per image; image data starts after it,
    // at offset 54 for three icons.
    const int headerSize = 6 + 16 * images.size();
    for (const QImage& src : images) {
        const QImage img = src.convertToFormat(QImage::Format_ARGB32);
        const int w = img.width(), h = img.height();
        // Mask rows are padded to a multiple of 4 bytes: width 16 gives 4 bytes, width 48 gives 8.
        const int maskStride = ((w + 31) / 32) * 4;
        QByteArray dib;
        auto put32 = [](QByteArray& b, quint32 v) {
            for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff));
        };
        auto put16 = [](QByteArray& b, quint16 v) {
            b.append(char(v & 0xff));
            b.append(char(v >> 8));
        };
        // A 40-byte BITMAPINFOHEADER; the height is doubled because an icon's bitmap holds the
        // colour rows followed by the same number of mask rows.
        put32(dib, 40);
        put32(dib, w);
        put32(dib, h * 2);
        put16(dib, 1);
        put16(dib, 32);
        // No compression; the image size is colour data plus mask, which for 32 by 32 is 4096 +
        // 128 = 4224 bytes.
        put32(dib, 0);
        put32(dib, w * h * 4 + maskStride * h);
        put32(dib, 0);
        put32(dib, 0);
        put32(dib, 0);
        put32(dib, 0);
        // Rows go bottom-up, as in any DIB with positive height. Writing each QRgb (0xAARRGGBB)
        // little-endian yields bytes B, G, R, A, the DIB's order.
        for (int y = h - 1; y >= 0; --y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < w; ++x) put32(dib, line[x]);
        }
        for (int y = h - 1; y >= 0; --y) {
            QByteArray row(maskStride, 0);
            const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < w; ++x)
                if (qAlpha(line[x]) == 0) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
            dib.append(row);
        }
        // An entry's width and height are one byte each, with 0 standing for 256.
        entries.append(char(w >= 256 ? 0 : w));
        entries.append(char(h >= 256 ? 0 : h));
        entries.append(char(0));
        entries.append(char(0));
        put16(entries, 1);
        put16(entries, 32);
        put32(entries, dib.size());
        // Offset of this image from the start of the file, taken before its own data is appended.
        put32(entries, headerSize + data.size());
        data.append(dib);
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray header;
    // Reserved zero word, then type 1 meaning icon, then the image count as a little-endian 16-bit
    // value.
    header.append(char(0)).append(char(0)).append(char(1)).append(char(0));
    header.append(char(images.size() & 0xff)).append(char(images.size() >> 8));
    return f.write(header + entries + data) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    // QPainter text drawing needs a GUI application object; the offscreen platform lets this run
    // without a display.
    QGuiApplication app(argc, argv);
    bool ok =
        banner(QStringLiteral("Obnova kvalifikovanog elektronskog sertifikata")).save("manual_fp_sr_rs.bmp", "BMP");
    // The save is evaluated before && ok, so each later file is still written after an earlier one
    // fails.
    ok = banner(QStringLiteral("Uputstvo za obnovu kvalifikovanog elektronskog sertifikata"))
             .save("manual_top_sr_rs.bmp", "BMP") &&
         ok;
    ok = bottomBand().save("manual_bottom.bmp", "BMP") && ok;
    ok = endLogo().save("end_logo.bmp", "BMP") && ok;
    ok = writeIcon("quilmo.ico", {iconImage(48), iconImage(32), iconImage(16)}) && ok;
    // This preview's result is not counted in ok, so the exit status depends only on the five
    // files before it.
    iconImage(128).save("icon_preview.png", "PNG");
    return ok ? 0 : 1;
}
