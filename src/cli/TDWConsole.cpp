/*
 * Writes results to standard output and errors to standard error, flushing after each line.
 */
#include "cli/TDWConsole.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace TDWConsole {

void out(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void json(const QJsonObject &object)
{
    // Trimming drops toJson's final newline, since out adds one.
    out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed());
}

void error(const QString &line)
{
    QString flat = line;
    // Line breaks become spaces so each error stays one line.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = "tidewell-cli: " + flat.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace TDWConsole
