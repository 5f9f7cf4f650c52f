#pragma once
// The options that say what a serial search covers, shared by `gaugeset scan`
// and `gaugeset bus`: the rates, protocols, parities and link, written as
// lists separated by commas, and the search space they make with what
// Settings.SSS records.
#include "protocol/find_meter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace gs::cli {

// rs232, rs485-full, rs485-half (the link's number is the index).
extern const QStringList kLinkWords;

struct SearchOptions {
    std::optional<QList<qint32>> rates;
    std::optional<QList<qint16>> protocols, parities;
    int link = -1;
};

enum class OptionRead {
    NotMine,  // not one of these options
    Read,
    Bad,  // one of them, with a bad value (the error says why)
};
// --rates, --protocols, --parities, --link and its value.
OptionRead ReadSearchOption(const QString& name, const QString& value, SearchOptions* o, QString* error);

// "1,3,5": COM numbers 1 to 99.
bool ReadPortList(const QString& text, QList<qint16>* out);

// The search space of the options, with what Settings.SSS in `folder`
// records (read only): the device's rate set and stop bits, the recorded
// combination tried first, the link when none is given. False with the error
// for a rate outside the rate set.
bool BuildSearchSpace(const QString& folder, const SearchOptions& o, findmeter::SearchSpace* space, QString* error);

}  // namespace gs::cli
