#include "core/common/Logging.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvara"));
    kelvara::Logging::install();
    std::printf("Kelvara %s\n", KELVARA_VERSION);
    return 0;
}
