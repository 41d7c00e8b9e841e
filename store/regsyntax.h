#pragma once

#include <QByteArray>

#include <charconv>
#include <cstdint>
#include <optional>

// The registry file's syntax as the store's callers need it; RegDocument
// reads and writes the rest.
namespace regsyntax {

// Signed 32-bit decimal: an optional minus and digits, nothing else. Leading
// zeros are still plain decimal; a plus sign is a character the program
// never writes and is refused with spaces and separators.
inline std::optional<std::int32_t> toInt32(const QByteArray &text)
{
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.cbegin(), text.cend(), value);
    return error == std::errc() && end == text.cend() ? std::optional(value) : std::nullopt;
}

} // namespace regsyntax
