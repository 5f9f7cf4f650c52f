// The hand-off file reader: whatever bytes Settings.SSS holds, the reading,
// the normalising and the selection screen's upgrade end without a crash and
// with the lengths they promise.
#include "setup/setup_store.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    gs::SetupState state;
    if (!gs::SetupStore::ParseContent(bytes.left(gs::SetupStore::kReadLimit), state)) return 0;
    const QString normalised = gs::NormaliseSetupString(state.SetupString);
    if (normalised.size() != 27) std::abort();
    state.SetupString = normalised;
    // Field access by position never reads or writes past the string.
    for (int pos = 0; pos <= 30; ++pos) {
        (void)state.FieldValue(pos, 3);
        gs::OverwritePositions(state.SetupString, pos, 2, gs::ZeroPadded(pos, 2));
    }
    if (state.SetupString.size() != 27) std::abort();
    return 0;
}
