/*
 * Turns calibration rows into one-page A4 PDF certificates and keeps the details that repeat
 * between them in the user's settings. writeCertificates drives the work: for each row with points
 * it assembles the certificate's data, looks up the unit's previous calibration, has
 * writeCertificate draw and save the page, then stores the file's path and hash on the row and
 * reports it through the callback. Drawing goes through Page, which takes millimetres and converts
 * them to device pixels. A running y carries the position down the page, so each block's height
 * decides where the next one starts.
 */
#include "certificate.h"

#include "calibration_texts.h"
#include "commission_texts.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace commission {

namespace {

namespace t = cal::texts;

// Also passed to the writer's setResolution; if the two differed, every millimetre on the page
// would be off. At 300 dpi one millimetre is about 11.8 pixels.
constexpr int kDpi = 300;
constexpr double kMm = kDpi / 25.4; // device pixels per millimetre

// Prefix of the settings keys. saved() and save() spell the keys separately, so a renamed key has
// to change in both.
const QString kGroup = QStringLiteral("calibration/");

// Text of nothing but spaces counts as blank too; other text is returned trimmed.
QString orUnknown(const QString& text)
{
    return text.trimmed().isEmpty() ? t::kCertificateUnknown : text.trimmed();
}

// An invalid date gives an empty string.
QString dateText(const QDate& date)
{
    return date.toString(Qt::ISODate);
}

// The page, drawn in millimetres from its top left corner.
class Page {
public:
    // Only a reference is kept, so the painter has to outlive the page.
    explicit Page(QPainter& painter) : m_p(painter) {}

    // Stays in force on the painter until the next call. The size is set in pixels so that it
    // scales with the rest of the drawing: 3.2 mm becomes 38 pixels. The floor of 1 is there
    // because Qt refuses a pixel size of zero.
    void font(double sizeMm, bool bold = false)
    {
        QFont f(QStringLiteral("AR PL UMing CN"));
        f.setPixelSize(std::max(1, int(std::lround(sizeMm * kMm))));
        f.setBold(bold);
        m_p.setFont(f);
    }
    // Centred text spans the full 210 mm of the page and ignores x; other text starts at x in a
    // box 170 mm wide. Neither wraps.
    void text(double x, double y, const QString& s, int flags = Qt::AlignLeft)
    {
        const QRectF box(x * kMm, y * kMm, 170 * kMm, 8 * kMm);
        if (flags & Qt::AlignHCenter)
            m_p.drawText(QRectF(0, y * kMm, 210 * kMm, 8 * kMm), Qt::AlignHCenter | Qt::AlignTop,
                         s);
        else
            m_p.drawText(box, int(flags) | Qt::AlignTop, s);
    }
    // A paragraph wrapped at the page's right margin; the height used.
    double paragraph(double x, double y, double lineMm, const QString& s)
    {
        const QRectF box(x * kMm, y * kMm, (190 - x) * kMm, 40 * kMm);
        // Measured with the same flags and box as the drawing below, so that the height returned
        // is the height drawn.
        const QRectF used =
            m_p.boundingRect(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, s);
        m_p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, s);
        // With a lineMm of 4.5 this leaves 1.5 mm under the text: 7 mm of wrapped lines give 8.5.
        // The result is at least lineMm.
        return std::max(lineMm, used.height() / kMm + lineMm - 3);
    }
    // The frame uses the painter's current pen and brush; a brush left set would fill the cell.
    void cell(double x, double y, double w, double h, const QString& s)
    {
        const QRectF box(x * kMm, y * kMm, w * kMm, h * kMm);
        m_p.drawRect(box);
        m_p.drawText(box, Qt::AlignCenter, s);
    }
    void line(double x1, double y1, double x2, double y2)
    {
        m_p.drawLine(QPointF(x1 * kMm, y1 * kMm), QPointF(x2 * kMm, y2 * kMm));
    }
    QPainter& painter() { return m_p; }

private:
    QPainter& m_p;
};

// Error against humidity: as found (circles) and as left (squares), the tolerance dashed.
void drawPlot(Page& page, double x, double y, double w, double h, const CalibrationRow& row,
              double tolerance)
{
    QPainter& p = page.painter();
    // Starting from the tolerance keeps both dashed lines inside the frame even when the errors
    // are small.
    double most = tolerance;
    for (const PointResult& r : row.points) {
        most = std::max(most, std::fabs(r.foundError()));
        if (r.leftError)
            most = std::max(most, std::fabs(*r.leftError));
    }
    // Adds a fifth of headroom and rounds up to a tenth: 2.3 becomes 2.76, then 2.8. py divides by
    // this value, so it has to be above zero.
    most = std::ceil(most * 1.2 * 10) / 10;
    const auto px = [&](double humidity) { return (x + w * humidity / 100) * kMm; };
    // Device y grows downwards, hence the minus: an error of 0 falls on the middle of the frame,
    // +most on its top edge and -most on its bottom edge.
    const auto py = [&](double error) { return (y + h / 2 - h / 2 * error / most) * kMm; };

    // Paired with the restore() at the end, so that the pens, brushes and small font used here do
    // not reach the caller's drawing.
    p.save();
    p.setPen(QPen(Qt::black, 0.25 * kMm));
    p.drawRect(QRectF(x * kMm, y * kMm, w * kMm, h * kMm));
    p.setPen(QPen(Qt::gray, 0.2 * kMm));
    p.drawLine(QPointF(px(0), py(0)), QPointF(px(100), py(0)));
    p.setPen(QPen(Qt::gray, 0.2 * kMm, Qt::DashLine));
    for (double band : {tolerance, -tolerance})
        p.drawLine(QPointF(px(0), py(band)), QPointF(px(100), py(band)));
    page.font(2.6);
    p.setPen(Qt::black);
    for (int humidity = 0; humidity <= 100; humidity += 20)
        p.drawText(QRectF(px(humidity) - 6 * kMm, (y + h + 1) * kMm, 12 * kMm, 4 * kMm),
                   Qt::AlignHCenter | Qt::AlignTop, QString::number(humidity));
    for (double e : {most, 0.0, -most})
        p.drawText(QRectF((x - 13) * kMm, py(e) - 2 * kMm, 12 * kMm, 4 * kMm),
                   Qt::AlignRight | Qt::AlignVCenter, hundredthsText(e));
    p.drawText(QRectF(x * kMm, (y + h + 5) * kMm, w * kMm, 4 * kMm), Qt::AlignHCenter,
               t::kCertificatePlotAxis);

    // Pointers are sorted because the row is const. The curves then run from low to high humidity
    // whatever order the points were measured in.
    std::vector<const PointResult*> sorted;
    for (const PointResult& r : row.points)
        sorted.push_back(&r);
    std::sort(sorted.begin(), sorted.end(),
              [](const PointResult* a, const PointResult* b) { return a->point < b->point; });
    QPainterPath found;
    QPainterPath left;
    for (const PointResult* r : sorted) {
        const QPointF f(px(r->point), py(r->foundError()));
        // The first point has to be a moveTo; a lineTo on an empty path would draw a line from the
        // page's corner.
        found.elementCount() == 0 ? found.moveTo(f) : found.lineTo(f);
        // A point without an error as left gets no square, and the line joins its neighbours
        // directly.
        if (r->leftError) {
            const QPointF l(px(r->point), py(*r->leftError));
            left.elementCount() == 0 ? left.moveTo(l) : left.lineTo(l);
        }
    }
    const double dot = 1.0 * kMm;
    p.setPen(QPen(QColor(200, 40, 40), 0.3 * kMm));
    p.drawPath(found);
    p.setBrush(QColor(200, 40, 40));
    for (const PointResult* r : sorted)
        p.drawEllipse(QPointF(px(r->point), py(r->foundError())), dot, dot);
    p.setPen(QPen(QColor(30, 80, 200), 0.3 * kMm));
    // drawPath fills with the current brush, so the red one has to be cleared before the second
    // curve is drawn.
    p.setBrush(Qt::NoBrush);
    p.drawPath(left);
    p.setBrush(QColor(30, 80, 200));
    for (const PointResult* r : sorted)
        if (r->leftError)
            p.drawRect(QRectF(px(r->point) - dot, py(*r->leftError) - dot, 2 * dot, 2 * dot));
    p.restore();
}

} // namespace

// A key that is missing falls back to its default, 12 months or 0.0, and a stored number out of
// range is pulled to the nearest limit: 200 months become 120. The tolerance is not among the
// settings read here.
CertificateDetails CertificateDetails::saved()
{
    const QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("qx39m06"),
                      QStringLiteral("qx39m06"));
    CertificateDetails d;
    d.referenceId = s.value(kGroup + QStringLiteral("referenceId")).toString();
    d.referenceCertificate = s.value(kGroup + QStringLiteral("referenceCertificate")).toString();
    d.referenceDue = s.value(kGroup + QStringLiteral("referenceDue")).toString();
    d.conditions = s.value(kGroup + QStringLiteral("conditions")).toString();
    d.operatorName = s.value(kGroup + QStringLiteral("operator")).toString();
    d.intervalMonths =
        std::clamp(s.value(kGroup + QStringLiteral("intervalMonths"), 12).toInt(), 1, 120);
    d.referenceUncertainty = std::clamp(
        s.value(kGroup + QStringLiteral("referenceUncertainty"), 0.0).toDouble(), 0.0, 10.0);
    return d;
}

// Writes the values as they are; the limits are applied when saved() reads them back.
void CertificateDetails::save() const
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("qx39m06"),
                QStringLiteral("qx39m06"));
    s.setValue(kGroup + QStringLiteral("referenceId"), referenceId);
    s.setValue(kGroup + QStringLiteral("referenceCertificate"), referenceCertificate);
    s.setValue(kGroup + QStringLiteral("referenceDue"), referenceDue);
    s.setValue(kGroup + QStringLiteral("conditions"), conditions);
    s.setValue(kGroup + QStringLiteral("operator"), operatorName);
    s.setValue(kGroup + QStringLiteral("intervalMonths"), intervalMonths);
    s.setValue(kGroup + QStringLiteral("referenceUncertainty"), referenceUncertainty);
}

// The station is padded to two digits, so 7 gives S07 and 112 gives S112. Rows of one run share
// the date, which leaves the station to keep their numbers, and so their file names, apart.
QString certificateNumber(const QDateTime& date, int station)
{
    return QStringLiteral("QX39M06-%1-S%2")
        .arg(date.toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(station, 2, 10, QLatin1Char('0'));
}

// A day the target month lacks becomes that month's last day: 31 January plus one month is the end
// of February.
QDate nextDue(const QDate& date, int months)
{
    return date.addMonths(months);
}

// Hashes the file as it is on disk, not the bytes in memory. An empty string means it could not be
// opened or read.
QString sha256OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// Returns an empty string on success and otherwise the message to show.
QString writeCertificate(const QString& path, const CertificateInfo& info,
                         const CalibrationRow& row)
{
    // Drawn into memory and saved whole: a certificate is never left half-written.
    QByteArray pdf;
    {
        // The inner scope ends the painter, writer and buffer before pdf is saved. They are
        // declared in the order they depend on each other, so they are destroyed in reverse.
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(kDpi);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Without margins the painter's origin is the paper's corner, which Page's coordinates
        // count from; the 20 mm margins seen on paper come from the x values used below.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setTitle(t::kCertificateTitle + QLatin1Char(' ') + info.number);
        writer.setCreator(QStringLiteral("qx39m06"));
        QPainter painter;
        if (!painter.begin(&writer))
            return t::kCertificateCannotWrite.arg(path, QStringLiteral("QPdfWriter"));
        Page page(painter);
        const CertificateDetails& d = info.details;

        page.font(7, true);
        page.text(0, 14, t::kCertificateTitle, Qt::AlignHCenter);
        page.font(3.2);
        page.text(20, 26, t::kCertificateNumber.arg(info.number));

        double y = 36;
        // Captures y by reference and moves it past the underline, then returns to the body font
        // so that the items after it need not set one.
        const auto heading = [&](const QString& s) {
            page.font(3.8, true);
            page.text(20, y, s);
            page.line(20, y + 5.5, 190, y + 5.5);
            y += 7.5;
            page.font(3.2);
        };
        const auto item = [&](const QString& s) {
            page.text(24, y, s);
            y += 5.2;
        };
        heading(t::kCertificateItem);
        item(t::kCertificateUnitId.arg(orUnknown(info.unitId)));
        item(t::kCertificateType.arg(orUnknown(info.deviceType)));
        item(t::kCertificateStation.arg(info.station));
        y += 2;
        heading(t::kCertificateReference);
        item(t::kCertificateReferenceId.arg(orUnknown(d.referenceId)));
        item(t::kCertificateReferenceCertificate.arg(orUnknown(d.referenceCertificate)));
        item(t::kCertificateReferenceDue.arg(orUnknown(d.referenceDue)));
        item(t::kCertificateReferenceUncertainty.arg(hundredthsText(d.referenceUncertainty)));
        item(t::kCertificateConditions.arg(orUnknown(d.conditions)));
        y += 2;
        heading(t::kCertificateResults);

        // The points' table; with the unit's previous calibration, its as-found errors stand
        // beside this one's, the other columns narrowed to keep the table within the margins.
        const std::optional<CalibrationEntry>& previous = info.previous;
        QStringList columns{t::kCertificateColumnPoint,     t::kCertificateColumnReference,
                            t::kCertificateColumnFound,     t::kCertificateColumnCorrection,
                            t::kCertificateColumnLeft,      t::kCertificateColumnUncertainty,
                            t::kCertificateColumnTolerance, t::kCertificateColumnResult};
        // Both sets of widths add up to 170 mm, from x = 20 to the right margin at 190. A changed
        // width has to be made up for in another column.
        std::vector<double> widths{21, 22, 22, 18, 24, 20, 18, 25};
        if (previous) {
            columns.insert(3, t::kCertificateColumnPrevious);
            widths = {21, 21, 19, 20, 15, 22, 18, 16, 18};
        }
        page.font(2.9, true);
        double x = 20;
        for (int c = 0; c < columns.size(); ++c) {
            page.cell(x, y, widths[std::size_t(c)], 7, columns[c]);
            x += widths[std::size_t(c)];
        }
        y += 7;
        page.font(2.9);
        bool anyComputed = false;
        // An offset that was not written corrected nothing, so the column then shows zero.
        const double correction = row.written ? row.correction() : 0.0;
        for (const PointResult& p : row.points) {
            // The value is already an error, so it is compared with a reference of 0. A point with
            // no error as left fails.
            const bool ok = p.leftError && calibration::within(*p.leftError, 0, d.tolerance);
            anyComputed = anyComputed || p.leftComputed;
            QStringList cells{pointText(p.point),
                              hundredthsText(p.reference),
                              hundredthsText(p.foundError()),
                              hundredthsText(correction),
                              hundredthsText(p.leftError) +
                                  (p.leftComputed ? QStringLiteral(" *") : QString()),
                              hundredthsText(p.leftUncertainty.expanded),
                              QStringLiteral("±") + hundredthsText(d.tolerance),
                              ok ? texts::kPass : texts::kFail};
            // Index 3 has to match the place where the heading was inserted, or the figures would
            // stand under the wrong columns.
            if (previous) {
                const HistoryPoint* then = previous->pointAt(p.point);
                cells.insert(3, then ? hundredthsText(then->found) : t::kCertificatePreviousNone);
            }
            x = 20;
            for (int c = 0; c < cells.size(); ++c) {
                page.cell(x, y, widths[std::size_t(c)], 6, cells[c]);
                x += widths[std::size_t(c)];
            }
            y += 6;
        }
        y += 2;
        page.font(2.8);
        // Certificates are saved under their number, so the earlier file's name without directory
        // and .pdf gives the number to print.
        if (previous)
            y +=
                page.paragraph(20, y, 4.5,
                               t::kCertificatePreviousNote.arg(
                                   dateText(previous->at.date()),
                                   orUnknown(QFileInfo(previous->certificate).completeBaseName())));
        if (anyComputed)
            y += page.paragraph(20, y, 4.5, t::kCertificateComputedNote);
        y += page.paragraph(20, y, 4.5, t::kCertificateRule);
        y += page.paragraph(20, y, 4.5, t::kCertificateUncertaintyNote) + 2;
        page.font(3.2);
        item(t::kCertificateOffset.arg(
            hundredthsText(row.offsetBefore), hundredthsText(row.offsetAfter),
            row.written ? t::kCertificateOffsetWritten : t::kCertificateOffsetKept));
        page.font(3.4, true);
        // The overall verdict is the row's own, not worked out from the table's pass marks; a
        // failure carries its reason in brackets.
        item(t::kCertificateVerdict.arg(row.passed() ? texts::kPass
                                                     : texts::kFail + QStringLiteral("（") +
                                                           row.reason + QStringLiteral("）")));
        page.font(3.2);
        y += 2;

        page.font(3.2, true);
        page.text(20, y, t::kCertificatePlot);
        y += 6;
        drawPlot(page, 40, y, 130, 50, row, d.tolerance);
        // The frame is 50 mm high and the axis caption ends 59 mm below y, which leaves 5 mm
        // before the date.
        y += 64;

        page.font(3.2);
        item(t::kCertificateDate.arg(dateText(info.date.date())));
        item(t::kCertificateOperator.arg(orUnknown(d.operatorName)));
        item(t::kCertificateNextDue.arg(dateText(nextDue(info.date.date(), d.intervalMonths))));
        // Ending the painter makes the writer finish the PDF; before that the bytes in the buffer
        // are incomplete.
        painter.end();
    }
    // QSaveFile writes to a temporary file and puts it in place at commit(), so on a failure an
    // existing file at this path stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit())
        return t::kCertificateCannotWrite.arg(path, file.errorString());
    return {};
}

// One failed certificate does not stop the others: the first error is kept and returned at the
// end, and the failed row keeps its old file and hash fields. An empty result means that nothing
// failed.
QString writeCertificates(const QString& dir, const QDateTime& date,
                          const CertificateDetails& details, std::vector<CalibrationRow>& rows,
                          const std::function<void(const CalibrationRow&)>& written,
                          const std::vector<CalibrationEntry>& earlier)
{
    QString first;
    // mkpath also succeeds when the directory already exists.
    if (!QDir().mkpath(dir))
        return t::kCertificateCannotWrite.arg(dir, QString());
    for (CalibrationRow& row : rows) {
        // A station that never got as far as a point as found has nothing to certify.
        if (row.points.empty())
            continue;
        CertificateInfo info;
        info.details = details;
        info.number = certificateNumber(date, row.station);
        info.date = date;
        info.station = row.station;
        info.unitId = row.unitId;
        info.deviceType = row.deviceType;
        // The last entry for the unit counts as the previous calibration, so the list has to run
        // from oldest to newest and must not yet hold the present one.
        if (const std::vector<CalibrationEntry> before = calibrationsOf(earlier, row.unitId);
            !before.empty())
            info.previous = before.back();
        const QString path = QDir(dir).filePath(info.number + QStringLiteral(".pdf"));
        const QString error = writeCertificate(path, info, row);
        if (!error.isEmpty()) {
            if (first.isEmpty())
                first = error;
            continue;
        }
        // Set only once the file is in place. The path is made absolute so that it still holds if
        // the working directory changes.
        row.certificateFile = QFileInfo(path).absoluteFilePath();
        row.certificateSha256 = sha256OfFile(path);
        // The callback is optional, and runs after the path and hash are set so that it can record
        // both.
        if (written)
            written(row);
    }
    return first;
}

} // namespace commission
