// The disk's floor for a mail download: creates, writes, fsyncs and renames
// the same files a download wrote (their sizes, and for "tree" their folders,
// taken from a finished download), and nothing else: no network, no parsing,
// no store. bench_mail runs it beside each cold run, into a fresh folder each
// time; see bench/README.md.
//
// usage: bench_mail_disk_floor --from DIR --to NEW_DIR --layout LAYOUT
//                              [--threads N] [--suffix .emlx]
//                              [--parents-every N]
//
// LAYOUT is the order of writes of one file:
//   flat     one folder for all: create a temporary file, write, fsync, close,
//            rename (the plain floor);
//   folders  a new folder per file, then as flat, then an fsync of the folder;
//   tree     the folders of the files under --from (made when missing), then as
//            folders: the backup's own layout and order of writes (a message
//            file is written with a placeholder count line, then the body, then
//            the count line is overwritten), and the folders above the
//            files' folders (the folder holding them, and each one a missing
//            folder was made in) synced once per --parents-every files, as
//            the backup syncs them once per batch before it records the
//            batch (0: never);
//   maildir  written into tmp/, fsync'ed, closed and renamed into cur/, then
//            the folder's UID counter file rewritten and fdatasync'ed: what
//            mbsync does for each new message (seen with strace).
// Prints one line: floor LAYOUT threads=N files=F bytes=B wall=SECONDS
// (the time of the writes alone: the caller times the whole process)
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

enum class Layout { Flat, Folders, Tree, Maildir };

struct Options
{
    fs::path from;
    fs::path to;
    Layout layout = Layout::Flat;
    std::string layoutName = "flat";
    int threads = 1;
    std::string suffix;
    int parentsEvery = 0;
};

struct File
{
    fs::path relative;
    std::size_t size = 0;
};

[[noreturn]] void die(const std::string &text)
{
    std::fprintf(stderr, "bench_mail_disk_floor: %s\n", text.c_str());
    std::exit(1);
}

[[noreturn]] void dieErrno(const std::string &what, const fs::path &path)
{
    die(what + " " + path.string() + ": " + std::strerror(errno));
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc)
                die(a + " needs a value");
            return std::string(argv[++i]);
        };
        if (a == "--from") o.from = value();
        else if (a == "--to") o.to = value();
        else if (a == "--threads") o.threads = std::max(1, std::atoi(value().c_str()));
        else if (a == "--suffix") o.suffix = value();
        else if (a == "--parents-every") o.parentsEvery = std::max(0, std::atoi(value().c_str()));
        else if (a == "--layout") {
            o.layoutName = value();
            if (o.layoutName == "flat") o.layout = Layout::Flat;
            else if (o.layoutName == "folders") o.layout = Layout::Folders;
            else if (o.layoutName == "tree") o.layout = Layout::Tree;
            else if (o.layoutName == "maildir") o.layout = Layout::Maildir;
            else die("unknown layout " + o.layoutName);
        } else die("unknown argument " + a + " (see bench/README.md)");
    }
    if (o.from.empty() || o.to.empty())
        die("--from and --to are needed");
    return o;
}

// Every regular file under `from` whose name ends with `suffix`, in path order.
std::vector<File> filesUnder(const Options &options)
{
    std::vector<File> files;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(options.from)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !name.ends_with(options.suffix))
            continue;
        // A Maildir's own state files are not messages.
        if (options.layout == Layout::Maildir && entry.path().parent_path().filename() != "cur" && entry.path().parent_path().filename() != "new")
            continue;
        files.push_back({fs::relative(entry.path(), options.from), std::size_t(entry.file_size())});
    }
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) { return a.relative < b.relative; });
    return files;
}

void writeAll(int fd, const char *data, std::size_t size, const fs::path &path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            dieErrno("write", path);
        data += n;
        size -= std::size_t(n);
    }
}

void makeFolder(const fs::path &folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        dieErrno("mkdir", folder);
}

void syncFolder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        dieErrno("fsync folder", folder);
    ::close(fd);
}

// The chunks a download hands its writer, about a socket read each.
constexpr std::size_t Chunk = 64 * 1024;
// The placeholder count line of a message file, overwritten at the end.
constexpr std::size_t CountLine = 11;

class Writer
{
public:
    Writer(const Options &options, const std::vector<File> &files)
        : m_options(options), m_files(files), m_content(Chunk, 'x')
    {
        if (options.layout != Layout::Maildir)
            return;
        const fs::path counter = options.to / ".uidvalidity";
        m_counterFd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_counterFd < 0)
            dieErrno("create", counter);
    }

    ~Writer()
    {
        if (m_counterFd >= 0)
            ::close(m_counterFd);
    }

    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void writeOne(std::size_t index) const
    {
        const File &file = m_files[index];
        const std::string name = "m" + std::to_string(index);
        fs::path folder = m_options.to;
        fs::path temporary;
        fs::path target;
        switch (m_options.layout) {
        case Layout::Flat:
            temporary = folder / ("." + name + ".tmp");
            target = folder / name;
            break;
        case Layout::Folders:
            folder /= name;
            makeFolder(folder);
            temporary = folder / ("." + name + ".tmp");
            target = folder / name;
            break;
        case Layout::Tree:
            folder /= file.relative.parent_path();
            makeFolders(folder, folder.parent_path());
            temporary = folder / ("." + file.relative.filename().string() + ".tmp");
            target = folder / file.relative.filename();
            break;
        case Layout::Maildir:
            temporary = folder / "tmp" / name;
            target = folder / "cur" / file.relative.filename();
            break;
        }
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            dieErrno("create", temporary);
        for (std::size_t left = file.size; left > 0;) {
            const std::size_t n = std::min(left, Chunk);
            writeAll(fd, m_content.data(), n, temporary);
            left -= n;
        }
        if (m_options.layout == Layout::Tree && file.size >= CountLine && ::pwrite(fd, m_content.data(), CountLine, 0) != ssize_t(CountLine))
            dieErrno("pwrite", temporary);
        if (::fsync(fd) != 0)
            dieErrno("fsync", temporary);
        if (::close(fd) != 0)
            dieErrno("close", temporary);
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            dieErrno("rename", temporary);
        if (m_options.layout == Layout::Folders || m_options.layout == Layout::Tree)
            syncFolder(folder);
        if (m_options.layout == Layout::Tree && m_options.parentsEvery > 0)
            fileDone(folder.parent_path());
        if (m_options.layout == Layout::Maildir) {
            const std::string counter = "1700000000\n" + std::to_string(index + 1) + "\n";
            if (::pwrite(m_counterFd, counter.data(), counter.size(), 0) != ssize_t(counter.size()) || ::fdatasync(m_counterFd) != 0)
                dieErrno("write", m_options.to / ".uidvalidity");
        }
    }

    // What a batch left: its folders above synced.
    void finish() const
    {
        std::set<fs::path> folders;
        {
            std::lock_guard lock(m_batchMutex);
            folders.swap(m_parents);
        }
        for (const fs::path &parent : folders)
            syncFolder(parent);
    }

private:
    // Each missing folder on the way, in order; another thread may make one
    // meanwhile. The folder each one is made in is synced with the batch.
    void makeFolders(const fs::path &folder, const fs::path &above) const
    {
        if (fs::is_directory(folder))
            return;
        makeFolders(folder.parent_path(), above);
        makeFolder(folder);
        if (m_options.parentsEvery > 0 && folder.parent_path() != above) {
            std::lock_guard lock(m_batchMutex);
            m_parents.insert(folder.parent_path());
        }
    }

    // Every --parents-every files, the thread that ends the batch syncs the
    // folders above its files, as the backup's recorder does for each batch.
    void fileDone(const fs::path &above) const
    {
        std::set<fs::path> folders;
        {
            std::lock_guard lock(m_batchMutex);
            m_parents.insert(above);
            if (++m_inBatch < m_options.parentsEvery)
                return;
            m_inBatch = 0;
            folders.swap(m_parents);
        }
        for (const fs::path &parent : folders)
            syncFolder(parent);
    }

    const Options &m_options;
    const std::vector<File> &m_files;
    const std::string m_content;
    int m_counterFd = -1;
    mutable std::mutex m_batchMutex;
    mutable std::set<fs::path> m_parents;
    mutable int m_inBatch = 0;
};

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    const std::vector<File> files = filesUnder(options);
    if (files.empty())
        die("no files under " + options.from.string());
    // A folder of its own each time: nothing is deleted before (or while) the floor runs.
    if (::mkdir(options.to.c_str(), 0700) != 0)
        dieErrno("mkdir (it must not exist yet)", options.to);
    if (options.layout == Layout::Maildir) {
        makeFolder(options.to / "tmp");
        makeFolder(options.to / "cur");
    }
    std::size_t bytes = 0;
    for (const File &file : files)
        bytes += file.size;
    ::sync();

    const Writer writer(options, files);
    std::atomic<std::size_t> next = 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < options.threads; ++t)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < files.size(); i = next++)
                writer.writeOne(i);
        });
    for (std::thread &thread : threads)
        thread.join();
    writer.finish();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("floor %s threads=%d files=%zu bytes=%zu wall=%.3f\n", options.layoutName.c_str(), options.threads, files.size(), bytes, wall);
    return 0;
}
