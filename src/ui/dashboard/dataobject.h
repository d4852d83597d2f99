#pragma once

#include <QObject>
#include <QString>

// One value tile of the dashboard, published to QML through the "appModel" list.
class DataObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY iconChanged)
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool writable READ writable NOTIFY writableChanged)
    Q_PROPERTY(bool visibleItem READ visibleItem NOTIFY visibleChanged)
    Q_PROPERTY(QString plusName READ plusName NOTIFY plusNameChanged)
    Q_PROPERTY(QString minusName READ minusName NOTIFY minusNameChanged)

public:
    DataObject(const QString &name, const QString &icon, const QString &value, bool writable, const QString &id);

    QString name() const { return m_name; }
    QString icon() const { return m_icon; }
    QString value() const { return m_value; }
    bool writable() const { return m_writable; }
    bool visibleItem() const { return m_visible; }
    QString plusName() const { return tileId + QStringLiteral("_plus"); }
    QString minusName() const { return tileId + QStringLiteral("_minus"); }

    // Emits valueChanged even when the text is the same, so every refresh reaches the screen.
    void setValue(const QString &value);
    // A caption that follows the unit shown, or the strap in use.
    void setName(const QString &name);

    QString tileId;

signals:
    void nameChanged(QString value);
    void iconChanged(QString value);
    void valueChanged(QString value);
    void writableChanged(bool value);
    void visibleChanged(bool value);
    void plusNameChanged(QString value);
    void minusNameChanged(QString value);

private:
    QString m_name;
    QString m_icon;
    QString m_value;
    bool m_writable;
    bool m_visible = true;
};
