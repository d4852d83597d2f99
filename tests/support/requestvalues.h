#pragma once

#include <QByteArray>
#include <QTest>

#include <cstdint>
#include <optional>

// A request field of the device model in a failed comparison: its value, or "none".
namespace QTest {
template <> inline char *toString(const std::optional<double> &request)
{
    return qstrdup(request ? QByteArray::number(*request) : QByteArray("none"));
}
template <> inline char *toString(const std::optional<int8_t> &request)
{
    return qstrdup(request ? QByteArray::number(int(*request)) : QByteArray("none"));
}
} // namespace QTest

// Test tables write "no request" as -1.
template <typename T> std::optional<T> tableRequest(double value)
{
    return value == -1 ? std::nullopt : std::optional<T>(T(value));
}
