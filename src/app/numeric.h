#pragma once
// The ordinary numeric conversion and the field reading that the setup
// string, the identity file and the service-mode marker rely on.
#include <QByteArray>
#include <QString>
#include <QStringView>

namespace gs {

// Numeric value of a text the way the system reads numbers: leading blanks
// skipped, an optional sign, "&H" (or "&h") for hexadecimal, otherwise decimal
// digits up to the first character that is not one. An empty text, or one that
// does not start with a number, reads 0.
qint64 Val(QStringView text);

// The same conversion keeping a decimal fraction ("3.6" reads 3.6; "&H" texts
// are whole numbers).
double ValReal(QStringView text);

// Rounds to a 16-bit integer as the system does (halves to the even
// neighbour); a value outside -32768..32767 gives ok = false.
qint16 RoundToInt16(double value, bool* ok);

// Reads the first field of a line: leading blanks (and tabs) skipped, the field
// ends at a comma or at the line end, a field in double quotes is taken without
// them (a quoted field may hold commas).
QString FirstField(QStringView line);

// Splits raw file bytes into lines (CR LF, LF or CR end a line), each byte one
// character (Latin-1), so NUL bytes or invalid UTF-8 never stop the reading.
// At most maxLines lines are returned.
QStringList SplitLines(const QByteArray& bytes, int maxLines);

// Reads at most maxBytes from the start of a regular file, never blocking
// (small_file.h). Returns false when the file is missing, is not a regular
// file, or cannot be opened or read.
bool ReadFileHead(const QString& path, qint64 maxBytes, QByteArray* out);

}  // namespace gs
