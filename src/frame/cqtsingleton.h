#pragma once
#include "frame/cqtsupport.h"

#include <QMutexLocker>
#include <QRecursiveMutex>
#include <typeinfo>

// Base of every singleton: keeps the process-wide list of live singletons.
class CQTAbstractSingleton {
public:
    CQTAbstractSingleton();
    virtual ~CQTAbstractSingleton();
    CQTAbstractSingleton(const CQTAbstractSingleton&) = delete;
    CQTAbstractSingleton& operator=(const CQTAbstractSingleton&) = delete;
    // Number of live singletons (for diagnostics and tests).
    static int liveCount();
};

namespace cqtsingleton_detail {
// Ends the process after a singleton failure without going through any
// singleton again (the failing one may be the logger itself).
[[noreturn]] void fatal(const char* text, const char* typeName);
void setLastError(int code);
void backTrace(const char* file, unsigned int line);
} // namespace cqtsingleton_detail

// Lazily created process-wide object of type T. T must derive from CQTSupport.
template <class T>
class CQTSingleton : public CQTAbstractSingleton {
public:
    static T* instance()
    {
        QMutexLocker lock(creationMutex());
        if (s_object)
            return s_object;
        if (s_creating)
            cqtsingleton_detail::fatal("Unpermitted recursion.", nullptr);
        s_creating = true;
        T* object = new T();
        if (object->status() != 0) {
            cqtsingleton_detail::setLastError(object->status());
            cqtsingleton_detail::backTrace(__FILE__, __LINE__);
            delete object;
            cqtsingleton_detail::fatal("Cannot create '%s' object.", typeid(T).name());
        }
        s_object = object;
        s_creating = false;
        return s_object;
    }

protected:
    CQTSingleton() = default;
    ~CQTSingleton() override
    {
        s_object = nullptr;
        s_creating = false;
    }

private:
    static QRecursiveMutex* creationMutex()
    {
        static QRecursiveMutex mutex;
        return &mutex;
    }
    static inline T* s_object = nullptr;
    static inline bool s_creating = false;
};
