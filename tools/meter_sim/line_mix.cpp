/*
 * Sorts the answers by start time, then walks them in groups whose wire times overlap. A lone
 * answer passes through as it is; a group is laid out in character slots counted from its first
 * start and ANDed slot by slot.
 */
#include "line_mix.h"

#include <algorithm>

namespace gs::sim {

QList<OnLine> MixAnswers(QList<Answer> answers, qint32 baud, int bitsPerChar)
{
    // Rounded up: a byte is not there before its last bit.
    const auto wireMs = [&](qsizetype n) { return (qint64(n) * bitsPerChar * 1000 + baud - 1) / baud; };
    // Stable, so answers with the same start keep the caller's order. wireMs rounds up: 3 bytes at
    // 10 bits per character and 9600 baud take 4 ms, not 3.125.
    std::stable_sort(answers.begin(), answers.end(),
                     [](const Answer& a, const Answer& b) { return a.startMs < b.startMs; });
    QList<OnLine> out;
    qsizetype i = 0;
    while (i < answers.size()) {
        // The answers whose time on the wire overlaps the first one's group.
        const qint64 groupStart = answers[i].startMs;
        qint64 groupEnd = groupStart + wireMs(answers[i].bytes.size());
        qsizetype j = i + 1;
        // Strictly before the group's end: an answer that starts exactly as the group ends opens a
        // new group.
        while (j < answers.size() && answers[j].startMs < groupEnd) {
            groupEnd = std::max(groupEnd, answers[j].startMs + wireMs(answers[j].bytes.size()));
            ++j;
        }
        if (j - i == 1) {
            out.append({groupEnd, answers[i].bytes, false});
        } else {
            // Character slots from the group's start.
            QByteArray mixed;
            QList<bool> driven;
            for (qsizetype k = i; k < j; ++k) {
                // The slot offset is rounded down: 5 ms after the group's start at 9600 baud and
                // 10 bits per character is 4.8, so slot 4.
                const qint64 offset = ((answers[k].startMs - groupStart) * baud) / (1000 * qint64(bitsPerChar));
                const qsizetype need = offset + answers[k].bytes.size();
                if (mixed.size() < need) {
                    // New slots start at 0xFF so that the AND leaves a single driver's byte
                    // unchanged.
                    mixed.resize(need, char(0xFF));
                    driven.resize(need, false);
                }
                for (qsizetype b = 0; b < answers[k].bytes.size(); ++b) {
                    mixed[offset + b] = char(quint8(mixed[offset + b]) & quint8(answers[k].bytes[b]));
                    driven[offset + b] = true;
                }
            }
            // Slots between drivers carry nothing and are left out, and the group counts as a
            // collision even when all its bytes agree.
            QByteArray onLine;
            for (qsizetype b = 0; b < mixed.size(); ++b)
                if (driven[b]) onLine += mixed[b];
            out.append({groupEnd, onLine, true});
        }
        i = j;
    }
    return out;
}

}  // namespace gs::sim
