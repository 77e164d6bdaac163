// The process-wide store behind the registry functions: the three hive
// files of the prefix folder, the table of open handles and the rules of
// the predefined keys.

#include "platform/RegistryApi.h"
#include "platform/RegistryHive.h"
#include "platform/WinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtGlobal>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace reg {
namespace {

using win::HKEY;

// Each id indexes m_hives and kHiveFiles and is the hiveId stamped on the keys read from that
// file. HiveCount sizes both arrays. Keys built here with hiveId -1 (UsersRoot, EmptyRoot) belong
// to no file.
enum HiveId { HiveSystem = 0, HiveUser = 1, HiveUserDef = 2, HiveCount = 3 };
const char *const kHiveFiles[HiveCount] = {"system.reg", "user.reg", "userdef.reg"};
// The SID is used for the user hive when user.reg is missing or unreadable, or when its "relative
// to" path is not of the form \User\<sid>.
const char kDefaultSid[] = "S-1-5-21-0-0-0-1000";
// Names the value that holds a link key's target. ResolveLink uses it only when its type is
// REG_LINK.
const char kLinkValue[] = "SymbolicLinkValue";

// Save compares a whole stamp to tell whether another writer changed or replaced the file since it
// was loaded or last saved. A missing file stamps as all defaults, so two stamps of an absent file
// compare equal.
struct FileStamp
{
    bool exists = false;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    uint64_t ino = 0;
    uint64_t dev = 0;
    bool operator==(const FileStamp &) const = default;
};

// A failed stat returns the default stamp, with exists false. The mtime is folded into
// nanoseconds: tv_sec 2 and tv_nsec 500 give 2000000500.
FileStamp StampOf(const QString &path)
{
    struct stat st;
    FileStamp s;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.size = st.st_size;
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ino = st.st_ino;
    s.dev = st.st_dev;
    return s;
}

// Per-file state. dirty marks unsaved changes. handles counts the open handles into this hive, so
// that CloseHandle can save when the last one goes.
struct Hive
{
    QString path;
    RegHive data;
    bool loaded = false;
    bool dirty = false;
    bool broken = false; // unreadable file: served empty, never overwritten
    FileStamp stamp;
    int handles = 0;
};

// Holding the key by shared_ptr keeps it alive after it leaves the tree. Resolve then sees its
// deleted flag and reports ERROR_KEY_DELETED.
struct Handle
{
    std::shared_ptr<RegKey> key;
    uint32_t access = 0;
};

// Records nonzero codes as the last error and passes every code through, so callers can return
// Fail(...) on success and failure alike. Success leaves the last error as it was.
uint32_t Fail(uint32_t code)
{
    if (code != win::ERROR_SUCCESS)
        win::SetLastError(code);
    return code;
}

// Relies on the predefined handles forming one range from HKEY_CLASSES_ROOT to HKEY_DYN_DATA.
// AddHandle wraps its counter before that range.
bool IsPredefined(HKEY h) { return h >= win::HKEY_CLASSES_ROOT && h <= win::HKEY_DYN_DATA; }

// Empty parts are dropped, so "\a\\b\" gives [a, b]. An empty or all-backslash path gives an empty
// list, which callers read as the key itself.
QStringList SplitPath(const QString &path) { return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts); }

// Apart from the destructor, members expect the caller to hold mutex. Each entry point below takes
// the lock before calling in.
class Store
{
public:
    std::mutex mutex;

    // Runs when the static store is destroyed at exit, so dirty hives are saved even if never
    // flushed. Errors are dropped here.
    ~Store()
    {
        std::lock_guard<std::mutex> lock(mutex);
        FlushAllLocked();
    }

    // --- folder and hives ---------------------------------------------

    void EnsureFolder()
    {
        // The folder is chosen on first use, so a SetRegistryFolder made before any registry call
        // decides it, and the environment is read only when it is not.
        if (!m_folderSet)
            UseFolder(DefaultRegistryFolder());
    }

    // Read-only is decided here by probing the lock once; Save probes again before each write.
    // Only paths are set: EnsureHive loads each file when first needed.
    void UseFolder(const QString &folder)
    {
        m_folder = folder;
        m_folderSet = true;
        m_readOnly = LockHeld();
        for (int i = 0; i < HiveCount; ++i)
            m_hives[i].path = m_folder + QLatin1Char('/') + QLatin1String(kHiveFiles[i]);
    }

    QString Folder()
    {
        EnsureFolder();
        return m_folder;
    }

    // Pending changes are flushed to the old folder first. Handles, hives, the users root and the
    // SID are then dropped so everything reloads from the new folder, and old handles then fail
    // with ERROR_INVALID_HANDLE. An empty folder defers the choice to EnsureFolder.
    void Reset(const QString &folder)
    {
        FlushAllLocked();
        m_handles.clear();
        for (Hive &h : m_hives)
            h = Hive();
        m_users.reset();
        m_sid.clear();
        m_folderSet = false;
        if (!folder.isEmpty())
            UseFolder(folder);
    }

    bool ReadOnly()
    {
        EnsureFolder();
        return m_readOnly;
    }

    // F_GETLK rewrites l_type to F_UNLCK when no other process holds a lock that would block a
    // write lock, so any other value means the lock is held. An empty path or a lock file that
    // cannot be opened counts as not held.
    bool LockHeld()
    {
        const QString lockPath = m_lockOverride.isEmpty() ? ServerLockPath(m_folder) : m_lockOverride;
        if (lockPath.isEmpty())
            return false;
        const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
        ::close(fd);
        return held;
    }

    // Loading the user hive is what sets m_sid.
    QString UserSid()
    {
        EnsureHive(HiveUser);
        return m_sid;
    }

    // A file that exists but cannot be opened or parsed is marked broken and served empty. A
    // missing file is also served empty but stays writable, so the first save creates it.
    Hive &EnsureHive(int id)
    {
        EnsureFolder();
        Hive &h = m_hives[id];
        if (h.loaded)
            return h;
        // Set before reading so that a failed load is not retried on every call until Reset.
        h.loaded = true;
        h.stamp = StampOf(h.path);
        bool ok = false;
        if (h.stamp.exists) {
            QFile f(h.path);
            QString error;
            if (f.open(QIODevice::ReadOnly) && h.data.Parse(f.readAll(), id, &error)) {
                ok = true;
            } else {
                qWarning("registry: %s cannot be read (%s); it is served empty and left untouched",
                         qPrintable(h.path), qPrintable(error.isEmpty() ? f.errorString() : error));
                h.broken = true;
            }
        }
        // Example: a relative-to path of \User\abc splits to [User, abc] and gives the SID abc.
        // Any other shape keeps the default.
        if (id == HiveUser) {
            m_sid = QString::fromLatin1(kDefaultSid);
            if (ok) {
                const QStringList parts = SplitPath(h.data.RelativeTo());
                if (parts.size() == 2 && parts[0].compare(QLatin1String("User"), Qt::CaseInsensitive) == 0)
                    m_sid = parts[1];
            }
        }
        // Missing or broken files get a fresh hive. The user hive's path ends in the SID chosen
        // above, so a later save names the same user.
        if (!ok) {
            static const char *const rel[HiveCount] = {"\\Machine", "\\User\\", "\\User\\.Default"};
            QString relativeTo = QLatin1String(rel[id]);
            if (id == HiveUser)
                relativeTo += m_sid;
            h.data = RegHive::CreateEmpty(relativeTo, id);
        }
        // The roots of the two user hives show under HKEY_USERS by name.
        if (id == HiveUser)
            h.data.root->name = m_sid;
        else if (id == HiveUserDef)
            h.data.root->name = QStringLiteral(".Default");
        // The root names set above are how UsersRoot files these roots under HKEY_USERS.
        return h;
    }

    // A key with no file (hiveId -1) whose two sub-keys are the shared roots of the default and
    // user hives. Their parent stays null, so walking parents from a user key stops at its hive
    // root. Writable refuses this key, so nothing can be created directly under HKEY_USERS.
    std::shared_ptr<RegKey> UsersRoot()
    {
        if (!m_users) {
            m_users = std::make_shared<RegKey>();
            m_users->modif = NowTicks();
            std::shared_ptr<RegKey> def = EnsureHive(HiveUserDef).data.root;
            std::shared_ptr<RegKey> user = EnsureHive(HiveUser).data.root;
            m_users->subkeys.Insert(def->name, def);
            m_users->subkeys.Insert(user->name, user);
        }
        return m_users;
    }

    // Also a key with no file, so Writable refuses writes to it. It is shared by the performance
    // and dynamic-data keys and by absent classes or config targets.
    std::shared_ptr<RegKey> EmptyRoot()
    {
        if (!m_empty)
            m_empty = std::make_shared<RegKey>();
        return m_empty;
    }

    // A read-only folder, a key with no file and a broken hive each refuse writes.
    bool Writable(const RegKey &k)
    {
        return !ReadOnly() && k.hiveId >= 0 && !m_hives[k.hiveId].broken;
    }

    // Marking the hive dirty is what lets Save write it. A key with no file gets only the new
    // time.
    void Touch(RegKey &k)
    {
        k.modif = NowTicks();
        if (k.hiveId >= 0)
            m_hives[k.hiveId].dirty = true;
    }

    // Full path of a key in the system's namespace, as links name keys.
    QString FullPath(const RegKey *k)
    {
        // Climbs to the hive root and then prefixes by the root's hiveId. A Run key under Software
        // in the system hive gives \Registry\Machine\Software\Run. A root that is neither a hive
        // nor the users root gets no prefix.
        QStringList parts;
        const RegKey *r = k;
        while (r->parent) {
            parts.prepend(r->name);
            r = r->parent;
        }
        QString prefix;
        switch (r->hiveId) {
        case HiveSystem: prefix = QStringLiteral("\\Registry\\Machine"); break;
        case HiveUser: prefix = QStringLiteral("\\Registry\\User\\") + m_sid; break;
        case HiveUserDef: prefix = QStringLiteral("\\Registry\\User\\.Default"); break;
        default: prefix = (r == m_users.get()) ? QStringLiteral("\\Registry\\User") : QString(); break;
        }
        for (const QString &p : parts)
            prefix += QLatin1Char('\\') + p;
        return prefix;
    }

    // Without a hook this returns 0. A nonzero hook result aborts the operation before anything
    // changes.
    uint32_t Hook(const RegKey *k, RegOperation op)
    {
        return m_hook ? m_hook(FullPath(k), op) : 0;
    }

    // --- paths and links ------------------------------------------------

    uint32_t ResolveLink(const RegKey &link, int &hops, std::shared_ptr<RegKey> &out)
    {
        // The target is read from a REG_LINK value as UTF-16 units, with trailing NULs dropped.
        // Only targets under \Registry\Machine or \Registry\User resolve:
        // \Registry\Machine\Software\X walks [Software, X] from the system root. The shared hops
        // counter keeps nested links bounded.
        const RegValue *v = link.FindValue(QLatin1String(kLinkValue));
        if (!v || v->type != win::REG_LINK)
            return win::ERROR_FILE_NOT_FOUND;
        // Two bytes per code unit in host order; an odd last byte is dropped by the halving.
        QString target(reinterpret_cast<const QChar *>(v->data.constData()), v->data.size() / 2);
        while (target.endsWith(QChar(0)))
            target.chop(1);
        QStringList parts = SplitPath(target);
        if (parts.size() < 2 || parts[0].compare(QLatin1String("Registry"), Qt::CaseInsensitive) != 0)
            return win::ERROR_FILE_NOT_FOUND;
        std::shared_ptr<RegKey> base;
        if (parts[1].compare(QLatin1String("Machine"), Qt::CaseInsensitive) == 0) {
            base = EnsureHive(HiveSystem).data.root;
            parts = parts.mid(2);
        } else if (parts[1].compare(QLatin1String("User"), Qt::CaseInsensitive) == 0) {
            base = UsersRoot();
            parts = parts.mid(2);
        } else {
            return win::ERROR_FILE_NOT_FOUND;
        }
        return WalkParts(base, parts, false, nullptr, hops, true, out);
    }

    // Walks the components below base, following symbolic links (the last
    // one only when followLast), creating missing keys when asked.
    uint32_t WalkParts(std::shared_ptr<RegKey> cur, const QStringList &parts, bool create, bool *created, int &hops,
                       bool followLast, std::shared_ptr<RegKey> &out)
    {
        // Refuses an overlong path before any key is created.
        if (parts.size() > win::REG_MAX_DEPTH)
            return win::ERROR_INVALID_PARAMETER;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QString &part = parts[i];
            if (part.size() > qsizetype(win::REG_MAX_KEY_NAME))
                return win::ERROR_INVALID_PARAMETER;
            // The shared_ptr keeps the key alive for the rest of the walk.
            std::shared_ptr<RegKey> next = cur->Subkey(part);
            if (!next) {
                if (!create)
                    return win::ERROR_FILE_NOT_FOUND;
                // Checks run in this order — writable, depth, hook — and only then is the key
                // added. Touch marks the parent modified and its hive dirty. The lookup is
                // repeated because the shared_ptr is what the walk carries on.
                if (!Writable(*cur))
                    return win::ERROR_ACCESS_DENIED;
                // The same bound as for one path, counted from the hive's
                // root, so that keys opened relative to deep keys cannot
                // build a branch no hive file may hold.
                if (cur->Depth() >= win::REG_MAX_DEPTH)
                    return win::ERROR_INVALID_PARAMETER;
                if (uint32_t err = Hook(cur.get(), RegOperation::Create))
                    return err;
                cur->AddSubkey(part, NowTicks());
                Touch(*cur);
                next = cur->Subkey(part);
                if (created)
                    *created = true;
            }
            // Intermediate components always follow links; the last follows only when followLast
            // is set. hops grows across nested ResolveLink calls, so a link to itself ends in
            // ERROR_CANT_RESOLVE_FILENAME.
            const bool last = i == parts.size() - 1;
            while (next->isLink && (followLast || !last)) {
                if (++hops > win::REG_MAX_LINK_HOPS)
                    return win::ERROR_CANT_RESOLVE_FILENAME;
                std::shared_ptr<RegKey> target;
                if (uint32_t err = ResolveLink(*next, hops, target))
                    return err;
                next = target;
            }
            cur = next;
        }
        out = cur;
        return win::ERROR_SUCCESS;
    }

    // The key behind a handle. For the predefined keys that stand for a
    // path (HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG) a missing target reads
    // as an empty key and is created only when writing needs it.
    uint32_t Resolve(HKEY h, bool forWrite, std::shared_ptr<RegKey> &out, uint32_t &access)
    {
        // The predefined keys grant full access, and their hives load on first use.
        access = win::KEY_ALL_ACCESS;
        switch (h) {
        case win::HKEY_LOCAL_MACHINE: out = EnsureHive(HiveSystem).data.root; return 0;
        case win::HKEY_CURRENT_USER: out = EnsureHive(HiveUser).data.root; return 0;
        case win::HKEY_USERS: out = UsersRoot(); return 0;
        case win::HKEY_PERFORMANCE_DATA:
        case win::HKEY_DYN_DATA: out = EmptyRoot(); return 0;
        case win::HKEY_CLASSES_ROOT:
        case win::HKEY_CURRENT_CONFIG: {
            static const QStringList classes = {QStringLiteral("Software"), QStringLiteral("Classes")};
            static const QStringList config = {QStringLiteral("System"), QStringLiteral("CurrentControlSet"),
                                               QStringLiteral("Hardware Profiles"), QStringLiteral("Current")};
            // HKEY_CLASSES_ROOT is HKLM\Software\Classes and HKEY_CURRENT_CONFIG is
            // HKLM\System\CurrentControlSet\Hardware Profiles\Current. forWrite doubles as the
            // create flag.
            int hops = 0;
            const uint32_t err = WalkParts(EnsureHive(HiveSystem).data.root,
                                           h == win::HKEY_CLASSES_ROOT ? classes : config, forWrite, nullptr, hops,
                                           true, out);
            if (err == win::ERROR_FILE_NOT_FOUND && !forWrite) {
                out = EmptyRoot();
                return 0;
            }
            return err;
        }
        default: break;
        }
        // An ordinary handle. It is checked for a deleted key before its key is given out.
        auto it = m_handles.find(h);
        if (it == m_handles.end())
            return win::ERROR_INVALID_HANDLE;
        if (it->second.key->deleted)
            return win::ERROR_KEY_DELETED;
        out = it->second.key;
        access = it->second.access;
        return 0;
    }

    // Numbers step by 4 from 0x100, so the first handle is 0x104. They wrap back before
    // HKEY_CLASSES_ROOT and skip numbers still in use.
    HKEY AddHandle(const std::shared_ptr<RegKey> &k, uint32_t access)
    {
        m_nextHandle += 4;
        if (m_nextHandle >= win::HKEY_CLASSES_ROOT)
            m_nextHandle = 0x100;
        while (m_handles.count(m_nextHandle))
            m_nextHandle += 4;
        m_handles[m_nextHandle] = Handle{k, access};
        if (k->hiveId >= 0)
            ++m_hives[k->hiveId].handles;
        return m_nextHandle;
    }

    // Predefined handles close without effect. Closing the last handle into a dirty hive saves it
    // now. A failed save is the result, though the handle is already gone.
    uint32_t CloseHandle(HKEY h)
    {
        if (IsPredefined(h))
            return 0;
        auto it = m_handles.find(h);
        if (it == m_handles.end())
            return win::ERROR_INVALID_HANDLE;
        const int id = it->second.key->hiveId;
        m_handles.erase(it);
        if (id >= 0 && --m_hives[id].handles == 0 && m_hives[id].dirty)
            return Save(m_hives[id]);
        return 0;
    }

    // --- saving ---------------------------------------------------------

    uint32_t Save(Hive &h)
    {
        // A clean hive returns without touching disk. Otherwise the order is hook, lock check,
        // broken check, stamp check, then write.
        if (!h.dirty)
            return 0;
        if (m_hook) {
            if (uint32_t err = m_hook(h.path, RegOperation::Save))
                return err;
        }
        if (m_readOnly || LockHeld()) {
            qWarning("registry: a Wine server holds %s; changes to %s are not written", qPrintable(m_folder),
                     qPrintable(h.path));
            return win::ERROR_ACCESS_DENIED;
        }
        if (h.broken)
            return win::ERROR_CANTWRITE;
        // A file changed since load is not replaced. A file missing at load and still missing
        // compares equal, so it can be created.
        if (!(StampOf(h.path) == h.stamp)) {
            qWarning("registry: %s changed on disk since it was loaded; not replacing it", qPrintable(h.path));
            return win::ERROR_CANTWRITE;
        }
        QDir().mkpath(m_folder);
        // QSaveFile writes a temporary file and renames it on commit, so the old file stays whole
        // until the new one is complete.
        QSaveFile f(h.path);
        const QByteArray bytes = h.data.Serialize();
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
            qWarning("registry: cannot write %s: %s", qPrintable(h.path), qPrintable(f.errorString()));
            return win::ERROR_CANTWRITE;
        }
        // The new stamp makes the next save compare against this write. dirty is cleared only on
        // success, so a failed save is tried again later.
        h.stamp = StampOf(h.path);
        h.dirty = false;
        return 0;
    }

    // Every hive is tried even after a failure, and the first error is returned.
    uint32_t FlushAllLocked()
    {
        uint32_t first = 0;
        for (Hive &h : m_hives) {
            const uint32_t err = Save(h);
            if (err && !first)
                first = err;
        }
        return first;
    }

    // A key with no file has nothing to save.
    uint32_t FlushKey(const RegKey &k) { return k.hiveId >= 0 ? Save(m_hives[k.hiveId]) : 0; }

    // m_hook and m_lockOverride are public so that the entry points below can set them under the
    // lock.
    RegFaultHook m_hook;
    QString m_lockOverride;

private:
    QString m_folder;
    bool m_folderSet = false;
    bool m_readOnly = false;
    Hive m_hives[HiveCount];
    QString m_sid;
    std::shared_ptr<RegKey> m_users;
    std::shared_ptr<RegKey> m_empty;
    // Holds ordinary handles only; the predefined ones are resolved by value in Resolve.
    std::unordered_map<HKEY, Handle> m_handles;
    HKEY m_nextHandle = 0x100;
};

// A function-local static, built on first use and destroyed at exit, which runs the final flush.
Store &TheStore()
{
    static Store store;
    return store;
}

// Locks the store and resolves a handle; the operation runs only when the
// handle is good and grants the rights asked.
template <typename Fn>
uint32_t WithKey(HKEY h, uint32_t needed, bool forWrite, Fn fn)
{
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<RegKey> key;
    uint32_t access = 0;
    if (uint32_t err = s.Resolve(h, forWrite, key, access))
        return Fail(err);
    if ((access & needed) != needed)
        return Fail(win::ERROR_ACCESS_DENIED);
    return Fail(fn(s, key));
}

// The length written excludes the terminator, but the capacity must hold it. A three-unit name
// like "Run" with cap 3 gives ERROR_MORE_DATA and *pcch 3; cap 4 succeeds.
uint32_t CheckNameSize(const QString &name, uint32_t *pcch)
{
    if (pcch) {
        const uint32_t cap = *pcch;
        *pcch = uint32_t(name.size());
        if (uint32_t(name.size()) + 1 > cap)
            return win::ERROR_MORE_DATA;
    }
    return 0;
}

// With no buffer this is a size query. With a buffer, data larger than *pcb gives ERROR_MORE_DATA
// with the size written. Without pcb the data is copied whatever its size.
uint32_t CopyData(const QByteArray &data, QByteArray *pData, uint32_t *pcb)
{
    if (!pData) {
        if (pcb)
            *pcb = uint32_t(data.size());
        return 0;
    }
    if (pcb) {
        const uint32_t cap = *pcb;
        *pcb = uint32_t(data.size());
        if (uint32_t(data.size()) > cap)
            return win::ERROR_MORE_DATA;
    }
    *pData = data;
    return 0;
}

// Finds the parent of the last component of a sub-key path and the key it
// names, without following a link in the last place (deleting a link key
// deletes the link); an empty path names the key itself.
uint32_t ParentOf(Store &s, const std::shared_ptr<RegKey> &key, const QString &subKey, RegKey *&parent,
                  std::shared_ptr<RegKey> &target)
{
    // An empty sub-key names the key itself. A key without a parent (any hive root, including the
    // user roots under HKEY_USERS) yields ERROR_ACCESS_DENIED.
    QStringList parts = SplitPath(subKey);
    if (parts.isEmpty()) {
        if (!key->parent)
            return win::ERROR_ACCESS_DENIED;
        parent = key->parent;
        target = key;
        return 0;
    }
    int hops = 0;
    if (uint32_t err = s.WalkParts(key, parts, false, nullptr, hops, false, target))
        return err;
    if (!target->parent)
        return win::ERROR_ACCESS_DENIED;
    parent = target->parent;
    return 0;
}

// Deletes the key a sub-key path names; without recursive only when it has
// no sub-keys.
uint32_t DeleteSubKey(Store &s, const std::shared_ptr<RegKey> &key, const QString &subKey, bool recursive)
{
    // A non-recursive delete of a key that has sub-keys is ERROR_ACCESS_DENIED. Writability is
    // judged on the parent. RemoveSubkey marks the branch deleted, so handles into it then get
    // ERROR_KEY_DELETED.
    RegKey *parent = nullptr;
    std::shared_ptr<RegKey> target;
    if (uint32_t err = ParentOf(s, key, subKey, parent, target))
        return err;
    if ((!recursive && !target->subkeys.empty()) || !s.Writable(*parent))
        return win::ERROR_ACCESS_DENIED;
    if (uint32_t err = s.Hook(target.get(), RegOperation::DeleteKey))
        return err;
    parent->RemoveSubkey(target->name);
    s.Touch(*parent);
    return 0;
}

// Resolving with create lets classes and config targets come into being when creating. The WOW64
// bits are removed from sam, and the rest becomes the handle's access. The base handle's own
// access is not compared with it.
uint32_t OpenOrCreate(HKEY h, const QString &subKey, uint32_t sam, HKEY *result, bool create, uint32_t *disposition)
{
    if (!result)
        return Fail(win::ERROR_INVALID_PARAMETER);
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<RegKey> base;
    uint32_t access = 0;
    if (uint32_t err = s.Resolve(h, create, base, access))
        return Fail(err);
    std::shared_ptr<RegKey> key;
    bool created = false;
    int hops = 0;
    if (uint32_t err = s.WalkParts(base, SplitPath(subKey), create, &created, hops, true, key))
        return Fail(err);
    if (uint32_t err = s.Hook(key.get(), created ? RegOperation::Create : RegOperation::Open))
        return Fail(err);
    *result = s.AddHandle(key, sam & ~uint32_t(win::KEY_WOW64_64KEY | win::KEY_WOW64_32KEY));
    if (disposition)
        *disposition = created ? win::REG_CREATED_NEW_KEY : win::REG_OPENED_EXISTING_KEY;
    return 0;
}

} // namespace

// The order is an own environment variable, then WINEPREFIX or ~/.wine when that is a directory,
// else a folder under the generic data location.
QString DefaultRegistryFolder()
{
    const QString own = qEnvironmentVariable("QUORVEX_REGISTRY");
    if (!own.isEmpty())
        return own;
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty())
        prefix = QDir::homePath() + QStringLiteral("/.wine");
    if (QFileInfo(prefix).isDir())
        return prefix;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quorvex/registry");
}

QString RegistryFolder()
{
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.Folder();
}

void SetRegistryFolder(const QString &p_strFolder)
{
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.Reset(p_strFolder);
}

uint32_t FlushAll()
{
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    return Fail(s.FlushAllLocked());
}

bool IsReadOnly()
{
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.ReadOnly();
}

void SetFaultHook(RegFaultHook p_Hook)
{
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.m_hook = std::move(p_Hook);
}

// Built from the uid and the folder's device and inode in hex. uid 1000, dev 0x803 and inode
// 0x1a2b give /tmp/.wine-1000/server-803-1a2b/lock. An empty folder or a failed stat gives an
// empty path, which LockHeld reads as not held.
QString ServerLockPath(const QString &p_strFolder)
{
    struct stat st;
    if (p_strFolder.isEmpty() || ::stat(QFile::encodeName(p_strFolder).constData(), &st) != 0)
        return QString();
    return QString::asprintf("/tmp/.wine-%u/server-%llx-%llx/lock", unsigned(getuid()),
                             static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

void SetServerLockPathForTesting(const QString &p_strPath)
{
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.m_lockOverride = p_strPath;
}

} // namespace reg

namespace win {

using reg::RegKey;
using reg::RegOperation;
using reg::Store;

// The options argument is ignored, and no key is created.
uint32_t RegOpenKeyEx(HKEY p_hKey, const QString &p_strSubKey, uint32_t, uint32_t p_nSam, HKEY *p_phResult)
{
    return reg::OpenOrCreate(p_hKey, p_strSubKey, p_nSam, p_phResult, false, nullptr);
}

uint32_t RegCreateKeyEx(HKEY p_hKey, const QString &p_strSubKey, uint32_t, uint32_t p_nSam, HKEY *p_phResult,
                        uint32_t *p_pnDisposition)
{
    return reg::OpenOrCreate(p_hKey, p_strSubKey, p_nSam, p_phResult, true, p_pnDisposition);
}

uint32_t RegCloseKey(HKEY p_hKey)
{
    Store &s = reg::TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    return reg::Fail(s.CloseHandle(p_hKey));
}

// Leading backslashes are stripped, so "\\" counts as the local machine. Only that and an empty
// name are accepted. The result is the predefined handle itself.
uint32_t RegConnectRegistry(const QString &p_strMachine, HKEY p_hKey, HKEY *p_phResult)
{
    QString machine = p_strMachine;
    while (machine.startsWith(QLatin1Char('\\')))
        machine.remove(0, 1);
    if (!machine.isEmpty())
        return reg::Fail(ERROR_BAD_NETPATH);
    if (!reg::IsPredefined(p_hKey) || !p_phResult)
        return reg::Fail(ERROR_INVALID_HANDLE);
    *p_phResult = p_hKey;
    return 0;
}

// No access right is required of the handle.
uint32_t RegDeleteKey(HKEY p_hKey, const QString &p_strSubKey)
{
    return reg::WithKey(p_hKey, 0, false, [&](Store &s, const std::shared_ptr<RegKey> &key) -> uint32_t {
        return reg::DeleteSubKey(s, key, p_strSubKey, false);
    });
}

// With an empty sub-key the key stays but loses its contents. Each sub-key's branch is marked
// deleted and detached, and then values and sub-keys are cleared.
uint32_t RegDeleteTree(HKEY p_hKey, const QString &p_strSubKey)
{
    return reg::WithKey(p_hKey, 0, false, [&](Store &s, const std::shared_ptr<RegKey> &key) -> uint32_t {
        if (!reg::SplitPath(p_strSubKey).isEmpty())
            return reg::DeleteSubKey(s, key, p_strSubKey, true);
        if (!s.Writable(*key))
            return ERROR_ACCESS_DENIED;
        if (uint32_t err = s.Hook(key.get(), RegOperation::DeleteKey))
            return err;
        for (auto &sk : key->subkeys) {
            sk->MarkDeleted();
            sk->parent = nullptr;
        }
        key->subkeys.clear();
        key->values.clear();
        s.Touch(*key);
        return 0;
    });
}

uint32_t RegDeleteValue(HKEY p_hKey, const QString &p_strValueName)
{
    return reg::WithKey(p_hKey, KEY_SET_VALUE, false, [&](Store &s, const std::shared_ptr<RegKey> &key) -> uint32_t {
        // Existence is checked before writability, so a missing name gives ERROR_FILE_NOT_FOUND
        // even when the store is read-only.
        if (!key->FindValue(p_strValueName))
            return ERROR_FILE_NOT_FOUND;
        if (!s.Writable(*key))
            return ERROR_ACCESS_DENIED;
        if (uint32_t err = s.Hook(key.get(), RegOperation::DeleteValue))
            return err;
        key->RemoveValue(p_strValueName);
        s.Touch(*key);
        return 0;
    });
}

uint32_t RegEnumKeyEx(HKEY p_hKey, uint32_t p_nIndex, QString *p_pstrName, uint32_t *p_pcchName,
                      int64_t *p_pnLastWriteTime)
{
    return reg::WithKey(p_hKey, KEY_ENUMERATE_SUB_KEYS, false,
                        [&](Store &s, const std::shared_ptr<RegKey> &key) -> uint32_t {
                            if (uint32_t err = s.Hook(key.get(), RegOperation::EnumKey))
                                return err;
                            // Indexes the name-ordered table, which is rebuilt after any change,
                            // so indices move when keys are added or removed.
                            if (p_nIndex >= key->subkeys.size())
                                return ERROR_NO_MORE_ITEMS;
                            const RegKey &sub = *key->subkeys[p_nIndex];
                            if (uint32_t err = reg::CheckNameSize(sub.name, p_pcchName))
                                return err;
                            if (p_pstrName)
                                *p_pstrName = sub.name;
                            if (p_pnLastWriteTime)
                                *p_pnLastWriteTime = sub.modif;
                            return 0;
                        });
}

uint32_t RegEnumValue(HKEY p_hKey, uint32_t p_nIndex, QString *p_pstrName, uint32_t *p_pcchName, uint32_t *p_pnType,
                      QByteArray *p_pData, uint32_t *p_pcbData)
{
    return reg::WithKey(p_hKey, KEY_QUERY_VALUE, false, [&](Store &s, const std::shared_ptr<RegKey> &key) -> uint32_t {
        if (uint32_t err = s.Hook(key.get(), RegOperation::EnumValue))
            return err;
        // The hook runs before the range check, so it also sees the final call that ends an
        // enumeration.
        if (p_nIndex >= key->values.size())
            return ERROR_NO_MORE_ITEMS;
        const reg::RegValue &v = key->values[p_nIndex];
        if (uint32_t err = reg::CheckNameSize(v.name, p_pcchName))
            return err;
        if (p_pstrName)
            *p_pstrName = v.name;
        if (p_pnType)
            *p_pnType = v.type;
        return reg::CopyData(v.data, p_pData, p_pcbData);
    });
}

uint32_t RegQueryInfoKey(HKEY p_hKey, RegKeyInfo *p_pInfo)
{
    return reg::WithKey(p_hKey, KEY_QUERY_VALUE, false, [&](Store &s, const std::shared_ptr<RegKey> &key) -> uint32_t {
        if (uint32_t err = s.Hook(key.get(), RegOperation::QueryInfo))
            return err;
        // A null output still passes the access and hook checks and succeeds.
        if (!p_pInfo)
            return 0;
        RegKeyInfo info;
        info.SubKeys = uint32_t(key->subkeys.size());
        info.Values = uint32_t(key->values.size());
        // Lengths are in code units, except MaxValueLen, which is in data bytes. The class length
        // is taken over the sub-keys' classes.
        for (const auto &sk : key->subkeys) {
            info.MaxSubKeyLen = std::max(info.MaxSubKeyLen, uint32_t(sk->name.size()));
            info.MaxClassLen = std::max(info.MaxClassLen, uint32_t(sk->className.size()));
        }
        for (const auto &v : key->values) {
            info.MaxValueNameLen = std::max(info.MaxValueNameLen, uint32_t(v.name.size()));
            info.MaxValueLen = std::max(info.MaxValueLen, uint32_t(v.data.size()));
        }
        info.LastWriteTime = key->modif;
        *p_pInfo = info;
        return 0;
    });
}

uint32_t RegQueryValueEx(HKEY p_hKey, const QString &p_strValueName, uint32_t *p_pnType, QByteArray *p_pData,
                         uint32_t *p_pcbData)
{
    return reg::WithKey(p_hKey, KEY_QUERY_VALUE, false, [&](Store &s, const std::shared_ptr<RegKey> &key) -> uint32_t {
        if (uint32_t err = s.Hook(key.get(), RegOperation::QueryValue))
            return err;
        const reg::RegValue *v = key->FindValue(p_strValueName);
        if (!v)
            return ERROR_FILE_NOT_FOUND;
        if (p_pnType)
            *p_pnType = v->type;
        return reg::CopyData(v->data, p_pData, p_pcbData);
    });
}

uint32_t RegSetValueEx(HKEY p_hKey, const QString &p_strValueName, uint32_t p_nType, const QByteArray &p_Data)
{
    // An overlong name is refused before the lock is taken. forWrite true below makes classes and
    // config targets on demand.
    if (uint32_t(p_strValueName.size()) > REG_MAX_VALUE_NAME)
        return reg::Fail(ERROR_INVALID_PARAMETER);
    return reg::WithKey(p_hKey, KEY_SET_VALUE, true, [&](Store &s, const std::shared_ptr<RegKey> &key) -> uint32_t {
        if (!s.Writable(*key))
            return ERROR_ACCESS_DENIED;
        if (uint32_t err = s.Hook(key.get(), RegOperation::SetValue))
            return err;
        key->SetValue(p_strValueName, p_nType, p_Data);
        s.Touch(*key);
        return 0;
    });
}

uint32_t RegFlushKey(HKEY p_hKey)
{
    // Saves the key's whole hive, not just the key.
    return reg::WithKey(p_hKey, 0, false,
                        [&](Store &s, const std::shared_ptr<RegKey> &key) -> uint32_t { return s.FlushKey(*key); });
}

bool RegIsKeyWithin(HKEY p_hInner, HKEY p_hOuter)
{
    reg::Store &s = reg::TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<RegKey> inner, outer;
    uint32_t access = 0;
    // If either handle fails to resolve, the answer is false.
    if (s.Resolve(p_hInner, false, inner, access) || s.Resolve(p_hOuter, false, outer, access))
        return false;
    // A key counts as within itself. The walk stops at hive roots, since their parent is null.
    for (const RegKey *k = inner.get(); k; k = k->parent)
        if (k == outer.get())
            return true;
    return false;
}

} // namespace win
