#pragma once
// Base class of the typed payloads that the backup processes exchange, and
// the class registry that lets a payload be created from its class name and
// copied into another object of its class without knowing the type at
// compile time.

#include "platform/Lists.h"

#include <QString>

#include <functional>
#include <memory>
#include <typeinfo>

class TIpcData : public TObject
{
public:
    // Copies the source into this record. A source of another class (or no
    // source) leaves the record unchanged.
    virtual void Assign(const TIpcData *p_objSource) = 0;
    // One-line description of the value.
    virtual QString ToShortStr() const = 0;
    // Full description; the short one unless a record has more to say.
    virtual QString ToString() const { return ToShortStr(); }
    // The record's class name as registered ("TIpcDataBool", ...).
    QString ClassName() const;
};

// One class known to the by-name creation. Create makes a default object;
// Assign copies the source into the target when both are of the class and
// reports whether it did; it is empty for a class that cannot copy.
struct TRegisteredClass {
    QString strName;
    const std::type_info *pType = nullptr;
    std::function<std::unique_ptr<TObject>()> Create;
    std::function<bool(TObject *p_objTarget, const TObject *p_objSource)> Assign;
};

// Adds a class to the registry; registering a type again replaces its
// entry. Thread-safe.
void RegisterClass(TRegisteredClass p_Class);

// Registers T under the name, with its Assign when T has one that takes a
// pointer to a T.
template <typename T>
void RegisterClass(const QString &p_strName)
{
    TRegisteredClass cls;
    cls.strName = p_strName;
    cls.pType = &typeid(T);
    cls.Create = [] { return std::unique_ptr<TObject>(std::make_unique<T>()); };
    if constexpr (requires(T &t, const T *s) { t.Assign(s); }) {
        cls.Assign = [](TObject *p_objTarget, const TObject *p_objSource) {
            auto *target = dynamic_cast<T *>(p_objTarget);
            const auto *source = dynamic_cast<const T *>(p_objSource);
            if (!target || !source || typeid(*target) != typeid(T) || typeid(*source) != typeid(T))
                return false;
            target->Assign(source);
            return true;
        };
    }
    RegisterClass(std::move(cls));
}

// The class name of an object: its registered name, else the C++ type
// name. Empty for no object.
QString ClassNameOf(const TObject *p_Object);

// A new default object of the first registered class whose name matches
// (case-insensitive); nothing when no class matches.
std::unique_ptr<TObject> CreateObjectByClassName(const QString &p_strClassName);

// Copies the source into the target through the source class's Assign when
// the class has one and both objects carry the same class name
// (case-insensitive). False when no copy was made.
bool AssignObjectByRtti(const TObject *p_objSource, TObject *p_objTarget);
