/*
 * Resolves a parser class name through the engine's registry of parser classes.
 */
#include "services/TDWParserFactory.h"

#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWLog.h"

std::unique_ptr<TDWParser> TDWParserFactory::create(const TDWEngineContext &engine, const QString &className,
                                                    std::shared_ptr<const TDWParserConfig> config)
{
    // An empty name picks DefaultParserClass; an unknown one is logged here and the caller gets
    // null.
    const QString name = className.isEmpty() ? DefaultParserClass : className;
    std::unique_ptr<TDWParser> parser = engine.part<TDWParserClasses>().create(name, std::move(config));
    if (!parser)
        tdwLog(QStringLiteral("ERROR: No list parser \"%1\"").arg(name));
    return parser;
}
