#pragma once
// A stored set of named values, in which a host keeps a widget's properties
// between sessions (the form's property bag). A name that is not in the set
// reads as an empty (invalid) QVariant; a written empty value is kept as such.
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QSettings;

namespace Sheetcap {

class PropertySet {
public:
    virtual ~PropertySet() = default;
    virtual QVariant ReadProperty(const QString& name) const = 0;
    virtual void WriteProperty(const QString& name, const QVariant& value) = 0;
};

// In memory; names() tells the order in which they were first written.
class MapPropertySet : public PropertySet {
public:
    QVariant ReadProperty(const QString& name) const override;
    void WriteProperty(const QString& name, const QVariant& value) override;
    bool contains(const QString& name) const { return m_values.contains(name); }
    void remove(const QString& name);
    const QStringList& names() const { return m_order; }

private:
    QVariantMap m_values;
    QStringList m_order;
};

// One group of a QSettings file; the settings object must outlive the set.
class SettingsPropertySet : public PropertySet {
public:
    SettingsPropertySet(QSettings& settings, QString group);
    QVariant ReadProperty(const QString& name) const override;
    void WriteProperty(const QString& name, const QVariant& value) override;

private:
    QString key(const QString& name) const { return m_group + '/' + name; }
    QSettings& m_settings;
    QString m_group;
};

}  // namespace Sheetcap
