#include "setup_state.h"

#include "app/meter_models.h"
#include "app/numeric.h"

namespace gs {

QString SetupState::ReadField(int pos, int width) const { return ReadPositions(SetupString, pos, width); }

qint64 SetupState::FieldValue(int pos, int width) const { return Val(ReadField(pos, width)); }

void SetupState::OverwriteField(int pos, int width, const QString& text)
{
    OverwritePositions(SetupString, pos, width, text);
}

void SetupState::OverwriteNumber(int pos, int width, qint64 value)
{
    OverwriteField(pos, width, ZeroPadded(value, width));
}

std::array<QString, 9> StandardDeviceTypeNames()
{
    std::array<QString, 9> names;
    for (int type = 1; type < int(names.size()); ++type)
        names[size_t(type)] = QString::fromLatin1(FindMeterModel(type)->listName);
    return names;
}

QString ZeroPadded(qint64 value, int width)
{
    const QString text = QString(width, u'0') + QString::number(value);
    return text.right(width);
}

}  // namespace gs
