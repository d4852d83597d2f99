#include "dataobject.h"

DataObject::DataObject(const QString &name, const QString &icon, const QString &value, bool writable, const QString &id)
    : tileId(id), m_name(name), m_icon(icon), m_value(value), m_writable(writable)
{
    emit plusNameChanged(plusName());
    emit minusNameChanged(minusName());
}

void DataObject::setValue(const QString &value)
{
    m_value = value;
    emit valueChanged(m_value);
}

void DataObject::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged(m_name);
}
