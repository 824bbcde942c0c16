/*
 * An SQLite VFS that wraps the default one and fails on demand. Each file it opens holds the real
 * file in the same allocation right after it, and most calls go straight through to the real file.
 * Open applies the open faults to the main database file only, and Read and Write return the
 * planned SQLite code without touching disk. The plan and the real VFS are process-wide statics;
 * FaultVfs registers the layer on first call and clears every fault on each call, so a test calls
 * it before setting faults.
 */
#pragma once

// An SQLite file-system layer over the system's that fails on purpose: a test sets what should
// fail and opens the archive with ArchiveOptions::vfs = kFaultVfsName. Root may write any file,
// so the permission failures are made here instead of with chmod.

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kestrin::testing_support {

inline constexpr const char* kFaultVfsName = "kestrin-fault";

// The failures of a write that pass and that a program must outlast. A write_error of 0 stands
// for another program holding the archive beyond the busy timeout: the test takes that lock.
struct PassingWriteFault {
    const char* what;
    int write_error;  // for FaultPlan::write_error
};
// A write_error of 0 means the test holds the lock itself rather than setting a code.
inline constexpr PassingWriteFault kPassingWriteFaults[] = {
    {"locked by another program beyond the timeout", 0},
    {"the disk is full", SQLITE_FULL},
    {"the disk fails", SQLITE_IOERR_WRITE},
};

// Atomic because a test may set faults while other threads use the archive.
struct FaultPlan {
    std::atomic<bool> deny_open{false};       // opening the main file fails with EACCES
    std::atomic<bool> open_read_only{false};  // the main file opens as a read-only file does
    std::atomic<int> write_error{0};          // every write fails with this SQLite code
    std::atomic<int> read_error{0};           // every read fails with this SQLite code
};

namespace fault_vfs_detail {

// `base` must come first so SQLite's sqlite3_file* can be cast to FaultFile*.
struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;  // the system's file, placed right after this struct
};

// One plan shared by every file of the layer and every thread.
inline FaultPlan& Plan() {
    static FaultPlan plan;
    return plan;
}
// The default VFS found at registration; every call is forwarded to it.
inline sqlite3_vfs*& Real() {
    static sqlite3_vfs* real = nullptr;
    return real;
}
// Thread-local so GetLastError hands a denied open's EACCES only to the thread whose open failed.
inline thread_local int last_errno = 0;

inline sqlite3_file* RealOf(sqlite3_file* file) {
    return reinterpret_cast<FaultFile*>(file)->real;
}

// All file methods except Read and Write forward unchanged to the real file.
inline int Close(sqlite3_file* f) {
    return RealOf(f)->pMethods->xClose(RealOf(f));
}
inline int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    // A nonzero read_error fails every read, of any file of this VFS, without touching disk.
    if (const int error = Plan().read_error.load()) return error;
    return RealOf(f)->pMethods->xRead(RealOf(f), b, n, o);
}
inline int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    // A nonzero write_error fails every write, journals included, so no transaction can commit
    // while it is set.
    if (const int error = Plan().write_error.load()) return error;
    return RealOf(f)->pMethods->xWrite(RealOf(f), b, n, o);
}
inline int Truncate(sqlite3_file* f, sqlite3_int64 s) {
    return RealOf(f)->pMethods->xTruncate(RealOf(f), s);
}
inline int Sync(sqlite3_file* f, int flags) {
    return RealOf(f)->pMethods->xSync(RealOf(f), flags);
}
inline int FileSize(sqlite3_file* f, sqlite3_int64* s) {
    return RealOf(f)->pMethods->xFileSize(RealOf(f), s);
}
inline int Lock(sqlite3_file* f, int l) {
    return RealOf(f)->pMethods->xLock(RealOf(f), l);
}
inline int Unlock(sqlite3_file* f, int l) {
    return RealOf(f)->pMethods->xUnlock(RealOf(f), l);
}
inline int CheckReservedLock(sqlite3_file* f, int* r) {
    return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), r);
}
inline int FileControl(sqlite3_file* f, int op, void* a) {
    return RealOf(f)->pMethods->xFileControl(RealOf(f), op, a);
}
inline int SectorSize(sqlite3_file* f) {
    return RealOf(f)->pMethods->xSectorSize(RealOf(f));
}
inline int DeviceCharacteristics(sqlite3_file* f) {
    return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f));
}
inline int ShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p) {
    return RealOf(f)->pMethods->xShmMap(RealOf(f), i, s, e, p);
}
inline int ShmLock(sqlite3_file* f, int o, int n, int flags) {
    return RealOf(f)->pMethods->xShmLock(RealOf(f), o, n, flags);
}
inline void ShmBarrier(sqlite3_file* f) {
    RealOf(f)->pMethods->xShmBarrier(RealOf(f));
}
inline int ShmUnmap(sqlite3_file* f, int d) {
    return RealOf(f)->pMethods->xShmUnmap(RealOf(f), d);
}
inline int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return RealOf(f)->pMethods->xFetch(RealOf(f), o, n, p);
}
inline int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return RealOf(f)->pMethods->xUnfetch(RealOf(f), o, p);
}

// Version 3 includes the shared-memory and fetch methods, which SQLite uses only when the version
// allows them.
inline const sqlite3_io_methods kMethods = {3,
                                            Close,
                                            Read,
                                            Write,
                                            Truncate,
                                            Sync,
                                            FileSize,
                                            Lock,
                                            Unlock,
                                            CheckReservedLock,
                                            FileControl,
                                            SectorSize,
                                            DeviceCharacteristics,
                                            ShmMap,
                                            ShmLock,
                                            ShmBarrier,
                                            ShmUnmap,
                                            Fetch,
                                            Unfetch};

inline int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                int* out_flags) {
    auto* fault = reinterpret_cast<FaultFile*>(file);
    // Left null until the real open succeeds, so SQLite does not close a file that never opened.
    fault->base.pMethods = nullptr;
    // The real file lives in the bytes after this struct, which szOsFile reserves.
    fault->real = reinterpret_cast<sqlite3_file*>(fault + 1);
    // Only the main database file is faulted; journals and WAL files open normally.
    const bool main_file = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    if (main_file && Plan().deny_open.load()) {
        // GetLastError later reports this errno, so the archive can give the system's reason.
        last_errno = EACCES;
        return SQLITE_CANTOPEN;
    }
    if (main_file && Plan().open_read_only.load() && (flags & SQLITE_OPEN_READWRITE) != 0) {
        // With READWRITE and CREATE dropped and READONLY added, the open behaves like opening a
        // read-only file.
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    int real_flags = 0;
    const int code = Real()->xOpen(Real(), name, fault->real, flags, &real_flags);
    // READONLY is passed on when forced, so SQLite treats the database as read-only.
    if (out_flags != nullptr) *out_flags = real_flags | (flags & SQLITE_OPEN_READONLY);
    if (code == SQLITE_OK) fault->base.pMethods = &kMethods;
    return code;
}

inline int Delete(sqlite3_vfs*, const char* name, int sync) {
    return Real()->xDelete(Real(), name, sync);
}
inline int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return Real()->xAccess(Real(), name, flags, out);
}
inline int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return Real()->xFullPathname(Real(), name, n, out);
}
inline void* DlOpen(sqlite3_vfs*, const char* name) {
    return Real()->xDlOpen(Real(), name);
}
inline void DlError(sqlite3_vfs*, int n, char* out) {
    Real()->xDlError(Real(), n, out);
}
inline void (*DlSym(sqlite3_vfs*, void* handle, const char* name))(void) {
    return Real()->xDlSym(Real(), handle, name);
}
inline void DlClose(sqlite3_vfs*, void* handle) {
    Real()->xDlClose(Real(), handle);
}
inline int Randomness(sqlite3_vfs*, int n, char* out) {
    return Real()->xRandomness(Real(), n, out);
}
inline int Sleep(sqlite3_vfs*, int us) {
    return Real()->xSleep(Real(), us);
}
inline int CurrentTime(sqlite3_vfs*, double* now) {
    return Real()->xCurrentTime(Real(), now);
}
inline int GetLastError(sqlite3_vfs*, int n, char* out) {
    // The stored errno is given once and then cleared; after that the real VFS answers.
    if (last_errno != 0) {
        const int number = last_errno;
        last_errno = 0;
        return number;
    }
    return Real()->xGetLastError(Real(), n, out);
}
inline int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    return Real()->xCurrentTimeInt64(Real(), now);
}

}  // namespace fault_vfs_detail

// Registers the layer once and gives its plan, all faults off.
inline FaultPlan& FaultVfs() {
    using namespace fault_vfs_detail;
    // Built once, on the first call; the static initialisation is thread-safe.
    static sqlite3_vfs vfs = [] {
        Real() = sqlite3_vfs_find(nullptr);
        sqlite3_vfs layer{};
        // Version 2 covers everything up to xCurrentTimeInt64; the version 3 system-call hooks are
        // left out.
        layer.iVersion = 2;
        // Room for the FaultFile header plus the real VFS's own file structure.
        layer.szOsFile = static_cast<int>(sizeof(FaultFile)) + Real()->szOsFile;
        layer.mxPathname = Real()->mxPathname;
        layer.zName = kFaultVfsName;
        layer.xOpen = Open;
        layer.xDelete = Delete;
        layer.xAccess = Access;
        layer.xFullPathname = FullPathname;
        layer.xDlOpen = DlOpen;
        layer.xDlError = DlError;
        layer.xDlSym = DlSym;
        layer.xDlClose = DlClose;
        layer.xRandomness = Randomness;
        layer.xSleep = Sleep;
        layer.xCurrentTime = CurrentTime;
        layer.xGetLastError = GetLastError;
        layer.xCurrentTimeInt64 = CurrentTimeInt64;
        return layer;
    }();
    // Registered once and not as the default, so only connections that name kFaultVfsName use it.
    static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    (void)registered;
    // Every call clears all four faults, whatever an earlier test left set.
    FaultPlan& plan = Plan();
    plan.deny_open = false;
    plan.open_read_only = false;
    plan.write_error = 0;
    plan.read_error = 0;
    return plan;
}

}  // namespace kestrin::testing_support
