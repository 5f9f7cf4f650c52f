/*
 * Reads the comma-separated search options into a SearchOptions, then merges them into a search
 * space seeded from Settings.SSS or from defaults. ReadSearchOption handles each option name with
 * its value and returns NotMine for other names, which the caller then handles. BuildSearchSpace
 * runs after parsing: it replaces what each given option names and checks every rate against the
 * device's rate set.
 */
#include "cli/search_options.h"

#include "codec/rates.h"
#include "protocol/setup_search.h"
#include "setup/setup_store.h"

#include <algorithm>
#include <functional>

namespace gs::cli {

// The order is the link number: ReadSearchOption stores the index, and BuildSearchSpace casts it
// to findmeter::Link.
const QStringList kLinkWords{QStringLiteral("rs232"), QStringLiteral("rs485-full"), QStringLiteral("rs485-half")};

namespace {

// A list of words separated by commas, each read by `read`.
template <typename T>
bool readList(const QString& text, QList<T>* out, const std::function<bool(const QString&, T*)>& read)
{
    out->clear();
    // Words are trimmed and duplicates dropped in first-seen order, so "3, 1,3" gives [3, 1]. The
    // first bad word fails the whole list, and an empty text fails because its single empty word
    // does not read.
    for (const QString& w : text.split(u',')) {
        T v{};
        if (!read(w.trimmed(), &v)) return false;
        if (!out->contains(v)) out->append(v);
    }
    return !out->isEmpty();
}

}  // namespace

bool ReadPortList(const QString& text, QList<qint16>* out)
{
    return readList<qint16>(text, out, [](const QString& w, qint16* n) {
        bool good = false;
        const int x = w.toInt(&good);
        *n = qint16(x);
        // The range is checked on the int, not on the truncated qint16, so 70000 is refused rather
        // than wrapped.
        return good && x >= 1 && x <= 99;
    });
}

OptionRead ReadSearchOption(const QString& name, const QString& value, SearchOptions* o, QString* error)
{
    bool ok = true;
    if (name == u"--rates") {
        QList<qint32> v;
        ok = readList<qint32>(value, &v, [](const QString& w, qint32* n) {
            bool good = false;
            *n = w.toInt(&good);
            // Only positivity here; whether the rate belongs to the device's rate set is checked
            // in BuildSearchSpace.
            return good && *n > 0;
        });
        o->rates = v;
        if (!ok) *error = QStringLiteral("'%1' is not a list of rates").arg(value);
    } else if (name == u"--protocols") {
        QList<qint16> v;
        ok = readList<qint16>(value, &v, findmeter::ParseProtocolWord);
        o->protocols = v;
        if (!ok) *error = QStringLiteral("'%1' is not a list of custom-ascii, modbus-rtu, modbus-ascii").arg(value);
    } else if (name == u"--parities") {
        QList<qint16> v;
        ok = readList<qint16>(value, &v, findmeter::ParseParityWord);
        o->parities = v;
        if (!ok) *error = QStringLiteral("'%1' is not a list of none, odd, even").arg(value);
    } else if (name == u"--link") {
        // An exact, case-sensitive match only; any other text gives -1, which is also the value
        // for no --link.
        o->link = int(kLinkWords.indexOf(value));
        ok = o->link >= 0;
        if (!ok) *error = QStringLiteral("the link '%1' is not rs232, rs485-full or rs485-half").arg(value);
    } else {
        return OptionRead::NotMine;
    }
    return ok ? OptionRead::Read : OptionRead::Bad;
}

bool BuildSearchSpace(const QString& folder, const SearchOptions& o, findmeter::SearchSpace* space, QString* error)
{
    // What Settings.SSS records, read only: a search writes no file. Its
    // fields stand for the values the screens keep beside the string.
    SetupState recorded;
    // A setup string shorter than kSetupStringLength counts as no file, so the defaults and rate
    // set 0 apply.
    const bool haveFile = SetupStore(folder).Load(recorded) && recorded.SetupString.size() >= kSetupStringLength;
    if (haveFile) {
        const SetupRecord file = recorded.Record();
        recorded.DeviceType = file.Type;
        recorded.MeterRevision = QString::number(file.Revision);
        recorded.HalfDuplex = file.HalfDuplex;
        *space = findmeter::SearchSpaceFromSetup(recorded);
    } else {
        // No setup: device choice 0, nothing recorded.
        *space = findmeter::SearchSpace{};
        space->rates = findmeter::DefaultRates(0);
    }
    const auto& rateSet = codec::RateSet(haveFile ? recorded.DeviceChoice() : 0);

    if (o.rates) space->rates = *o.rates;
    // This runs after the override, so given rates and recorded or default ones alike must be in
    // the rate set; the error lists the whole set.
    for (qint32 r : space->rates)
        if (std::find(rateSet.begin(), rateSet.end(), r) == rateSet.end()) {
            QStringList all;
            for (qint32 x : rateSet) all << QString::number(x);
            *error = QStringLiteral("the rate %1 is not one of %2").arg(r).arg(all.join(u' '));
            return false;
        }
    if (o.protocols) space->protocols = *o.protocols;
    if (o.parities) space->parities = *o.parities;
    // At -1 the link from the setup, or the default space's, stays.
    if (o.link >= 0) space->link = findmeter::Link(o.link);
    return true;
}

}  // namespace gs::cli
