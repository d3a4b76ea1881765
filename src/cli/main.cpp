#include "cli/TDWCommandLine.h"

#include <QCoreApplication>

// tidewell-cli: no display, no widgets; one command, then the exit status.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return TDWCommandLine(QCoreApplication::arguments()).run();
}
