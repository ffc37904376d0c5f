// Finding controllers: the address read at each rate (any controller answers it from its own
// address), and where nothing answers it, a read of register 0 from each station of a range. A
// unit found is read for its humidity and its type.
#include "commission_texts.h"
#include "rack_poll.h"
#include "replies/decoders.h"
#include "sequences.h"

#include <algorithm>

namespace commission {

namespace {

constexpr std::uint8_t kAnyController = 250;
constexpr std::uint8_t kReadRegisters = 0x03;
// A station of the scan is asked two registers where the address read asks one: its reply can
// then never pass for a late answer to the address read (which any unit gives from its own
// station), and a unit at the first station is not lost behind it.
constexpr int kScanRegisters = 2;

QString humidityOf(const QByteArray& reply)
{
    const std::vector<std::uint16_t> values = Engine::registersOf(reply);
    return values.empty() ? QString()
                          : QString::fromStdString(replies::registerText(0, values.front()));
}

// The rack's 查找全部 and this scan wait alike for a station: what answers within one waits in
// time for the other.
static_assert(FindOptions::kStationTurnaroundMs == RackPoll::kScanMarginMs);

} // namespace

std::vector<int> FindOptions::ratesFrom(int first)
{
    // The rates units are most often set to come first, the slowest (whose silent stations
    // take longest) last.
    static constexpr int kLikeliest[] = {9600, 19200, 38400, 4800, 2400};
    static_assert(std::size(kLikeliest) == std::size(kLineRates));
    std::vector<int> rates;
    if (isLineRate(first))
        rates.push_back(first);
    for (int rate : kLikeliest)
        if (rate != first)
            rates.push_back(rate);
    return rates;
}

monitor::ReplyTimeout FindOptions::stationTimeout(const monitor::ReplyTimeout& line)
{
    monitor::ReplyTimeout quick = line;
    quick.fixedMs.reset();
    quick.marginMs = kStationTurnaroundMs;
    return quick;
}

bool FindSequence::start(const FindOptions& options)
{
    if (m_engine.busy())
        return false;
    m_find = options;
    m_lineTimeout = m_engine.timeout();
    m_find.firstStation = std::clamp(m_find.firstStation, 1, 247);
    m_find.lastStation = std::clamp(m_find.lastStation, m_find.firstStation, 247);
    m_found.clear();
    m_tries = 0;
    const int perRate =
        1 + (m_find.scanStations ? m_find.lastStation - m_find.firstStation + 1 : 0);
    m_totalTries = int(m_find.rates.size()) * perRate;
    const bool started = m_engine.run([this] { atRate(0); },
                                      [this](Outcome outcome) {
                                          m_engine.setTimeout(m_lineTimeout);
                                          emit m_engine.findFinished(outcome, m_found);
                                      });
    if (!started)
        emit m_engine.findFinished(Outcome::PortClosed, {});
    return true;
}

void FindSequence::tick(const QString& step)
{
    m_engine.step(m_tries, m_totalTries, step);
    ++m_tries;
}

void FindSequence::done()
{
    m_engine.step(m_totalTries, m_totalTries, QString());
    m_engine.finish(m_found.empty() ? Outcome::NoReply : Outcome::Done);
}

void FindSequence::atRate(std::size_t rateIndex)
{
    if (rateIndex >= m_find.rates.size() || (m_find.stopAtFirst && !m_found.empty()))
        return done();
    const int baud = m_find.rates[rateIndex];
    m_engine.setBaud(baud);
    tick(texts::kTryAddress.arg(baud));
    // One address read a rate: it waits as long as any request, for a slow unit's sake.
    m_engine.setTimeout(m_lineTimeout);
    // A search asks each rate and station once: silence is the usual answer there, and a
    // second try of every one would only make the search slower.
    m_engine.send(Engine::frameOf(kAnyController, kReadRegisters, 0, 1),
                  [this, rateIndex](const monitor::Verdict& v, const QByteArray&) {
                      if (v.outcome == monitor::Outcome::Good && !v.late) {
                          if (m_find.scanStations)
                              m_tries += m_find.lastStation - m_find.firstStation + 1;
                          details(rateIndex, v.station, std::nullopt,
                                  [this, rateIndex] { atRate(rateIndex + 1); });
                      } else if (m_find.scanStations) {
                          scanStation(rateIndex, m_find.firstStation);
                      } else {
                          atRate(rateIndex + 1);
                      }
                  });
}

void FindSequence::scanStation(std::size_t rateIndex, int station)
{
    if (station > m_find.lastStation || (m_find.stopAtFirst && !m_found.empty()))
        return atRate(rateIndex + 1);
    const int baud = m_find.rates[rateIndex];
    tick(texts::kTryStation.arg(baud).arg(station));
    m_engine.setTimeout(FindOptions::stationTimeout(m_lineTimeout));
    m_engine.send(Engine::readRequest(station, 0, kScanRegisters),
                  [this, rateIndex, station](const monitor::Verdict& v, const QByteArray& reply) {
                      const auto next = [this, rateIndex, station] {
                          scanStation(rateIndex, station + 1);
                      };
                      if (v.outcome == monitor::Outcome::Good && !v.late)
                          details(rateIndex, station, humidityOf(reply), next);
                      else if (v.outcome == monitor::Outcome::Exception && !v.late)
                          // It refused the read, but it is there.
                          details(rateIndex, station, QString(), next);
                      else
                          next();
                  });
}

void FindSequence::details(std::size_t rateIndex, int station, std::optional<QString> humidity,
                           std::function<void()> next)
{
    const int baud = m_find.rates[rateIndex];
    // A unit found is asked at the usual pace: its humidity and type are worth the wait.
    m_engine.setTimeout(m_lineTimeout);
    const auto withHumidity = [this, baud, station, next](const QString& humidityText) {
        m_engine.readType(station, [this, baud, station, humidityText, next](const TypeRead& t) {
            FoundUnit unit{baud, station, humidityText, t.type};
            m_found.push_back(unit);
            emit m_engine.unitFound(unit);
            next();
        });
    };
    if (humidity)
        return withHumidity(*humidity);
    m_engine.step(m_tries, m_totalTries, texts::kTryDetails.arg(baud).arg(station));
    m_engine.sendRetried(Engine::readRequest(station, 0, 1),
                         [withHumidity](const monitor::Verdict& v, const QByteArray& reply) {
                             withHumidity(v.outcome == monitor::Outcome::Good && !v.late
                                              ? humidityOf(reply)
                                              : QString());
                         });
}

} // namespace commission
