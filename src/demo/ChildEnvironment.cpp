/*
 * Turns the entries meant for started programs into Qt's environment object, decoding names and
 * values from the local 8-bit encoding.
 */
#include "demo/ChildEnvironment.h"

#include <string>
#include <vector>

#include "base/OwnEnvironment.h"

namespace kerrova {

QProcessEnvironment childEnvironment() {
    QProcessEnvironment environment;
    for (const std::string& entry : environmentForChildren()) {
        // Only the first '=' separates: "A=b=c" gives name A and value "b=c".
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        environment.insert(QString::fromLocal8Bit(entry.substr(0, equals)),
                           QString::fromLocal8Bit(entry.substr(equals + 1)));
    }
    return environment;
}

}  // namespace kerrova
