#pragma once

#include <QByteArray>

// regedit's own export, "Windows Registry Editor Version 5.00" in UTF-16
// with a byte-order mark, taken in as a REGEDIT4 file.
namespace regimport {

bool isUnicodeExport(const QByteArray &bytes);

// The export as REGEDIT4: names and strings become code page 932 as a
// Japanese Windows converts them, and a character that has no form there
// becomes "?" as the registry's 8-bit calls give it. The string types kept
// in hex (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ), UTF-16 there too, become
// their code page 932 bytes; other data is bytes either way and stays.
QByteArray fromUnicodeExport(const QByteArray &bytes);

} // namespace regimport
