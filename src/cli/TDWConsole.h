#pragma once

#include <QString>

class QJsonObject;

// The command line's output: results on standard output, and each error as
// one line on standard error, beginning with the program's name. Never given
// a token or a password.
namespace TDWConsole {

void out(const QString &line);
// A --json answer: the object, indented, on standard output.
void json(const QJsonObject &object);
void error(const QString &line);

} // namespace TDWConsole
