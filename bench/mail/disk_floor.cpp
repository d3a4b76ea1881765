// The disk's floor for a mail download: creates, writes, fsyncs and renames
// the same files a download wrote (their sizes, and for "tree" their folders,
// taken from a finished download), and nothing else: no network, no parsing,
// no store; or, for a warm backup, looks them up and writes new copies of a
// few. bench_mail runs it beside each run, into a fresh folder each time;
// see bench/README.md.
//
// usage: bench_mail_disk_floor --from DIR --to NEW_DIR --layout LAYOUT
//                              [--threads N] [--suffix .emlx]
//                              [--parents-every N] [--lanes N] [--writers N]
//                              [--every N]
//        bench_mail_disk_floor --help   (starts and exits: a bare process)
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
// The floors of a backup over a finished one (--from its items folder; no
// file under it is changed):
//   lookup   every file looked up as the check for missing files does: one
//            faccessat each from the folder held open, in slices of 64 that
//            --threads threads (the check's workers and its caller) take in
//            turn; --to is not written;
//   revise   the lookups, then a new copy of every --every-th file beside
//            the old one (in --to, its folders made before the timing): on
//            each of --lanes lanes, the file's folder made (there already),
//            the old file read, a temporary written with the placeholder
//            count line first and the line overwritten at the end; then on
//            one of --writers writers fsync'ed, closed, renamed and its
//            folder fsync'ed, the folders above synced once per
//            --parents-every files: the order of a flags-only change's new
//            revisions.
// Prints one line: floor LAYOUT threads=N files=F bytes=B wall=SECONDS
// cpu=SECONDS (the time of the floor's work alone, without listing the files
// or the start of the process: the caller times a bare start apart)
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

enum class Layout { Flat, Folders, Tree, Maildir, Lookup, Revise };

struct Options
{
    fs::path from;
    fs::path to;
    Layout layout = Layout::Flat;
    std::string layoutName = "flat";
    int threads = 1;
    std::string suffix;
    int parentsEvery = 0;
    int lanes = 1;
    int writers = 1;
    int every = 100;
    bool help = false;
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
        else if (a == "--lanes") o.lanes = std::max(1, std::atoi(value().c_str()));
        else if (a == "--writers") o.writers = std::max(1, std::atoi(value().c_str()));
        else if (a == "--every") o.every = std::max(1, std::atoi(value().c_str()));
        else if (a == "--help") o.help = true;
        else if (a == "--layout") {
            o.layoutName = value();
            if (o.layoutName == "flat") o.layout = Layout::Flat;
            else if (o.layoutName == "folders") o.layout = Layout::Folders;
            else if (o.layoutName == "tree") o.layout = Layout::Tree;
            else if (o.layoutName == "maildir") o.layout = Layout::Maildir;
            else if (o.layoutName == "lookup") o.layout = Layout::Lookup;
            else if (o.layoutName == "revise") o.layout = Layout::Revise;
            else die("unknown layout " + o.layoutName);
        } else die("unknown argument " + a + " (see bench/README.md)");
    }
    if (!o.help && (o.from.empty() || (o.to.empty() && o.layout != Layout::Lookup)))
        die("--from and --to are needed (--from alone for lookup)");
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
        files.push_back({entry.path().lexically_relative(options.from), std::size_t(entry.file_size())});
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

// The folders above the files' folders (the folder holding each, and each
// one a missing folder was made in), synced once per `every` files by the
// thread that ends the batch, as the backup's recorder syncs them once per
// batch before it records the batch; 0: never.
class FoldersAbove
{
public:
    explicit FoldersAbove(int every)
        : m_every(every)
    {
    }

    // A folder was made in `parent`.
    void madeIn(const fs::path &parent)
    {
        if (m_every <= 0)
            return;
        std::lock_guard lock(m_mutex);
        m_parents.insert(parent);
    }

    // A file in a folder of `above` is written.
    void fileDone(const fs::path &above)
    {
        if (m_every <= 0)
            return;
        std::set<fs::path> folders;
        {
            std::lock_guard lock(m_mutex);
            m_parents.insert(above);
            if (++m_inBatch < m_every)
                return;
            m_inBatch = 0;
            folders.swap(m_parents);
        }
        for (const fs::path &parent : folders)
            syncFolder(parent);
    }

    // What the last batch left.
    void finish()
    {
        std::set<fs::path> folders;
        {
            std::lock_guard lock(m_mutex);
            folders.swap(m_parents);
        }
        for (const fs::path &parent : folders)
            syncFolder(parent);
    }

private:
    const int m_every;
    std::mutex m_mutex;
    std::set<fs::path> m_parents;
    int m_inBatch = 0;
};

class Writer
{
public:
    Writer(const Options &options, const std::vector<File> &files)
        : m_options(options), m_files(files), m_content(Chunk, 'x'), m_above(options.layout == Layout::Tree ? options.parentsEvery : 0)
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
        case Layout::Lookup:
        case Layout::Revise:
            die("the writer has no files for " + m_options.layoutName);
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
        if (m_options.layout == Layout::Tree)
            m_above.fileDone(folder.parent_path());
        if (m_options.layout == Layout::Maildir) {
            const std::string counter = "1700000000\n" + std::to_string(index + 1) + "\n";
            if (::pwrite(m_counterFd, counter.data(), counter.size(), 0) != ssize_t(counter.size()) || ::fdatasync(m_counterFd) != 0)
                dieErrno("write", m_options.to / ".uidvalidity");
        }
    }

    // What a batch left: its folders above synced.
    void finish() const
    {
        m_above.finish();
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
        if (folder.parent_path() != above)
            m_above.madeIn(folder.parent_path());
    }

    const Options &m_options;
    const std::vector<File> &m_files;
    const std::string m_content;
    int m_counterFd = -1;
    mutable FoldersAbove m_above;
};

// Every file looked up as the check for missing files looks them up: one
// access check each that follows no link, relative to the folder held open,
// in slices that the check's workers and its caller (the calling thread
// here) take in turn.
class Lookups
{
public:
    Lookups(const fs::path &folder, const std::vector<File> &files, int threads)
        : m_folder(folder), m_threads(threads), m_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0)
            dieErrno("open", folder);
        m_paths.reserve(files.size());
        for (const File &file : files)
            m_paths.push_back(file.relative.string());
    }

    ~Lookups()
    {
        ::close(m_fd);
    }

    Lookups(const Lookups &) = delete;
    Lookups &operator=(const Lookups &) = delete;

    void run() const
    {
        const std::size_t slices = (m_paths.size() + SliceSize - 1) / SliceSize;
        std::atomic<std::size_t> next = 0;
        std::atomic<std::size_t> missing = 0;
        const auto lookUpSlices = [&] {
            for (std::size_t slice = next++; slice < slices; slice = next++)
                for (std::size_t k = slice * SliceSize, end = std::min(k + SliceSize, m_paths.size()); k < end; ++k)
                    if (::faccessat(m_fd, m_paths[k].c_str(), F_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
                        ++missing;
        };
        std::vector<std::thread> workers;
        for (int k = 1; k < m_threads; ++k)
            workers.emplace_back(lookUpSlices);
        lookUpSlices();
        for (std::thread &worker : workers)
            worker.join();
        // Each was listed a moment ago: a miss is a lookup that went wrong.
        if (missing > 0)
            die(std::to_string(missing) + " files not found under " + m_folder.string());
    }

private:
    static constexpr std::size_t SliceSize = 64;

    const fs::path m_folder;
    const int m_threads;
    const int m_fd;
    std::vector<std::string> m_paths;
};

// A new copy of each file beside the old one, in the mirror of its folder
// under `to`: the lanes make the folder (there already), read the old file
// and write the temporary; the writers make it durable and publish it.
class Reviser
{
public:
    Reviser(const Options &options, const std::vector<File> &files)
        : m_options(options), m_files(files), m_above(options.parentsEvery)
    {
    }

    Reviser(const Reviser &) = delete;
    Reviser &operator=(const Reviser &) = delete;

    // The folders of the files under `to`, made and synced before the timing:
    // a changed message's folder is there from its first revision.
    void prepare() const
    {
        for (const File &file : m_files)
            fs::create_directories(m_options.to / file.relative.parent_path());
    }

    void run()
    {
        std::vector<std::thread> writers;
        for (int k = 0; k < m_options.writers; ++k)
            writers.emplace_back([this] { save(); });
        std::atomic<std::size_t> next = 0;
        std::vector<std::thread> lanes;
        for (int k = 0; k < m_options.lanes; ++k)
            lanes.emplace_back([this, &next] {
                std::string buffer(ReadChunk, '\0');
                for (std::size_t i = next++; i < m_files.size(); i = next++)
                    hand(copy(m_files[i], buffer));
            });
        for (std::thread &lane : lanes)
            lane.join();
        {
            std::lock_guard lock(m_mutex);
            m_copied = true;
        }
        m_ready.notify_all();
        for (std::thread &writer : writers)
            writer.join();
        m_above.finish();
    }

private:
    // A temporary written whole, still open, waiting for a writer.
    struct Copied
    {
        int fd = -1;
        fs::path temporary;
        fs::path target;
    };

    // The chunks the copy reads the old file in.
    static constexpr std::size_t ReadChunk = 256 * 1024;

    Copied copy(const File &file, std::string &buffer) const
    {
        const fs::path folder = m_options.to / file.relative.parent_path();
        if (::mkdir(folder.c_str(), 0700) == 0 || errno != EEXIST || !fs::is_directory(folder))
            dieErrno("mkdir (the folder should be there)", folder);
        const fs::path old = m_options.from / file.relative;
        const int in = ::open(old.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            dieErrno("open", old);
        const std::string name = "r" + file.relative.filename().string();
        Copied copied{-1, folder / ("." + name + ".tmp"), folder / name};
        copied.fd = ::open(copied.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (copied.fd < 0)
            dieErrno("create", copied.temporary);
        // The old count line read, the placeholder written in its place.
        if (::read(in, buffer.data(), CountLine) != ssize_t(CountLine))
            dieErrno("read", old);
        writeAll(copied.fd, buffer.data(), CountLine, copied.temporary);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                dieErrno("read", old);
            if (n == 0)
                break;
            writeAll(copied.fd, buffer.data(), std::size_t(n), copied.temporary);
        }
        ::close(in);
        if (::pwrite(copied.fd, buffer.data(), CountLine, 0) != ssize_t(CountLine))
            dieErrno("pwrite", copied.temporary);
        return copied;
    }

    void hand(Copied copied)
    {
        {
            std::lock_guard lock(m_mutex);
            m_waiting.push_back(std::move(copied));
        }
        m_ready.notify_one();
    }

    void save()
    {
        for (;;) {
            Copied copied;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_copied || !m_waiting.empty(); });
                if (m_waiting.empty())
                    return;
                copied = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            if (::fsync(copied.fd) != 0)
                dieErrno("fsync", copied.temporary);
            if (::close(copied.fd) != 0)
                dieErrno("close", copied.temporary);
            if (::rename(copied.temporary.c_str(), copied.target.c_str()) != 0)
                dieErrno("rename", copied.temporary);
            syncFolder(copied.target.parent_path());
            m_above.fileDone(copied.target.parent_path().parent_path());
        }
    }

    const Options &m_options;
    const std::vector<File> &m_files;
    FoldersAbove m_above;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Copied> m_waiting;
    bool m_copied = false;
};

// User and system time of the process so far, every thread.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Every `every`-th of `files`, from the first.
std::vector<File> everyNth(const std::vector<File> &files, int every)
{
    std::vector<File> picked;
    for (std::size_t i = 0; i < files.size(); i += std::size_t(every))
        picked.push_back(files[i]);
    return picked;
}

// The files written as the layout orders them, on --threads threads.
void writeFiles(const Options &options, const std::vector<File> &files)
{
    const Writer writer(options, files);
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < options.threads; ++t)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < files.size(); i = next++)
                writer.writeOne(i);
        });
    for (std::thread &thread : threads)
        thread.join();
    writer.finish();
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    // Nothing more: the caller times the start and exit of a bare process.
    if (options.help) {
        std::printf("bench_mail_disk_floor: see bench/README.md\n");
        return 0;
    }
    const std::vector<File> files = filesUnder(options);
    if (files.empty())
        die("no files under " + options.from.string());
    const bool looksUp = options.layout == Layout::Lookup || options.layout == Layout::Revise;
    const std::vector<File> written = options.layout == Layout::Lookup   ? std::vector<File>()
                                      : options.layout == Layout::Revise ? everyNth(files, options.every)
                                                                         : files;
    // A folder of its own each time: nothing is deleted before (or while) the floor runs.
    if (!written.empty() && ::mkdir(options.to.c_str(), 0700) != 0)
        dieErrno("mkdir (it must not exist yet)", options.to);
    if (options.layout == Layout::Maildir) {
        makeFolder(options.to / "tmp");
        makeFolder(options.to / "cur");
    }
    std::optional<Lookups> lookups;
    if (looksUp)
        lookups.emplace(options.from, files, options.threads);
    std::optional<Reviser> reviser;
    if (options.layout == Layout::Revise) {
        reviser.emplace(options, written);
        reviser->prepare();
    }
    std::size_t bytes = 0;
    for (const File &file : written)
        bytes += file.size;
    ::sync();

    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (lookups)
        lookups->run();
    if (reviser)
        reviser->run();
    else if (!looksUp)
        writeFiles(options, files);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuBefore;
    // The files written, or else the files looked up.
    const std::size_t count = written.empty() ? files.size() : written.size();
    std::printf("floor %s threads=%d files=%zu bytes=%zu wall=%.3f cpu=%.3f\n", options.layoutName.c_str(), options.threads, count, bytes, wall, cpu);
    return 0;
}
