#pragma once

#include <QProcessEnvironment>

namespace kerrova {

// The environment for a program the window starts: the user's, without what the
// window set for itself alone (base/OwnEnvironment.h).
QProcessEnvironment childEnvironment();

}  // namespace kerrova
