#include "monitor/AppIcon.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function of the global namespace.
static void registerResources() {
    Q_INIT_RESOURCE(kerrova);
}

namespace kerrova {

QIcon appIcon() {
    static const bool registered = (registerResources(), true);
    (void)registered;
    return QIcon(QStringLiteral(":/kerrova/kerrova.png"));
}

}  // namespace kerrova
