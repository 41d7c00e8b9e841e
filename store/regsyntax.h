#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

// The registry file's syntax as the store's callers need it; the rest of it
// is read and written by RegDocument.
namespace regsyntax {

// Signed 32-bit decimal: an optional minus and digits, nothing else.
std::optional<std::int32_t> toInt32(const QByteArray &text);

} // namespace regsyntax
