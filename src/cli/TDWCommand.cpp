/*
 * Gives commands with no options of their own an empty addOptions.
 */
#include "cli/TDWCommand.h"

void TDWCommand::addOptions(QCommandLineParser &) const
{
}
