#pragma once
// The hand-off file under its older name: the store is the one class that
// reads and writes it.
#include "setup_store.h"

namespace gs {
using SettingsFile = SetupStore;
}  // namespace gs
