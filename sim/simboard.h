// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A UPS board that tests can script, standing in for the I2C bus at link time. It answers the status poll
// with a scripted byte, fails opens and reads on request, and records every transaction in order.
namespace sim {

/// One call that reached the bus, as the board saw it.
struct Transaction {
    enum class Kind { Open, Write, Read };
    Kind kind;
    int value;   ///< Open: the address; Write: the byte; Read: unused
    int result;  ///< what the call returned: a handle, 0, a byte, or a negative error
};

/// The one simulated board of the process; the bus calls reach it.
class SimBoard {
public:
    static constexpr int Address = 0x18;

    static SimBoard& instance();

    /// Status 0x00, nothing queued, no faults, nothing recorded, no open links.
    void reset();

    /// The byte that reads answer from now on, once the queue is empty.
    void setStatus(int byte);
    int status() const;

    /// Answers for the next reads, in order: a byte (which then stays the status) or a negative error
    /// such as -EIO (which leaves the status as it was).
    void queueReads(const std::vector<int>& answers);
    /// When the queue runs empty it starts again from the answers queued so far (for soak runs).
    void setLoop(bool loop);

    /// The next count opens fail with error; the next count reads fail with error.
    void failNextOpens(int count, int error = ENODEV);
    void failNextReads(int count, int error = EIO);

    /// Drops every open link, as a bus that went away does: calls on old handles fail with EBADF.
    void dropLinks();

    /// Every call, in order, and the bytes that reached the board, in order.
    const std::vector<Transaction>& transactions() const;
    std::vector<int> writtenBytes() const;
    std::size_t readCount() const;
    /// Stops keeping the transaction list (long runs); the record file still gets every line.
    void setKeepTransactions(bool keep);

    /// The board's whole state (status, queue, faults, links and record), to be put back by restore():
    /// for checkers that run many sequences on from one shared prefix.
    struct Snapshot;
    Snapshot snapshot() const;
    void restore(const Snapshot& saved);

    /// Also calls observer with every transaction, as it happens (none: nullptr); reset() keeps it.
    void setObserver(std::function<void(const Transaction&)> observer);
    /// Also appends every transaction as a text line to the file descriptor fd (-1: none).
    void setRecordFd(int fd);
    /// The text line of a transaction, as the record file gets it: "open 0x18 -> 100", "write 0x00 -> 0",
    /// "read -> 0x03", "read -> -5".
    static std::string describe(const Transaction& transaction);

    // The bus calls.
    int open(int address);
    int write(int fd, int data);
    int read(int fd);

private:
    SimBoard();
    void record(Transaction::Kind kind, int value, int result);
    bool isOpen(int fd) const;

    int Status;
    std::vector<int> Queue;
    std::size_t QueueNext;
    bool Loop;
    int OpenFailures;
    int OpenError;
    int ReadFailures;
    int ReadError;
    int NextHandle;
    std::vector<int> Links;
    std::vector<Transaction> Transactions;
    bool KeepTransactions;
    std::size_t Reads;
    int RecordFd;
    std::function<void(const Transaction&)> Observer;
};

struct SimBoard::Snapshot {
    SimBoard board;
};

/// Loads a board script: whitespace-separated answers for the reads, in order. An answer is a byte
/// (0x03, 3), "fail" (the read fails with EIO), or either with "*N" to repeat it N times; "open-fail*N"
/// makes the next N opens fail; "loop" at the end starts the answers again when they run out.
/// Returns false, with a message in error, on a word it does not know.
bool loadScript(SimBoard& board, const std::string& script, std::string& error);

}  // namespace sim
