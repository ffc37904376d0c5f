// A calibration certificate per station, as a laboratory hands it to its customer: a PDF drawn
// with Qt's PDF writer (the Chinese face embedded), naming the unit, the reference and its
// traceability, the conditions, every point as found and as left with its uncertainty, the
// result, who did it and when, and a small plot of the error against humidity.
#pragma once

#include "calibration.h"
#include "calibration_history.h"

#include <QDate>
#include <QDateTime>
#include <QSettings>
#include <QString>

namespace commission {

// What the certificate says beyond the station's figures: kept between runs (the reference and
// its certificate change once a year, the operator once a shift).
struct CertificateDetails {
    QString referenceId;          // the reference instrument
    QString referenceCertificate; // its own certificate's number
    QString referenceDue;         // and when that is due again
    QString conditions;           // the room's temperature, the chamber's, ...
    QString operatorName;
    int intervalMonths = 12; // to the next calibration
    double referenceUncertainty = 0;
    double tolerance = 0.2;

    // The [calibration] group of the settings.
    static CertificateDetails saved();
    void save() const;
};

struct CertificateInfo {
    CertificateDetails details;
    QString number;
    QDateTime date;
    int station = 0;
    QString unitId;
    QString deviceType;
    // The unit's calibration before this one: its as-found errors stand beside this one's.
    std::optional<CalibrationEntry> previous;
};

// A certificate's number: the date and time of the run and the station, e.g.
// QX39M06-20270104-0215-S03. Only letters, digits and hyphens: it names the file as well.
QString certificateNumber(const QDateTime& date, int station);
// The next calibration: the run's date plus the interval.
QDate nextDue(const QDate& date, int months);

// Writes the certificate of `row` to `path`. Empty, or the reason it could not be written.
QString writeCertificate(const QString& path, const CertificateInfo& info,
                         const CalibrationRow& row);
// The SHA-256 of a file, as 64 lower-case hex digits; empty when it cannot be read.
QString sha256OfFile(const QString& path);

// Writes each row's certificate into `dir` as NUMBER.pdf and records the file and its SHA-256
// in the row. Empty, or the first reason one could not be written (the rest are still tried).
// A unit with a calibration among `earlier` (the chain's, oldest first) has its last one beside.
QString writeCertificates(const QString& dir, const QDateTime& date,
                          const CertificateDetails& details, std::vector<CalibrationRow>& rows,
                          const std::function<void(const CalibrationRow&)>& written = {},
                          const std::vector<CalibrationEntry>& earlier = {});

} // namespace commission
