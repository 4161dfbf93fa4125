// A read-only file system that serves the regular files of one folder and, on command, stops
// answering, as a network share whose server went away does.
//
//   stallfs SOURCE MOUNTPOINT CONTROL [HELD]
//
// Files are read through from SOURCE when asked, so files put there after the mount are served
// too. While the file CONTROL exists, open, read, flush and release requests are never answered:
// from everyone when CONTROL is empty, otherwise only from the processes whose names (as in
// /proc/PID/comm) CONTROL lists, one a line. Each request held is noted in HELD as
// "OPERATION PID NAME". Lookups, attributes and the folder's listing are always answered, so that
// only those who read the data are caught.
//
// A request read by the daemon and never answered keeps its caller in the kernel even after
// SIGKILL: a killed reader stays in its read, and an exiting one in the close of its exit, where
// the flush always waits. SIGTERM ends the daemon, which detaches the mount and closes the
// connection: the held requests fail and their callers go on. A daemon killed outright closes the
// connection too, but leaves the mount to fusermount3 -u -z.
#define FUSE_USE_VERSION 34

#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char *sourceFolder;
const char *controlPath;
const char *heldPath;

// Inode numbers handed out by lookup: ino - 2 indexes the names. The root is 1.
std::mutex namesLock;
std::vector<std::string> names;

fuse_ino_t inodeOf(const char *name)
{
    const std::lock_guard lock(namesLock);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return fuse_ino_t(i + 2);
    }
    names.emplace_back(name);
    return fuse_ino_t(names.size() + 1);
}

// The source path of `ino`; empty for an inode never handed out.
std::string sourcePathOf(fuse_ino_t ino)
{
    const std::lock_guard lock(namesLock);
    if (ino < 2 || ino - 2 >= names.size())
        return {};
    return std::string(sourceFolder) + '/' + names[ino - 2];
}

int statOf(fuse_ino_t ino, struct stat *attributes)
{
    memset(attributes, 0, sizeof *attributes);
    attributes->st_ino = ino;
    if (ino == FUSE_ROOT_ID) {
        attributes->st_mode = S_IFDIR | 0755;
        attributes->st_nlink = 2;
        return 0;
    }
    const std::string path = sourcePathOf(ino);
    struct stat source;
    if (path.empty() || stat(path.c_str(), &source) != 0 || !S_ISREG(source.st_mode))
        return ENOENT;
    attributes->st_mode = S_IFREG | 0444;
    attributes->st_nlink = 1;
    attributes->st_size = source.st_size;
    attributes->st_mtim = source.st_mtim;
    attributes->st_ctim = source.st_ctim;
    attributes->st_atim = source.st_atim;
    return 0;
}

// Whether the caller of `req` is to get no answer; if so the request is noted in HELD.
bool holds(fuse_req_t req, const char *operation)
{
    FILE *control = fopen(controlPath, "r");
    if (!control)
        return false;
    const pid_t pid = fuse_req_ctx(req)->pid;
    char caller[64] = "";
    char file[64];
    snprintf(file, sizeof file, "/proc/%d/comm", int(pid));
    FILE *comm = fopen(file, "r");
    if (comm) {
        if (fgets(caller, sizeof caller, comm))
            caller[strcspn(caller, "\n")] = '\0';
        fclose(comm);
    }
    bool listed = false;
    bool any = false;
    char line[256];
    while (fgets(line, sizeof line, control)) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0] == '\0')
            continue;
        any = true;
        listed = listed || strcmp(line, caller) == 0;
    }
    fclose(control);
    if (any && !listed)
        return false;
    if (heldPath) {
        FILE *held = fopen(heldPath, "a");
        if (held) {
            fprintf(held, "%s %d %s\n", operation, int(pid), caller);
            fclose(held);
        }
    }
    return true;
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    fuse_entry_param entry{};
    const fuse_ino_t ino = parent == FUSE_ROOT_ID ? inodeOf(name) : 0;
    if (ino == 0 || statOf(ino, &entry.attr) != 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    entry.ino = ino;
    entry.attr_timeout = 1.0;
    entry.entry_timeout = 1.0;
    fuse_reply_entry(req, &entry);
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    (void)fi;
    struct stat attributes;
    const int error = statOf(ino, &attributes);
    if (error)
        fuse_reply_err(req, error);
    else
        fuse_reply_attr(req, &attributes, 1.0);
}

void onReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi)
{
    (void)fi;
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    DIR *folder = opendir(sourceFolder);
    if (!folder) {
        fuse_reply_err(req, errno);
        return;
    }
    std::vector<std::string> listed{".", ".."};
    for (dirent *entry; (entry = readdir(folder));) {
        if (entry->d_type == DT_REG)
            listed.emplace_back(entry->d_name);
    }
    closedir(folder);
    // Offsets count the entries.
    std::vector<char> buffer(size);
    size_t used = 0;
    for (size_t index = size_t(std::max<off_t>(offset, 0)); index < listed.size(); ++index) {
        struct stat attributes
        { };
        attributes.st_ino = index < 2 ? FUSE_ROOT_ID : inodeOf(listed[index].c_str());
        attributes.st_mode = index < 2 ? S_IFDIR : S_IFREG;
        const size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, listed[index].c_str(),
                                              &attributes, off_t(index + 1));
        if (need > size - used)
            break;
        used += need;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void onOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    if (holds(req, "open"))
        return;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    const std::string path = sourcePathOf(ino);
    if (path.empty()) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fi->fh = uint64_t(fd);
    // Every read reaches the daemon: no page cache that could answer for a share that is gone.
    fi->direct_io = 1;
    if (fuse_reply_open(req, fi) != 0)
        close(fd);
}

void onRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi)
{
    (void)ino;
    if (holds(req, "read"))
        return;
    std::vector<char> buffer(size);
    const ssize_t got = pread(int(fi->fh), buffer.data(), size, offset);
    if (got < 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_buf(req, buffer.data(), size_t(got));
}

void onFlush(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    (void)ino;
    (void)fi;
    if (holds(req, "flush"))
        return;
    fuse_reply_err(req, 0);
}

void onRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    (void)ino;
    if (holds(req, "release"))
        return;
    close(int(fi->fh));
    fuse_reply_err(req, 0);
}

fuse_lowlevel_ops operationsTable()
{
    fuse_lowlevel_ops operations{};
    operations.lookup = onLookup;
    operations.getattr = onGetattr;
    operations.readdir = onReaddir;
    operations.open = onOpen;
    operations.read = onRead;
    operations.flush = onFlush;
    operations.release = onRelease;
    return operations;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s SOURCE MOUNTPOINT CONTROL [HELD]\n", argv[0]);
        return 2;
    }
    sourceFolder = argv[1];
    controlPath = argv[3];
    heldPath = argc == 5 ? argv[4] : nullptr;

    char option[] = "-o";
    char options[] = "fsname=stallfs,subtype=stallfs,default_permissions";
    char *fuseArgv[] = {argv[0], option, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    const fuse_lowlevel_ops operations = operationsTable();
    fuse_session *session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
    if (!session)
        return 1;
    int status = 1;
    if (fuse_set_signal_handlers(session) == 0) {
        if (fuse_session_mount(session, argv[2]) == 0) {
            // Handlers never wait, so one thread answers all that is answered.
            status = fuse_session_loop(session) < 0 ? 1 : 0;
            fuse_session_unmount(session);
        }
        fuse_remove_signal_handlers(session);
    }
    fuse_session_destroy(session);
    return status;
}
