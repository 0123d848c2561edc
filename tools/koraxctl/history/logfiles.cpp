// SPDX-License-Identifier: MIT
#include "logfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace koraxctl {

std::vector<std::string> rotatedLogFiles(const std::string& Logfile)
{
    std::vector<std::string> files;
    struct stat info;
    for (int n = 8; n >= 1; --n) {
        const std::string name = Logfile + "." + std::to_string(n) + (n == 1 ? "" : ".gz");
        if (::stat(name.c_str(), &info) == 0) files.push_back(name);
    }
    files.push_back(Logfile);
    return files;
}

namespace {

// The longest line the daemon writes is its shutdown entry, 47 bytes; room is left for longer messages.
constexpr std::size_t MaxLine = 256;

// What one compressed file may inflate to: a log of ten years of a flickering supply is some 40 MiB, and
// the daemon's lines shrink some 10 times in gzip, while a small gzip of zeros inflates 1000 times, to
// gigabytes. Past MinBounded, a file may inflate to MaxRatio times the bytes read of it, and never past
// MaxInflated.
constexpr std::size_t MaxInflated = std::size_t(256) << 20;
constexpr std::size_t MinBounded = std::size_t(16) << 20;
constexpr std::size_t MaxRatio = 100;

// Cuts bytes into lines for history, keeping the start of a line that runs past the end of a chunk. A line
// longer than MaxLine is counted, not kept: memory stays bounded whatever the file holds. After a crash a
// line may be a long run of NUL bytes and then a whole line; what follows the last NUL byte is kept.
class LineSplitter {
public:
    explicit LineSplitter(OutageHistory& history) : History(history) {}

    void feed(const char* at, std::size_t size)
    {
        const char* end = at + size;
        while (at < end) {
            const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (!feed) {
                keep(at, end);
                return;
            }
            if (Pending.empty() && !Overlong) {
                deliver(at, static_cast<std::size_t>(feed - at));
            } else {
                keep(at, feed);
                if (Overlong)
                    History.overlongLine(MaxLine);
                else
                    deliver(Pending.data(), Pending.size());
                Pending.clear();
                Overlong = false;
            }
            at = feed + 1;
        }
    }

    void finish()
    {
        if (Overlong)
            History.overlongLine(MaxLine);
        else if (!Pending.empty())
            History.line(Pending.data(), Pending.size(), false);
        Pending.clear();
        Overlong = false;
    }

private:
    // A line of at most MaxLine bytes after its last NUL byte is handed on from that NUL byte.
    void deliver(const char* data, std::size_t size)
    {
        if (size <= MaxLine) {
            History.line(data, size, true);
            return;
        }
        const char* last = data + size;
        while (last > data && last[-1] != '\0') --last;
        if (last > data && static_cast<std::size_t>(data + size - last) < MaxLine)
            History.line(last - 1, static_cast<std::size_t>(data + size - last) + 1, true);
        else
            History.overlongLine(MaxLine);
    }

    void keep(const char* from, const char* to)
    {
        // Only what follows the last NUL byte can still be read.
        const char* last = to;
        while (last > from && last[-1] != '\0') --last;
        if (last > from) {
            Pending.assign(1, '\0');
            Overlong = false;
            from = last;
        }
        if (Overlong) return;
        if (Pending.size() + static_cast<std::size_t>(to - from) > MaxLine + 1) {
            Pending.clear();
            Overlong = true;
            return;
        }
        Pending.append(from, to);
    }

    OutageHistory& History;
    std::string Pending;
    bool Overlong = false;
};

constexpr std::size_t ChunkSize = 1 << 16;

// Reads into buffer; false, with errno, when the read fails.
bool readChunk(int fd, std::vector<char>& buffer, std::size_t& got)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

// The gzip members of a file, one after another, inflated with zlib. Every byte that inflate hands out
// before a fault reaches the lines.
void inflateAll(int fd, std::vector<char>& input, std::size_t got, LineSplitter& lines, OutageHistory& history)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        history.fileFault("zlib could not start: out of memory");
        return;
    }
    std::vector<char> output(ChunkSize * 4);
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(got);
    bool ended = false;  // the last member ended where the input did
    std::size_t inflated = 0;
    std::size_t compressed = got;
    for (;;) {
        if (stream.avail_in == 0) {
            if (!readChunk(fd, input, got)) {
                history.fileFault(std::string("read failed: ") + std::strerror(errno) +
                                  "; the rest of the file is not read");
                break;
            }
            if (got == 0) {
                if (!ended) history.fileFault("compressed file cut short: the rest of it is missing");
                break;
            }
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = static_cast<uInt>(got);
            compressed += got;
        }
        if (ended) {
            // Another member follows.
            inflateReset(&stream);
            ended = false;
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t out = output.size() - stream.avail_out;
        lines.feed(output.data(), out);
        inflated += out;
        if (inflated > MaxInflated || (inflated > MinBounded && inflated / MaxRatio > compressed)) {
            history.fileFault("inflates to more than " + std::to_string(inflated >> 20) + " MiB from " +
                              std::to_string(compressed >> 10) +
                              " KiB, more than any log of the daemon: the rest of the file is not read");
            break;
        }
        if (status == Z_STREAM_END) {
            ended = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            history.fileFault(std::string("corrupt compressed data: ") + (stream.msg ? stream.msg : "zlib error") +
                              "; the rest of the file is not read");
            break;
        }
    }
    inflateEnd(&stream);
}

}  // namespace

void readLogFile(const std::string& path, OutageHistory& history)
{
    const std::string name = path == "-" ? "(standard input)" : path;
    // Not blocking on open: a FIFO planted in the place of a rotated file would hold the reading for ever.
    const int fd = path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        history.beginFile(name, false, std::strerror(errno));
        return;
    }
    if (path != "-") {
        // Only regular files: a device (a link to /dev/zero), a FIFO or a folder is named and skipped.
        struct stat info{};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            const char* kind = S_ISFIFO(info.st_mode)  ? "a FIFO"
                               : S_ISDIR(info.st_mode) ? "a folder"
                               : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                                                : "not a regular file";
            history.beginFile(name, false, std::string(kind) + ", not a regular file: skipped");
            ::close(fd);
            return;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::vector<char> input(ChunkSize);
    std::size_t got = 0;
    if (!readChunk(fd, input, got)) {
        history.beginFile(name, false, std::strerror(errno));
        ::close(fd);
        return;
    }
    history.beginFile(name, true);
    LineSplitter lines(history);
    // Told by the gzip magic, not by the name: the rotated .1 is plain, .2.gz on are compressed.
    if (got >= 2 && static_cast<unsigned char>(input[0]) == 0x1f && static_cast<unsigned char>(input[1]) == 0x8b) {
        inflateAll(fd, input, got, lines, history);
    } else {
        while (got > 0) {
            lines.feed(input.data(), got);
            if (!readChunk(fd, input, got)) {
                history.fileFault(std::string("read failed: ") + std::strerror(errno) +
                                  "; the rest of the file is not read");
                break;
            }
        }
    }
    lines.finish();
    ::close(fd);
}

}  // namespace koraxctl
