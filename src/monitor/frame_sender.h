// How the traffic monitor hands a frame typed by hand to whoever sends it on the line, and what
// comes back: the frame's verdict and reply, or why it went without one.
#pragma once

#include "reply_verdict.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

struct FrameOutcome {
    std::optional<monitor::Verdict> verdict; // the exchange's verdict, once judged
    QByteArray reply;                        // what came back
    QString ended;                           // why there is no verdict (stopped, port lost)
};

using FrameDone = std::function<void(const FrameOutcome&)>;
// Sends the frame as it is; empty when it is on its way (`done` is then called once), otherwise
// why it cannot go, and `done` is never called.
using FrameSender = std::function<QString(const QByteArray& frame, FrameDone done)>;
