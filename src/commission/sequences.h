// The engine's own sequences: finding a controller, reading its parameters, and applying or
// verifying a parameter set. Each is a plain object over the engine's steps (run, send or
// sendRetried, after, finish), kept in a file of its own, and tells its end through the engine's
// signals, so that the dialogs and verbs listen to one object whichever sequence runs.
#pragma once

#include "engine.h"

namespace commission {

class FindSequence {
public:
    explicit FindSequence(Engine& engine) : m_engine(engine) {}
    bool start(const FindOptions& options);

private:
    void atRate(std::size_t rateIndex);
    void scanStation(std::size_t rateIndex, int station);
    void details(std::size_t rateIndex, int station, std::optional<QString> humidity,
                 std::function<void()> next);
    void tick(const QString& step);
    void done();

    Engine& m_engine;
    FindOptions m_find;
    monitor::ReplyTimeout m_lineTimeout; // the engine's own, given back at the end
    std::vector<FoundUnit> m_found;
    int m_tries = 0;
    int m_totalTries = 0;
};

class ReadSequence {
public:
    explicit ReadSequence(Engine& engine) : m_engine(engine) {}
    bool start(int station);

private:
    void readAt();
    void finish(ReadReport report);

    Engine& m_engine;
    int m_station = 0;
    ReadReport m_report;
    bool m_told = false;
};

class ApplySequence {
public:
    explicit ApplySequence(Engine& engine) : m_engine(engine) {}
    bool start(int station, const ParameterSet& set, const ApplyOptions& options);

private:
    void identify();
    void afterIdentity();
    void changeAddress(int tried);
    // After an address change whose echo did not come whole: where does the unit answer now?
    void checkAddress(int target, const monitor::Verdict& unanswered, int tried);
    void readFirst();
    void writeRow(int row);
    // A write whose echo did not confirm it: what does the unit hold?
    void settleRow(int row, const monitor::Verdict& write);
    void readBack(bool afterBaud);
    void writeBaud();
    void checkBaud(const monitor::Verdict& unanswered);
    void aboutToWrite();
    void fail(RowReport& row, Outcome outcome, const QString& reason);
    // Ends the sequence with the report as it stands.
    void done();
    // Called once the engine has let the line go: stopped, lost or done.
    void ended(Outcome outcome);
    // After a stop or a lost unit: the reason names what the unit holds from the set.
    void tellWritten();
    QByteArray blockRead() const;

    Engine& m_engine;
    int m_station = 0;
    int m_startStation = 0;
    std::array<std::uint16_t, kRows> m_values{};
    ApplyOptions m_apply;
    ApplyReport m_report;
    int m_tries = 0;
    int m_totalTries = 0;
    bool m_wroteAny = false;
    bool m_addressUnknown = false; // neither the new nor the old address answered
    bool m_finishing = false;      // done() called: the end that follows is the sequence's own
};

} // namespace commission
