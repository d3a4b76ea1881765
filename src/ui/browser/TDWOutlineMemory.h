#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class TDWEngineContext;

// What an outline view remembers across launches under its autosave name: the
// persistent ids of its selected rows ("selected_" and the name) and of its
// expanded rows ("expanded_" and the name). Changes are handed to the defaults
// once the user has paused for a second, not while they move through the list,
// and at once when the name changes or the memory goes, so nothing the user did
// is lost.
class TDWOutlineMemory : public QObject
{
    Q_OBJECT

public:
    explicit TDWOutlineMemory(const TDWEngineContext &engine, QObject *parent = nullptr);
    ~TDWOutlineMemory() override;

    // Writes what waits under the old name and reads what the new one holds.
    void setAutosaveName(const QString &name);
    const QString &autosaveName() const { return m_name; }

    const QStringList &selected() const { return m_selected; }
    const QStringList &expanded() const { return m_expanded; }
    void setSelected(const QStringList &ids);
    void setExpanded(const QStringList &ids);

    // Writes a change still waiting for its turn.
    void saveNow();

private:
    void changed();

    const TDWEngineContext &m_engine;
    QString m_name;
    QStringList m_selected;
    QStringList m_expanded;
    bool m_selectedChanged = false;
    bool m_expandedChanged = false;
    QTimer m_saveTimer;
};
