/*
 * Backs the property-set interface with an in-memory map that keeps first-write order, or with a
 * QSettings group whose keys are "group/name".
 */
#include "PropertySet.h"

#include <QSettings>

namespace Sheetcap {

QVariant MapPropertySet::ReadProperty(const QString& name) const { return m_values.value(name); }

void MapPropertySet::WriteProperty(const QString& name, const QVariant& value)
{
    // Only a first write appends the name, so rewriting a value keeps its place in names().
    if (!m_values.contains(name))
        m_order.append(name);
    m_values.insert(name, value);
}

void MapPropertySet::remove(const QString& name)
{
    m_values.remove(name);
    m_order.removeAll(name);
}

SettingsPropertySet::SettingsPropertySet(QSettings& settings, QString group)
    : m_settings(settings), m_group(std::move(group))
{
}

QVariant SettingsPropertySet::ReadProperty(const QString& name) const { return m_settings.value(key(name)); }

void SettingsPropertySet::WriteProperty(const QString& name, const QVariant& value)
{
    m_settings.setValue(key(name), value);
}

}  // namespace Sheetcap
