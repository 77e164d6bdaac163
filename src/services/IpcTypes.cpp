/*
 * Keeps the class registry in one process-wide vector behind a shared mutex: lookups take it
 * shared and RegisterClass takes it exclusively. An object is matched to its class by exact
 * dynamic type, and a name is matched to a class case-insensitively; in both cases the first match
 * in registration order wins. Neither the create nor the assign callback runs while the lock is
 * held, because each is copied out of the registry first.
 */
#include "services/IpcTypes.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

struct TClassRegistry {
    std::shared_mutex Lock;
    // In registration order, so that "the first matching class" is stable.
    std::vector<TRegisteredClass> Classes;
};

TClassRegistry &Registry()
{
    static TClassRegistry s_Registry;
    return s_Registry;
}

QString DemangledName(const std::type_info &p_Type)
{
    int status = 0;
    char *name = abi::__cxa_demangle(p_Type.name(), nullptr, nullptr, &status);
    // A failed demangle (non-zero status) falls back to the raw type name. Freeing the null
    // pointer it then returns does nothing.
    QString result = QString::fromLatin1(status == 0 && name ? name : p_Type.name());
    std::free(name);
    return result;
}

// Copy of the entry for the exact dynamic type of the object, if any.
bool FindByType(const std::type_info &p_Type, TRegisteredClass &v_Class)
{
    TClassRegistry &reg = Registry();
    std::shared_lock lock(reg.Lock);
    for (const TRegisteredClass &cls : reg.Classes)
        if (*cls.pType == p_Type) {
            v_Class = cls;
            return true;
        }
    return false;
}

} // namespace

QString TIpcData::ClassName() const
{
    return ClassNameOf(this);
}

void RegisterClass(TRegisteredClass p_Class)
{
    TClassRegistry &reg = Registry();
    std::unique_lock lock(reg.Lock);
    // Entries are matched by type, not by name, so registering a type again under a new name keeps
    // its position but answers to the new name.
    for (TRegisteredClass &cls : reg.Classes)
        if (*cls.pType == *p_Class.pType) {
            cls = std::move(p_Class);
            return;
        }
    reg.Classes.push_back(std::move(p_Class));
}

QString ClassNameOf(const TObject *p_Object)
{
    if (!p_Object)
        return QString();
    TRegisteredClass cls;
    if (FindByType(typeid(*p_Object), cls))
        return cls.strName;
    return DemangledName(typeid(*p_Object));
}

std::unique_ptr<TObject> CreateObjectByClassName(const QString &p_strClassName)
{
    std::function<std::unique_ptr<TObject>()> create;
    {
        TClassRegistry &reg = Registry();
        std::shared_lock lock(reg.Lock);
        for (const TRegisteredClass &cls : reg.Classes)
            if (cls.strName.compare(p_strClassName, Qt::CaseInsensitive) == 0) {
                create = cls.Create;
                break;
            }
    }
    // Constructed outside the lock: a constructor may itself use the registry.
    return create ? create() : nullptr;
}

bool AssignObjectByRtti(const TObject *p_objSource, TObject *p_objTarget)
{
    if (!p_objSource || !p_objTarget)
        return false;
    TRegisteredClass cls;
    if (!FindByType(typeid(*p_objSource), cls) || !cls.Assign)
        return false;
    // The source's class decides which Assign runs, and the name check keeps that Assign off
    // targets of another class. Example: a TIpcDataInt source with a TIpcDataStr target gives
    // false without calling Assign.
    if (ClassNameOf(p_objTarget).compare(cls.strName, Qt::CaseInsensitive) != 0)
        return false;
    return cls.Assign(p_objTarget, p_objSource);
}
