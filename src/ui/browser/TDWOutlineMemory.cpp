#include "ui/browser/TDWOutlineMemory.h"

#include "common/TDWEngineContext.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QCoreApplication>

namespace {

// Changes are written once no other came for this long.
constexpr int SaveDelayMs = 1000;

QString selectedKey(const QString &name)
{
    return TDWSettingsKeys::SelectedPrefix + name;
}

QString expandedKey(const QString &name)
{
    return TDWSettingsKeys::ExpandedPrefix + name;
}

} // namespace

TDWOutlineMemory::TDWOutlineMemory(const TDWEngineContext &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(SaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &TDWOutlineMemory::saveNow);
    // A window may outlive the event loop; what waits for the pause goes to the
    // defaults before they are written a last time.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TDWOutlineMemory::saveNow);
}

TDWOutlineMemory::~TDWOutlineMemory()
{
    saveNow();
}

void TDWOutlineMemory::setAutosaveName(const QString &name)
{
    if (name == m_name)
        return;
    saveNow();
    m_name = name;
    const TDWUserDefaults &defaults = m_engine.defaults();
    m_selected = name.isEmpty() ? QStringList() : defaults.stringArrayForKey(selectedKey(name));
    m_expanded = name.isEmpty() ? QStringList() : defaults.stringArrayForKey(expandedKey(name));
}

void TDWOutlineMemory::setSelected(const QStringList &ids)
{
    if (ids == m_selected)
        return;
    m_selected = ids;
    m_selectedChanged = true;
    changed();
}

void TDWOutlineMemory::setExpanded(const QStringList &ids)
{
    if (ids == m_expanded)
        return;
    m_expanded = ids;
    m_expandedChanged = true;
    changed();
}

void TDWOutlineMemory::changed()
{
    // Each change starts the wait again: holding an arrow key writes nothing until it is let go.
    m_saveTimer.start();
}

void TDWOutlineMemory::saveNow()
{
    m_saveTimer.stop();
    if (!m_name.isEmpty()) {
        TDWUserDefaults &defaults = m_engine.defaults();
        if (m_selectedChanged)
            defaults.setObject(m_selected, selectedKey(m_name));
        if (m_expandedChanged)
            defaults.setObject(m_expanded, expandedKey(m_name));
    }
    m_selectedChanged = false;
    m_expandedChanged = false;
}
