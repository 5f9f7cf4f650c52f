#pragma once
// Answers of several meters on one RS-485 line, as the line carries them.
// Answers whose time on the wire overlaps mix as overlapping drivers would:
// where two meters drive the same character time, the line carries the AND of
// their bytes (a driven 0 wins over the idle 1); a character time nobody
// drives carries nothing. The simulated port of the tests and the
// pseudo-terminal simulator both use it.
#include <QByteArray>
#include <QList>

namespace gs::sim {

struct Answer {
    qint64 startMs;  // the answer's first bit on the wire
    QByteArray bytes;
};

struct OnLine {
    qint64 endMs;  // the last bit of what the line carries
    QByteArray bytes;
    bool collision;  // more than one answer made it
};

// The answers as the line carries them, in time order; bitsPerChar and baud
// of the line.
QList<OnLine> MixAnswers(QList<Answer> answers, qint32 baud, int bitsPerChar);

}  // namespace gs::sim
