// Who may talk on the line: one master at a time. The window's sending actions hold it for a
// request and its reply; a sequence (find, read, apply, verify, the row of units, the rack's
// polling, calibration) holds it from its start to its end. Whoever asks while another holds it
// is refused with one text that names the holder; a poll tick that finds the line taken is
// skipped and counted. Nothing else decides who talks: every master asks here.
//
// One owner per port, kept beside it (a child of the port object), so that the window, the
// engine, the rack and the verbs on one port share it without being told of each other.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class LineOwner : public QObject {
    Q_OBJECT
public:
    // The owner of the line behind `port`, made on first use and gone with the port.
    static LineOwner& of(QObject& port);

    // A request of the window's: the line for the request and its reply, `ms` at most (the
    // reply's coming whole gives it back sooner, through release()). Refused while another
    // master holds the line; the same master asking again holds it on.
    bool holdForRequest(const void* who, const QString& name, int ms);
    // A sequence: the line until release(). Refused while another sequence holds it. A request
    // of another master in flight gives way: the sequence waits for a quiet line before its
    // first request, and so waits its reply out.
    bool takeForSequence(const void* who, const QString& name);
    // Gives the line back; nothing when `who` does not hold it.
    void release(const void* who);

    bool held() const { return m_who != nullptr; }
    bool heldBy(const void* who) const { return who && m_who == who; }
    // A sequence holds the line (refusing every other master).
    bool sequenceHolds() const { return held() && !m_forRequest; }
    // A master other than `who` holds the line.
    bool heldByOther(const void* who) const { return held() && m_who != who; }
    // The holder's name as the operator reads it; empty while the line is free.
    QString holder() const { return m_name; }
    // The box that refuses another master, naming the holder; empty while the line is free.
    QString refusal() const;
    // The status line's note: who holds the line and the ticks skipped meanwhile; empty while
    // it is free or the window's own request holds it.
    QString note() const;

    // A poll tick of the window found the line held and sent nothing.
    void skipTick();
    // Ticks skipped while the current (or the last) sequence held the line, and since start.
    int skippedTicks() const { return m_skipped; }
    int skippedTicksTotal() const { return m_skippedTotal; }

signals:
    // The holder changed, or a tick was skipped.
    void changed();

private:
    explicit LineOwner(QObject* port);
    void grant(const void* who, const QString& name, bool forRequest);

    const void* m_who = nullptr;
    QString m_name;
    bool m_forRequest = false;
    int m_skipped = 0;
    int m_skippedTotal = 0;
    QTimer m_requestEnds;
};
