#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

// Names a group of stored values: a section and a subsection.
struct CQTGroupDescriptor {
    QString section;
    QString subsection;
};

// Where the configuration store keeps its values.
class CQTAbstractSerializer {
public:
    virtual ~CQTAbstractSerializer();
    // Fills keys and values in step with the group's entries; 0 = success.
    virtual int readGroup(const QString& section, const QString& subsection, QStringList* keys,
                          QList<QVariant>* values);
    virtual int reserved(const QString& section, const QString& subsection);
    // 0 = written.
    virtual int writeValue(const QString& section, const QString& subsection, const QString& key,
                           const QVariant& value);
    virtual QVariant readValue(const QString& section, const QString& subsection, const QString& key);
    virtual bool hasGroup(const CQTGroupDescriptor* group);
    virtual void removeGroup(const CQTGroupDescriptor* group, const QStringList& keys);
    // Makes written values durable; false when they could not be stored.
    virtual bool commit();
};

// Keeps the values in the user's INI file (group "<section>_<subsection>")
// and refreshes a ".bak" copy of the file after every commit.
class INISerializer : public CQTAbstractSerializer {
public:
    INISerializer();
    ~INISerializer() override;
    INISerializer(const INISerializer&) = delete;
    INISerializer& operator=(const INISerializer&) = delete;

    int readGroup(const QString& section, const QString& subsection, QStringList* keys,
                  QList<QVariant>* values) override;
    int writeValue(const QString& section, const QString& subsection, const QString& key,
                   const QVariant& value) override;
    QVariant readValue(const QString& section, const QString& subsection, const QString& key) override;
    bool hasGroup(const CQTGroupDescriptor* group) override;
    void removeGroup(const CQTGroupDescriptor* group, const QStringList& keys) override;
    bool commit() override;

    QString fileName() const;
    static QString backupName(const QString& fileName);
    // Name under which a user file that cannot be read safely is kept.
    static QString rejectedName(const QString& fileName);

    // True when a value of the INI text, once its escapes and quotes are
    // undone as the settings reader does, is a "@Variant(...)": such a value
    // is decoded as a binary data stream, which can announce lists of
    // billions of entries and make the reader exhaust memory. The program
    // writes only texts and integers, so it never writes one.
    static bool holdsDataStream(const QByteArray& ini);

private:
    QSettings* m_settings = nullptr;
};
