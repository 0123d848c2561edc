// SPDX-License-Identifier: MIT
#include "simboard.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "i2cbus.h"

namespace sim {

SimBoard& SimBoard::instance()
{
    // One board per process, built on first use; the bus calls and tests share it.
    static SimBoard board;
    return board;
}

// RecordFd is set only here, and reset() touches neither it nor the observer, so both outlive a
// reset.
SimBoard::SimBoard() : RecordFd(-1) { reset(); }

void SimBoard::reset()
{
    Status = 0x00;
    Queue.clear();
    QueueNext = 0;
    Loop = false;
    OpenFailures = 0;
    OpenError = ENODEV;
    ReadFailures = 0;
    ReadError = EIO;
    // Handles restart at 100 after a reset; dropLinks() keeps the counter, so later opens get
    // handles the dropped links never had.
    NextHandle = 100;
    Links.clear();
    Transactions.clear();
    KeepTransactions = true;
    Reads = 0;
}

void SimBoard::setStatus(int byte) { Status = byte; }
int SimBoard::status() const { return Status; }

void SimBoard::queueReads(const std::vector<int>& answers)
{
    // Appends, so loadScript and further calls extend the queue; with loop on, the rewind covers
    // all of it.
    Queue.insert(Queue.end(), answers.begin(), answers.end());
}
void SimBoard::setLoop(bool loop) { Loop = loop; }

void SimBoard::failNextOpens(int count, int error)
{
    // Replaces any count still pending rather than adding to it.
    OpenFailures = count;
    OpenError = error;
}

void SimBoard::failNextReads(int count, int error)
{
    ReadFailures = count;
    ReadError = error;
}

void SimBoard::dropLinks() { Links.clear(); }

const std::vector<Transaction>& SimBoard::transactions() const { return Transactions; }

std::vector<int> SimBoard::writtenBytes() const
{
    std::vector<int> bytes;
    for (const Transaction& t : Transactions)
        if (t.kind == Transaction::Kind::Write && t.result >= 0) bytes.push_back(t.value);
    return bytes;
}

// Counted apart from the list, so it stays right after setKeepTransactions(false).
std::size_t SimBoard::readCount() const { return Reads; }
void SimBoard::setKeepTransactions(bool keep) { KeepTransactions = keep; }
// The copy takes the observer and the record descriptor too, and restore() puts them back with the
// rest.
SimBoard::Snapshot SimBoard::snapshot() const { return Snapshot{*this}; }
void SimBoard::restore(const Snapshot& saved) { *this = saved.board; }

void SimBoard::setRecordFd(int fd) { RecordFd = fd; }

std::string SimBoard::describe(const Transaction& transaction)
{
    char line[64];
    switch (transaction.kind) {
        case Transaction::Kind::Open:
            std::snprintf(line, sizeof line, "open 0x%02x -> %d", transaction.value, transaction.result);
            break;
        case Transaction::Kind::Write:
            std::snprintf(line, sizeof line, "write 0x%02x -> %d", transaction.value, transaction.result);
            break;
        case Transaction::Kind::Read:
            // Errors print in decimal, as "read -> -5" for -EIO; bytes print in hex.
            if (transaction.result < 0)
                std::snprintf(line, sizeof line, "read -> %d", transaction.result);
            else
                std::snprintf(line, sizeof line, "read -> 0x%02x", transaction.result);
            break;
    }
    return line;
}

void SimBoard::record(Transaction::Kind kind, int value, int result)
{
    const Transaction transaction{kind, value, result};
    // The observer runs after the transaction is in the list, and before the record line is
    // written.
    if (KeepTransactions) Transactions.push_back(transaction);
    if (Observer) Observer(transaction);
    if (RecordFd >= 0) {
        const std::string line = describe(transaction) + "\n";
        if (::write(RecordFd, line.data(), line.size()) < 0) std::perror("simboard: record");
    }
}

void SimBoard::setObserver(std::function<void(const Transaction&)> observer) { Observer = std::move(observer); }

bool SimBoard::isOpen(int fd) const { return std::find(Links.begin(), Links.end(), fd) != Links.end(); }

int SimBoard::open(int address)
{
    int result;
    // A failed open takes no handle: after open-fail*2 on a fresh board, the third open still gets
    // 100.
    if (OpenFailures > 0) {
        --OpenFailures;
        result = -1;
    } else {
        result = NextHandle++;
        Links.push_back(result);
    }
    record(Transaction::Kind::Open, address, result);
    // errno is set after record(), whose write could change it.
    if (result < 0) errno = OpenError;
    return result;
}

int SimBoard::write(int fd, int data)
{
    const int result = isOpen(fd) ? 0 : -EBADF;
    record(Transaction::Kind::Write, data, result);
    if (result < 0) errno = -result;
    return result;
}

int SimBoard::read(int fd)
{
    ++Reads;
    int result;
    // A closed handle answers EBADF without using up a pending failure, and failures leave the
    // queue untouched.
    if (!isOpen(fd)) {
        result = -EBADF;
    } else if (ReadFailures > 0) {
        --ReadFailures;
        result = -ReadError;
    } else {
        // Queue {3, -5} with loop reads 3, -5, 3, -5 and so on, the status staying 3; an empty
        // queue with loop on answers Status.
        if (QueueNext == Queue.size() && Loop) QueueNext = 0;
        if (QueueNext < Queue.size()) {
            result = Queue[QueueNext++];
            if (result >= 0) Status = result;
        } else {
            result = Status;
        }
    }
    record(Transaction::Kind::Read, 0, result);
    if (result < 0) errno = -result;
    return result;
}

// Answers reach the board only once the whole script has parsed, but loop and open-fail act as
// soon as their word is read.
bool loadScript(SimBoard& board, const std::string& script, std::string& error)
{
    static const char* const blanks = " \t\n\v\f\r";
    std::vector<int> answers;
    for (std::size_t at = script.find_first_not_of(blanks); at != std::string::npos;
         at = script.find_first_not_of(blanks, at)) {
        const std::size_t stop = script.find_first_of(blanks, at);
        const std::string word = script.substr(at, stop - at);
        at = stop;
        if (word == "loop") {
            board.setLoop(true);
            continue;
        }
        long count = 1;
        const std::size_t star = word.find('*');
        std::string what = word.substr(0, star);
        if (star != std::string::npos) {
            char* end = nullptr;
            // "3*" gives count 0 and queues nothing; "*2" leaves what empty, which fails below as
            // unknown.
            count = std::strtol(word.c_str() + star + 1, &end, 10);
            if (*end != '\0' || count < 0) {
                error = "bad repeat count in '" + word + "'";
                return false;
            }
        }
        if (what == "open-fail") {
            // The opens fail with the default ENODEV.
            board.failNextOpens(static_cast<int>(count));
            continue;
        }
        int answer;
        if (what == "fail") {
            answer = -EIO;
        } else {
            char* end = nullptr;
            // Base 0 reads 0x03 and 3, and also octal: 010 is 8, while 08 is refused.
            const long byte = std::strtol(what.c_str(), &end, 0);
            if (what.empty() || *end != '\0' || byte < 0 || byte > 0xFF) {
                error = "unknown answer '" + word + "'";
                return false;
            }
            answer = static_cast<int>(byte);
        }
        answers.insert(answers.end(), static_cast<std::size_t>(count), answer);
    }
    board.queueReads(answers);
    return true;
}

}  // namespace sim

// The bus calls, answered by the simulated board.
extern "C" int wiringPiI2CSetup(int devId) { return sim::SimBoard::instance().open(devId); }
extern "C" int wiringPiI2CWrite(int fd, int data) { return sim::SimBoard::instance().write(fd, data); }
extern "C" int wiringPiI2CRead(int fd) { return sim::SimBoard::instance().read(fd); }

const char* i2cBusDevice() { return "the simulated bus"; }
