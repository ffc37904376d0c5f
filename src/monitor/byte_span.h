// The bytes of a QByteArray as the pure judging code takes them, without a copy.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <span>

inline std::span<const std::uint8_t> byteSpan(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}
