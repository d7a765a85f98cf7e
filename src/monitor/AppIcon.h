#pragma once

#include <QIcon>

namespace kerrova {

// The program's icon from its resources. The resources live in a static library,
// which the linker leaves out unless something asks for them: the first call
// registers them.
QIcon appIcon();

}  // namespace kerrova
