#include "regsyntax.h"

#include <charconv>

namespace regsyntax {

// Leading zeros are still plain decimal; a plus sign is a character the
// program never writes and is refused with spaces and separators.
std::optional<std::int32_t> toInt32(const QByteArray &text)
{
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.cbegin(), text.cend(), value);
    return error == std::errc() && end == text.cend() ? std::optional(value) : std::nullopt;
}

} // namespace regsyntax
