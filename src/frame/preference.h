#pragma once
// One preference: its key, type, default and whether it is stored in the
// user's file, declared once. A preference is never copied, so every write
// reaches the one the store knows.
#include <QString>
#include <QVariant>
#include <vector>

enum class Persistence { Volatile, Stored };

class PreferenceBase {
public:
    PreferenceBase(std::vector<PreferenceBase*>& registry, const char* key, Persistence persistence)
        : m_key(QString::fromLatin1(key)), m_persistence(persistence)
    {
        registry.push_back(this);
    }
    PreferenceBase(const PreferenceBase&) = delete;
    PreferenceBase& operator=(const PreferenceBase&) = delete;
    virtual ~PreferenceBase() = default;

    const QString& key() const { return m_key; }
    bool isStored() const { return m_persistence == Persistence::Stored; }

    virtual void reset() = 0;
    // The value as the INI file holds it (switches as 0 and 1).
    virtual QVariant fileValue() const = 0;
    // Takes a value read from a file; false, the value kept, when it cannot
    // be converted.
    virtual bool assign(const QVariant& value) = 0;
    // The type a file value must convert to, as messages name it.
    virtual const char* fileTypeName() const = 0;

private:
    QString m_key;
    Persistence m_persistence;
};

template <class T>
struct PreferenceTraits;

template <>
struct PreferenceTraits<QString> {
    static QVariant toFile(const QString& v) { return v; }
    static bool fromFile(const QVariant& v, QString* out)
    {
        if (!v.canConvert<QString>())
            return false;
        *out = v.toString();
        return true;
    }
    static constexpr const char* typeName = "class QString";
};

template <>
struct PreferenceTraits<int> {
    static QVariant toFile(int v) { return v; }
    static bool fromFile(const QVariant& v, int* out)
    {
        if (!v.canConvert<int>())
            return false;
        *out = v.toInt();
        return true;
    }
    static constexpr const char* typeName = "int";
};

// Switches are stored as the numbers 0 and 1; any other number reads as on,
// and the words true and false (in any case) as a person writes them.
template <>
struct PreferenceTraits<bool> {
    static QVariant toFile(bool v) { return v ? 1 : 0; }
    static bool fromFile(const QVariant& v, bool* out)
    {
        if (v.type() == QVariant::String) {
            const QString word = v.toString().trimmed();
            if (word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
                *out = word.size() == 4;
                return true;
            }
        }
        if (!v.canConvert<int>())
            return false;
        *out = v.toInt() != 0;
        return true;
    }
    static constexpr const char* typeName = "int";
};

template <class T>
class Preference : public PreferenceBase {
public:
    Preference(std::vector<PreferenceBase*>& registry, const char* key, T defaultValue, Persistence persistence)
        : PreferenceBase(registry, key, persistence), m_default(std::move(defaultValue)), m_value(m_default)
    {
    }

    const T& value() const { return m_value; }
    operator const T&() const { return m_value; }
    Preference& operator=(const T& v)
    {
        m_value = v;
        return *this;
    }

    void reset() override { m_value = m_default; }
    QVariant fileValue() const override { return PreferenceTraits<T>::toFile(m_value); }
    bool assign(const QVariant& value) override { return PreferenceTraits<T>::fromFile(value, &m_value); }
    const char* fileTypeName() const override { return PreferenceTraits<T>::typeName; }

private:
    T m_default;
    T m_value;
};
