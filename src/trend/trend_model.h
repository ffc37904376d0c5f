// The humidity over the run, fed by the window's register replies: field 0 of each sound reply
// (good CRC, no exception, the length its byte count gives) that wrote it, and the alarm high
// and low values (fields 3 and 4) whenever a reply wrote them.
#pragma once

#include "humidity_series.h"

#include <QObject>
#include <QStringList>
#include <optional>

class TrendModel : public QObject {
    Q_OBJECT
public:
    explicit TrendModel(std::size_t capacity = trend::kDefaultCapacity, QObject* parent = nullptr);

    // Connected to the window's register-reply signal; stamped with the time now.
    void addReply(const QByteArray& block, const QStringList& fields, const QList<int>& written);
    void addReplyAt(qint64 timeMs, const QByteArray& block, const QStringList& fields,
                    const QList<int>& written);

    const trend::HumiditySeries& series() const { return m_series; }
    std::optional<double> alarmHigh() const { return m_alarmHigh; }
    std::optional<double> alarmLow() const { return m_alarmLow; }
    // Replies that wrote field 0 but were not sound, so left out of the curve.
    int skipped() const { return m_skipped; }

signals:
    void changed();

private:
    trend::HumiditySeries m_series;
    std::optional<double> m_alarmHigh;
    std::optional<double> m_alarmLow;
    int m_skipped = 0;
};
