// Reading a unit's parameters: one block read of its fifteen registers and its type, each tried
// again when the line spoils it, so that a noisy line does not fail a unit that answers.
#include "commission_texts.h"
#include "replies/decoders.h"
#include "sequences.h"

#include <algorithm>

namespace commission {

// Reads one unit as a chain of callbacks on the shared engine and tells the result through the
// readFinished signal. start() resets the state and gives the engine a first step and an end
// handler; readAt() asks for the register block, then for the type, and finish() stores the report
// before it ends the run, so that the end handler finds it. False from start() means only that the
// engine was busy: a station outside 1 to 255, or a run that did not start, returns true and
// reports PortClosed.
bool ReadSequence::start(int station)
{
    if (m_engine.busy())
        return false;
    m_station = station;
    m_report = ReadReport{};
    m_told = false;
    if (station < 1 || station > 255) {
        emit m_engine.readFinished(
            {Outcome::PortClosed, Engine::outcomeText(Outcome::PortClosed), {}, {}, {}});
        return true;
    }
    const bool started = m_engine.run(
        [this] { readAt(); },
        [this](Outcome outcome) {
            // Without a report stored by finish(), only the outcome is known, and the other
            // members stay empty.
            if (m_told)
                return emit m_engine.readFinished(m_report);
            emit m_engine.readFinished({outcome, Engine::outcomeText(outcome), {}, {}, {}});
        });
    if (!started)
        emit m_engine.readFinished(
            {Outcome::PortClosed, Engine::outcomeText(Outcome::PortClosed), {}, {}, {}});
    return true;
}

void ReadSequence::finish(ReadReport report)
{
    m_report = std::move(report);
    m_told = true;
    m_engine.finish(m_report.outcome);
}

void ReadSequence::readAt()
{
    const int station = m_station;
    m_engine.step(0, 2, texts::kReading.arg(station));
    m_engine.sendRetried(Engine::readRequest(station, 0, kRegisterCount),
                         [this, station](const monitor::Verdict& v, const QByteArray& reply) {
                             const std::vector<std::uint16_t> values = Engine::registersOf(reply);
                             // A good verdict is not enough: a late reply or a short one fails
                             // too, and the copy below relies on the full count.
                             if (v.outcome != monitor::Outcome::Good || v.late ||
                                 values.size() < std::size_t(kRegisterCount)) {
                                 // A reply that is good and in time but short counts as NoReply;
                                 // failureOf() names the other failures.
                                 const Outcome outcome =
                                     v.outcome == monitor::Outcome::Good && !v.late
                                         ? Outcome::NoReply
                                         : m_engine.failureOf(v);
                                 return finish({outcome, Engine::words(v), {}, {}, {}});
                             }
                             std::array<std::uint16_t, kRegisterCount> block{};
                             std::copy_n(values.begin(), kRegisterCount, block.begin());
                             m_engine.step(1, 2, texts::kReadingInfo);
                             // The block is captured by value, because this callback's local array
                             // may be gone when the type arrives.
                             m_engine.readType(station, [this, block](const TypeRead& t) {
                                 ReadReport report;
                                 report.set = ParameterSet::fromRegisters(block, t.type);
                                 report.humidity =
                                     QString::fromStdString(replies::registerText(0, block[0]));
                                 report.typeNote = t.note;
                                 m_engine.step(2, 2, QString());
                                 finish(report);
                             });
                         });
}

} // namespace commission
