/*
 * Maps an enabled flag to black only when it converts to the number 1, and to grey otherwise.
 */
#include "ui/common/TDWDisabledColorTransformer.h"

QColor TDWDisabledColorTransformer::transformedValue(const QVariant &value)
{
    bool isNumber = false;
    const qlonglong number = value.toLongLong(&isNumber);
    return isNumber && number == 1 ? QColor(Qt::black) : QColor(Qt::gray);
}
