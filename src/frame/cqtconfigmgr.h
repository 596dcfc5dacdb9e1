#pragma once
#include "frame/preferences.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QRecursiveMutex>
#include <memory>
#include <vector>

class CQTAbstractSerializer;

// Process-wide store of every preference: defaults, debug.ini beside the
// executable, the command-line options and the user's INI file.
class CQTConfigMgr : public QObject {
    Q_OBJECT
public:
    CQTConfigMgr();
    ~CQTConfigMgr() override;

    // The process-wide store.
    static CQTConfigMgr& instance();

    // Start-up sequence; 0 when the stored preferences were loaded.
    int init();
    // Stores one preference (when it is a stored one) and commits. The
    // value is taken under the preferences' lock; the file is written
    // outside it, so a reader never waits for the disk. Call it without
    // holding mutex() where a reader may run meanwhile.
    void save(const PreferenceBase& preference);
    // The recursive mutex that guards every preference variable.
    QRecursiveMutex* mutex() const { return m_mutex.get(); }

    Preferences& prefs() { return m_prefs; }
    // Every preference in table order.
    const std::vector<PreferenceBase*>& table() const { return m_prefs.all; }
    // Table index of a key, -1 when unknown.
    int indexOfKey(const QString& key) const;
    // Applies the three options "-console", "-logfile", "-dump" (whole
    // argument, any letter case) found in `arguments`.
    void applyCommandLine(const QStringList& arguments);
    // The serializer created by init (null before).
    CQTAbstractSerializer* serializer() const { return m_serializer.get(); }

    // True once storing the preferences has failed in this run.
    bool cannotSaveSoFar() const { return m_toldCannotSave; }
    // The file the preferences are stored in (empty before init).
    QString storeFileName() const;

    static const char* const kSection;    // "config"
    static const char* const kSubsection; // "main"

signals:
    // The preferences could not be stored in `fileName` (read-only, or its
    // folder cannot be made). Emitted once per run.
    void cannotSave(const QString& fileName);

private:
    // Commits the file; true when the user is to be told it cannot be saved.
    bool commit();
    void registerPreferences();
    void loadDebugIni();
    void parseCommandLine();
    int loadPreferences();
    // Converts `value` into the preference; warns and keeps the old value
    // when it cannot convert.
    void assignFromVariant(PreferenceBase& preference, const QVariant& value);

    QMap<QString, int> m_nameToIndex;
    std::unique_ptr<QRecursiveMutex> m_mutex;
    // Serialises writes of the file; never held while taking m_mutex.
    QMutex m_storeMutex;
    // Each save's turn, taken with its value, and the latest turn written
    // per key: an older value never overwrites a newer one in the file.
    quint64 m_saveTurn = 0;
    QMap<QString, quint64> m_writtenTurn;
    std::unique_ptr<CQTAbstractSerializer> m_serializer;
    Preferences m_prefs;
    bool m_toldCannotSave = false;
};

// The process-wide preference variables.
inline Preferences& prefs()
{
    return CQTConfigMgr::instance().prefs();
}

// Reads one preference under the store's lock.
template <class T>
T readPref(const Preference<T>& preference)
{
    QMutexLocker lock(CQTConfigMgr::instance().mutex());
    return preference.value();
}

// Assigns and stores one preference under the store's lock.
template <class T, class V>
void writePref(Preference<T>& preference, const V& value)
{
    {
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        preference = T(value);
    }
    CQTConfigMgr::instance().save(preference);
}
