// The identity file and the service-mode marker: any content gives a brand
// code and a 0/1 service flag without a crash.
#include "app/startup.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)gs::ParseBrandCode(bytes);
    const qint16 mode = gs::ParseServiceMarker(bytes, QStringLiteral("Rw4kT9mQ2xLb"));
    if (mode != 0 && mode != 1) std::abort();
    return 0;
}
