#include "app/TDWApplication.h"
#include "app/TDWProgram.h"

// The program's one argument of its own is "--wait-for-pid N", given by a
// restart; opening the launch URL only starts or activates it.
int main(int argc, char **argv)
{
    TDWApplication app(argc, argv);
    TDWProgram program;
    QObject::connect(&program, &TDWProgram::ended, &app, &QCoreApplication::exit);
    if (const std::optional<int> exitCode = program.start())
        return *exitCode;
    return app.exec();
}
