// The bytes of a QByteArray as the pure judging code takes them, without a copy.
#pragma once

#include "reply_verdict.h"

#include <QByteArray>
#include <cstdint>
#include <span>

inline std::span<const std::uint8_t> byteSpan(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

// Takes a late reply to `previous` off the front of `reply` (monitor::lateReplyLength), so that
// it is never taken for the reply to `request`: the frame taken, or nothing.
// (lateReplyLengthByBytes: also a frame of another length, or another write's echo.)
inline QByteArray takeLateReply(const QByteArray& previous, const QByteArray& request,
                                QByteArray& reply)
{
    const auto late = static_cast<qsizetype>(
        monitor::lateReplyLengthByBytes(byteSpan(previous), byteSpan(request), byteSpan(reply)));
    QByteArray frame = reply.first(late);
    reply.remove(0, late);
    return frame;
}
