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

// Cuts bytes into lines for history, keeping the start of a line that runs past the end of a chunk.
class LineSplitter {
public:
    explicit LineSplitter(OutageHistory& history) : History(history) {}

    void feed(const char* at, std::size_t size)
    {
        const char* end = at + size;
        while (at < end) {
            const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (!feed) {
                Pending.append(at, end);
                return;
            }
            if (Pending.empty()) {
                History.line(at, static_cast<std::size_t>(feed - at), true);
            } else {
                Pending.append(at, feed);
                History.line(Pending.data(), Pending.size(), true);
                Pending.clear();
            }
            at = feed + 1;
        }
    }

    void finish()
    {
        if (!Pending.empty()) History.line(Pending.data(), Pending.size(), false);
        Pending.clear();
    }

private:
    OutageHistory& History;
    std::string Pending;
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
        }
        if (ended) {
            // Another member follows.
            inflateReset(&stream);
            ended = false;
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        lines.feed(output.data(), output.size() - stream.avail_out);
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
    const int fd = path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        history.beginFile(name, false, std::strerror(errno));
        return;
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
